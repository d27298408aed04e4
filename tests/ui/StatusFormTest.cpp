/*
 * Runs the status window, both as a bare TStatusForm and through the adapter behind
 * IStatusFormPtr, against a scripted toolkit that records events. The tests compare the form's
 * getters with those events, so a value must be kept in the form and also reach the toolkit. For
 * modal shows an event source plays the user or the finished work, one turn at a time, while
 * ShowModal waits. The blocking tests find windows by number, counted from 1 in order of creation.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "jobs/StatusFormIntf.h"
#include "platform/Errors.h"
#include "tests/ui/ScriptedFixture.h"
#include "ui/Application.h"
#include "ui/Prog_Form.h"
#include "ui/Status_Form.h"
#include "ui/Status_Helper.h"

namespace {

using StatusFormTest = ScriptedFixture;
using Kind = ScriptedEvent::Kind;

// What the user does in the status window, one action per turn of events.
enum class Action { Background, Cancel, Escape, CloseBox };

// The handlers are called whether or not the matching button is shown, so turning down a hidden
// button is left to the window itself.
void Perform(IStatusViewEvents& window, Action action) {
  switch (action) {
    case Action::Background:
      window.BackgroundClicked();
      break;
    case Action::Cancel:
      window.CancelClicked();
      break;
    case Action::Escape:
      window.EscapePressed();
      break;
    case Action::CloseBox:
      window.CloseBoxClicked();
      break;
  }
}

// The number of the newest window of the toolkit.
int LastWindow(const ScriptedToolkit& toolkit) {
  const auto created = toolkit.Events(Kind::WindowCreated);
  // Zero means that no window was created, as the numbers start at 1.
  return created.empty() ? 0 : created.back().window;
}

// Block counts that were recorded for `window`, in order.
std::vector<int> BlockHistory(const ScriptedToolkit& toolkit, int window) {
  std::vector<int> counts;
  for (const auto& event : toolkit.Events(Kind::Blocked)) {
    if (event.window == window) counts.push_back(event.value);
  }
  return counts;
}

TEST_F(StatusFormTest, FreshWindowHasTheDesignedContent) {
  TStatusForm form;
  EXPECT_EQ(form.Caption(), "Статус");
  EXPECT_EQ(form.CaptionLine(), "Выполнение...");
  EXPECT_EQ(form.Info(), "");
  EXPECT_TRUE(form.ProgressMode());
  EXPECT_EQ(form.Max(), 100);
  EXPECT_EQ(form.Position(), 0);
  EXPECT_FALSE(form.Visible());
  // The first event of a kind comes from the constructor. A default kept in the form but not sent
  // on would make at(0) throw and fail the test.
  EXPECT_EQ(toolkit->Events(Kind::Caption).at(0).text, "Статус");
  EXPECT_EQ(toolkit->Events(Kind::CaptionLine).at(0).text, "Выполнение...");
  EXPECT_EQ(toolkit->Events(Kind::Info).at(0).text, "");
  EXPECT_EQ(toolkit->Events(Kind::ProgressMode).at(0).value, 1);
  EXPECT_TRUE(toolkit->Events(Kind::Shown).empty());
}

TEST_F(StatusFormTest, AdapterFlagsChooseTheButtons) {
  // Flag 1 is the cancel button and flag 2 the background button, so 3 shows both.
  struct Case {
    int flags;
    bool background;
    bool cancel;
  } cases[] = {{0, false, false}, {1, false, true}, {2, true, false}, {3, true, true}};
  for (const Case& c : cases) {
    toolkit->ClearEvents();
    TStatusFormAdapter adapter(c.flags);
    EXPECT_EQ(adapter.Form().BackgroundButtonVisible(), c.background) << c.flags;
    EXPECT_EQ(adapter.Form().CancelButtonVisible(), c.cancel) << c.flags;
    // What the toolkit was told last is what the window shows.
    EXPECT_EQ(toolkit->Events(Kind::Buttons).back().value, c.flags);
  }
}

TEST_F(StatusFormTest, StatusReportsReachTheWindow) {
  IStatusFormPtr form = CreateStatusForm(kStatusFormCancelButton);
  form->SetCaption("Загрузка файлов");
  form->SetInfo("Получение списка файлов");
  form->SetProgressMode(false);
  EXPECT_FALSE(form->GetProgressMode());
  form->SetProgressMode(true);
  form->SetMax(7);
  form->SetPosition(3);
  EXPECT_EQ(form->GetCaption(), "Загрузка файлов");
  EXPECT_EQ(form->GetInfo(), "Получение списка файлов");
  EXPECT_TRUE(form->GetProgressMode());
  EXPECT_EQ(form->GetMax(), 7);
  EXPECT_EQ(form->GetPosition(), 3);

  const auto modes = toolkit->Events(Kind::ProgressMode);
  ASSERT_EQ(modes.size(), 3u);
  EXPECT_EQ(modes[1].value, 0);
  EXPECT_EQ(modes[2].value, 1);
  EXPECT_EQ(toolkit->Events(Kind::Info).back().text, "Получение списка файлов");
  // SetCaption of the adapter changes the caption line, whose designed text is "Выполнение...".
  EXPECT_EQ(toolkit->Events(Kind::CaptionLine).back().text, "Загрузка файлов");
  EXPECT_EQ(toolkit->Events(Kind::Position).back().value, 3);
}

TEST_F(StatusFormTest, PositionStaysWithinTheRange) {
  // The position is held between 0 and the maximum, and a negative maximum becomes 0. With a
  // maximum of 10, 11 is cut to 10 and -1 raised to 0; with -5 the range shrinks to 0, so 3
  // becomes 0.
  struct Case {
    int max;
    int position;
    int expectedMax;
    int expectedPosition;
  } cases[] = {{10, 5, 10, 5}, {10, 11, 10, 10}, {10, -1, 10, 0}, {-5, 3, 0, 0}};
  for (const Case& c : cases) {
    TStatusForm form;
    form.SetMax(c.max);
    form.SetPosition(c.position);
    EXPECT_EQ(form.Max(), c.expectedMax);
    EXPECT_EQ(form.Position(), c.expectedPosition);
  }
  TStatusForm form;
  form.SetPosition(90);
  // The default maximum of 100 let 90 in; lowering the maximum afterwards must pull the position
  // down with it.
  form.SetMax(40);
  EXPECT_EQ(form.Position(), 40);
}

TEST_F(StatusFormTest, ModalShowEndsWithTheResultOfTheUsersAction) {
  struct Case {
    int flags;
    std::vector<Action> actions;  // one per turn of events; Close follows them
    int result;
  } cases[] = {
      {3, {Action::Background}, 1},
      {3, {Action::Cancel}, 2},
      {3, {Action::Escape}, 2},
      {3, {Action::CloseBox}, 2},
      {1, {Action::Escape}, 2},
      // Flags 0 show no button, yet the close box still cancels.
      {0, {Action::CloseBox}, 2},
      // Buttons that are not shown cannot be pressed, nor can Escape cancel
      // without "Отмена": the work closes the window in the end.
      {0, {Action::Cancel, Action::Background}, 8},
      {2, {Action::Escape}, 8},
  };
  for (const Case& c : cases) {
    IStatusFormPtr form = CreateStatusForm(c.flags);
    size_t turn = 0;
    // Called back while ShowModal waits. With flags 0 and the actions Cancel and Background, the
    // first two turns change nothing and the third calls Close, which gives 8. A failed ASSERT_NE
    // leaves just the lambda, not the test.
    toolkit->SetEventSource([&] {
      IStatusViewEvents* window = toolkit->StatusWindow();
      ASSERT_NE(window, nullptr);
      if (turn < c.actions.size()) {
        Perform(*window, c.actions[turn++]);
      } else {
        form->Close();
      }
    });
    EXPECT_EQ(form->ShowModal(), c.result) << "flags " << c.flags;
    // The lambda refers to locals of this pass, so it is taken out before they go.
    toolkit->SetEventSource(nullptr);
    auto& statusForm = static_cast<TStatusFormAdapter&>(*form).Form();
    EXPECT_FALSE(statusForm.Visible());
    EXPECT_FALSE(statusForm.InModalShow());
  }
}

TEST_F(StatusFormTest, WorkOfAJobThreadRunsDuringTheModalShowAndCloseEndsItWith8) {
  IStatusFormPtr form = CreateStatusForm(kStatusFormCancelButton | kStatusFormBackgroundButton);
  std::thread job([&] {
    // A status report is sent and waited for; the result is posted.
    Application().Send([&] { form->SetInfo("Выполнено 1 из 2"); });
    Application().Post([&] { form->Close(); });
  });
  const int result = form->ShowModal();
  // Joining before ShowModal would hang, because the job waits in Send until this thread handles
  // its call during the show.
  job.join();
  EXPECT_EQ(result, TStatusForm::kResultClosedByWork);
  EXPECT_EQ(form->GetInfo(), "Выполнено 1 из 2");

  // The window was shown and blocked the others for the time of the show.
  const auto modal = toolkit->Events(Kind::Modal);
  ASSERT_EQ(modal.size(), 2u);
  EXPECT_EQ(modal[0].value, 1);
  EXPECT_EQ(modal[1].value, 0);
  EXPECT_EQ(toolkit->Events(Kind::Shown).size(), 1u);
  EXPECT_EQ(toolkit->Events(Kind::Hidden).size(), 1u);
}

TEST_F(StatusFormTest, HiddenDuringTheModalShowTheWindowMayShowAgain) {
  IStatusFormPtr form = CreateStatusForm(0);
  int turn = 0;
  // Hiding does not end a modal show: ShowModal keeps taking turns until Close on the third, which
  // gives 8.
  toolkit->SetEventSource([&] {
    ++turn;
    if (turn == 1) form->Hide();  // the result is handled without a window
    if (turn == 2) form->Show();  // a redo was asked for
    if (turn == 3) form->Close();
  });
  EXPECT_EQ(form->ShowModal(), 8);
  EXPECT_EQ(turn, 3);
  EXPECT_EQ(toolkit->Events(Kind::Shown).size(), 2u);
}

TEST_F(StatusFormTest, CloseAndButtonsWithoutModalShowHideTheWindow) {
  TStatusForm form;
  form.Show();
  // With no modal show to end, Close leaves the result at 0 rather than 8. The buttons below also
  // hide the window, but still record 1 and 2.
  form.Close();
  EXPECT_FALSE(form.Visible());
  EXPECT_EQ(form.ModalResult(), 0);

  form.Show();
  form.BackgroundClicked();
  EXPECT_FALSE(form.Visible());
  EXPECT_EQ(form.ModalResult(), 1);

  form.Show();
  form.CloseBoxClicked();
  EXPECT_FALSE(form.Visible());
  EXPECT_EQ(form.ModalResult(), 2);
  EXPECT_EQ(toolkit->Events(Kind::Hidden).size(), 3u);
}

TEST_F(StatusFormTest, ASecondModalShowOfTheSameWindowFails) {
  TStatusForm form;
  bool failed = false;
  toolkit->SetEventSource([&] {
    if (!form.InModalShow()) return;
    try {
      form.ShowModal();
    } catch (const Exception&) {
      failed = true;
    }
    // The refused inner call leaves the outer show running, so this Close is needed to end it,
    // with the ordinary result 8.
    form.Close();
  });
  EXPECT_EQ(form.ShowModal(), 8);
  EXPECT_TRUE(failed);
}

// A show begun after Terminate returns 2, the same as a cancel, instead of waiting. The child
// passes that result on as its exit code.
TEST_F(StatusFormTest, ModalShowEndsWhenTheApplicationIsTerminated) {
  // Terminating the process-wide application cannot be undone, so this runs
  // in a child process.
  EXPECT_EXIT(
      {
        TStatusForm form;
        Application().Terminate();
        std::exit(form.ShowModal());
      },
      ::testing::ExitedWithCode(2), "");
}

TEST_F(StatusFormTest, NestedSetModalStacksOnTheBlockedWindows) {
  TProgForm first;
  TProgForm second;
  first.Show();
  second.Show();
  const int firstWindow = 1;
  const int secondWindow = 2;
  TStatusForm outer;
  // Read before `inner` is made, which then becomes the newest window.
  const int outerWindow = LastWindow(*toolkit);
  TStatusForm inner;

  // `outer` blocks the two visible forms once. `inner` then blocks them again and `outer` as well,
  // which gives counts of 2, 2 and 1.
  outer.setModal();
  EXPECT_TRUE(outer.Visible());
  EXPECT_EQ(toolkit->BlockCount(firstWindow), 1);
  inner.setModal();
  EXPECT_EQ(toolkit->BlockCount(firstWindow), 2);
  EXPECT_EQ(toolkit->BlockCount(secondWindow), 2);
  EXPECT_EQ(toolkit->BlockCount(outerWindow), 1);

  // The first to let go leaves the windows blocked by the second.
  outer.unsetModal();
  // A window is free again when its count is back at 0, so the two modal windows may let go in
  // either order. On the form itself unsetModal lifts the blocks but does not hide the window.
  EXPECT_EQ(toolkit->BlockCount(firstWindow), 1);
  EXPECT_EQ(toolkit->BlockCount(secondWindow), 1);
  EXPECT_TRUE(outer.Visible());
  inner.unsetModal();
  EXPECT_EQ(toolkit->BlockCount(firstWindow), 0);
  EXPECT_EQ(toolkit->BlockCount(secondWindow), 0);
  EXPECT_EQ(toolkit->BlockCount(outerWindow), 0);
  EXPECT_EQ(BlockHistory(*toolkit, firstWindow), (std::vector<int>{1, 2, 1, 0}));
}

TEST_F(StatusFormTest, UnsetModalWithoutSetModalOrTwiceDoesNothing) {
  TProgForm other;
  other.Show();
  TStatusForm form;
  form.unsetModal();
  EXPECT_TRUE(toolkit->Events(Kind::Modal).empty());

  form.setModal();
  form.setModal();  // already modal
  // A second block here would outlast the first unsetModal and leave the count at 1, since the
  // second unsetModal does nothing.
  EXPECT_EQ(toolkit->BlockCount(1), 1);
  form.unsetModal();
  form.unsetModal();
  EXPECT_EQ(toolkit->BlockCount(1), 0);
  EXPECT_EQ(toolkit->Events(Kind::Modal).size(), 2u);
  EXPECT_EQ(BlockHistory(*toolkit, 1), (std::vector<int>{1, 0}));
}

TEST_F(StatusFormTest, HiddenWindowsAreNotBlocked) {
  TProgForm hidden;
  TStatusForm form;
  form.setModal();
  EXPECT_EQ(toolkit->BlockCount(1), 0);
  EXPECT_TRUE(toolkit->Events(Kind::Blocked).empty());
}

TEST_F(StatusFormTest, WindowDestroyedWhileBlockedIsSkipped) {
  TProgForm stays;
  stays.Show();
  auto goes = std::make_unique<TProgForm>();
  goes->Show();
  TStatusForm form;
  form.setModal();
  // Window 2 goes while `form` still blocks it. unsetModal must pass it over, so its history stops
  // at 1 with no 0 after it, while window 1 is released as usual.
  goes.reset();
  form.unsetModal();
  EXPECT_EQ(toolkit->BlockCount(1), 0);
  EXPECT_EQ(BlockHistory(*toolkit, 1), (std::vector<int>{1, 0}));
  EXPECT_EQ(BlockHistory(*toolkit, 2), (std::vector<int>{1}));
}

TEST_F(StatusFormTest, DroppingTheLastReferenceLetsGoOfBlockedWindows) {
  TProgForm other;
  other.Show();
  {
    // This pointer is the sole owner, so the end of the block destroys the adapter without an
    // unsetModal call. Destruction itself has to release `other`, which would otherwise stay
    // blocked.
    IStatusFormPtr form = CreateStatusForm(0);
    form->setModal();
    EXPECT_EQ(toolkit->BlockCount(1), 1);
  }
  EXPECT_EQ(toolkit->BlockCount(1), 0);
  EXPECT_EQ(toolkit->Events(Kind::WindowDestroyed).size(), 1u);
}

TEST_F(StatusFormTest, AdapterUnsetModalClosesTheWindow) {
  TProgForm other;
  other.Show();
  auto form = std::make_shared<TStatusFormAdapter>(0);
  form->setModal();
  EXPECT_TRUE(form->Form().Visible());
  // Unlike unsetModal of TStatusForm, the adapter's version also hides the window.
  form->unsetModal();
  EXPECT_FALSE(form->Form().Visible());
  EXPECT_EQ(toolkit->BlockCount(1), 0);
}

TEST_F(StatusFormTest, InstalledFactoryMakesToolkitStatusWindows) {
  const TStatusFormFactory previous = SetStatusFormFactory(nullptr);
  InstallStatusForms();
  IStatusFormPtr form = NewStatusForm(kStatusFormBackgroundButton);
  // Put back before the assertions: a failed ASSERT_NE leaves the test at once, and later tests
  // would inherit the installed factory.
  SetStatusFormFactory(previous);

  auto* adapter = dynamic_cast<TStatusFormAdapter*>(form.get());
  ASSERT_NE(adapter, nullptr);
  EXPECT_TRUE(adapter->Form().BackgroundButtonVisible());
  EXPECT_FALSE(adapter->Form().CancelButtonVisible());
  EXPECT_EQ(toolkit->Events(Kind::WindowCreated).size(), 1u);
}

}  // namespace
