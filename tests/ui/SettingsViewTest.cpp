/*
 * Tests the settings window's views against a fake presenter. The fake dialog owns the view and
 * the model: user actions arrive as presenter calls, change the model, and go back to the view as
 * Refresh. The first tests check what the scripted toolkit records. The later ones feed typed
 * commands to the terminal toolkit, where a turn of ProcessEvents handles one command, and check
 * both the calls that reach the dialog and the text written out. Closing the window in the middle
 * of a command, queued work and missing input get special attention.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "tests/ui/ScriptedFixture.h"
#include "ui/Application.h"
#include "ui/SettingsFormView.h"
#include "ui/terminal/TerminalToolkit.h"

namespace {

using Kind = ScriptedEvent::Kind;

// A settings dialog with simple rules that records what the user did. It
// owns its view, as the real dialog does: Cancel and a successful OK close
// the window and destroy the view.
class FakeSettingsDialog : public ISettingsFormPresenter {
 public:
  explicit FakeSettingsDialog(IToolkit& toolkit) : FToolkit(toolkit) {
    FModel.caption = "Обновление клиентской части";
    FModel.kind = TSettingsKind::Share;
    FModel.path = "\\\\srv\\ZodeveVirevud";
    // The fields are caption, checked and enabled: the first component is off and may be switched,
    // the second is on and fixed, which the terminal prints as "(обязательный)".
    FModel.items = {{"Конфигурация подключения", false, true},
                    {"Клиентское приложение", true, false}};
    Rules();
  }

  void Show() {
    // The view gets its caption and first content before it is shown, so one Refresh always
    // precedes Show; tests that count refreshes include it.
    FView = FToolkit.CreateSettingsFormView(*this);
    FView->SetCaption(FModel.caption);
    FView->Refresh();
    FView->Show();
  }
  void Close() {
    // Makes a second Close harmless, for example when the test closes the dialog and a queued
    // Cancel comes later.
    if (!FView) return;
    FView->Hide();
    FView.reset();
  }
  bool Open() const { return FView != nullptr; }

  const TSettingsFormModel& Model() const override { return FModel; }
  void KindClicked(TSettingsKind kind) override {
    calls.push_back("kind " + std::to_string(static_cast<int>(kind)));
    FModel.kind = kind;
    Changed();
  }
  void PathEdited(const std::string& text) override {
    calls.push_back("path " + text);
    FModel.path = text;
    Changed();
  }
  void ExPathesEdited(const std::string& text) override {
    calls.push_back("list " + text);
    FModel.exPathes = text;
    Changed();
  }
  void ItemClicked(int index) override {
    calls.push_back("item " + std::to_string(index));
    // The index counts from 0, and at() throws if it is out of range. An item that is not enabled
    // is not refused here, so keeping such clicks away is left to the view.
    FModel.items.at(static_cast<size_t>(index)).checked ^= true;
    Changed();
  }
  void OkClicked() override {
    calls.push_back("ok");
    // The callback runs while the view still exists, as a long update would; the window goes away
    // only after it returns. The presenter call therefore destroys the view that may have made it.
    if (onOk) onOk();
    Close();
  }
  void CancelClicked() override {
    calls.push_back("cancel");
    Close();
  }

  std::vector<std::string> calls;
  std::function<void()> onOk;

 private:
  // Derives the enabled flags from kind and texts, so it must run after each change and before
  // Refresh. With ExtendedList and an empty list, for example, the path field and OK are both off.
  void Rules() {
    FModel.pathEnabled = FModel.kind == TSettingsKind::Share;
    FModel.exPathesEnabled = FModel.kind == TSettingsKind::ExtendedList;
    FModel.okEnabled = (FModel.kind == TSettingsKind::Share && !FModel.path.empty()) ||
                       FModel.kind == TSettingsKind::Remote ||
                       (FModel.kind == TSettingsKind::ExtendedList && !FModel.exPathes.empty());
  }
  void Changed() {
    Rules();
    if (FView) FView->Refresh();
  }

  IToolkit& FToolkit;
  TSettingsFormModel FModel;
  // Declared last and so destroyed first, while the model and the toolkit reference it may use are
  // still there.
  std::unique_ptr<ISettingsFormView> FView;
};

// An input that counts every attempt to read it.
class WatchedInput : public std::streambuf {
 public:
  int reads = 0;

 protected:
  int_type underflow() override {
    // There is never any buffered data, so each read attempt comes through here and is counted
    // before end of input is reported.
    ++reads;
    return traits_type::eof();
  }
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// Whether a line of `text` ends with `line`: what is written after a prompt
// continues the prompt's line, as the typed answer is not echoed here.
bool HasLine(const std::string& text, const std::string& line) {
  for (const auto& candidate : Lines(text)) {
    // The length check comes first because the subtraction would wrap round for a candidate
    // shorter than the wanted line.
    if (candidate.size() >= line.size() &&
        candidate.compare(candidate.size() - line.size(), line.size(), line) == 0) {
      return true;
    }
  }
  return false;
}

using ScriptedSettingsViewTest = ScriptedFixture;

TEST_F(ScriptedSettingsViewTest, RecordsTheModelWhenShownAndAtEachRefresh) {
  FakeSettingsDialog dialog(*toolkit);
  dialog.Show();
  ASSERT_EQ(toolkit->SettingsWindow(), &dialog);

  const auto shown = toolkit->Events(Kind::SettingsShown);
  ASSERT_EQ(shown.size(), 1u);
  const TSettingsFormModel& model = *shown[0].settings;
  EXPECT_EQ(model.kind, TSettingsKind::Share);
  EXPECT_EQ(model.path, "\\\\srv\\ZodeveVirevud");
  ASSERT_EQ(model.items.size(), 2u);
  EXPECT_EQ(model.items[1].caption, "Клиентское приложение");
  EXPECT_FALSE(model.items[1].enabled);
  EXPECT_TRUE(model.okEnabled);
  EXPECT_EQ(toolkit->Events(Kind::Caption).back().text, "Обновление клиентской части");

  // The user acts through the toolkit's event handling.
  toolkit->SetEventSource(
      [&] { toolkit->SettingsWindow()->KindClicked(TSettingsKind::ExtendedList); });
  Application().ProcessMessages();
  // Without this, each later round of messages would click again.
  toolkit->SetEventSource(nullptr);

  const auto refreshed = toolkit->Events(Kind::SettingsRefreshed);
  ASSERT_EQ(refreshed.size(), 2u);  // before showing, and after the click
  EXPECT_EQ(refreshed[1].settings->kind, TSettingsKind::ExtendedList);
  EXPECT_TRUE(refreshed[1].settings->exPathesEnabled);
  EXPECT_FALSE(refreshed[1].settings->okEnabled);
  // A refresh keeps the window: both events carry the same number.
  EXPECT_EQ(refreshed[1].window, shown[0].window);
}

TEST_F(ScriptedSettingsViewTest, ClosingRemovesTheWindowAndItsPresenter) {
  FakeSettingsDialog dialog(*toolkit);
  dialog.Show();
  toolkit->SettingsWindow()->CancelClicked();
  EXPECT_FALSE(dialog.Open());
  EXPECT_EQ(toolkit->SettingsWindow(), nullptr);
  EXPECT_EQ(toolkit->Events(Kind::Hidden).size(), 1u);
  EXPECT_EQ(toolkit->Events(Kind::WindowDestroyed).size(), 1u);
}

class TerminalSettingsViewTest : public ::testing::Test {
 protected:
  void SetUp() override { SetToolkit(nullptr); }
  void TearDown() override {
    // Work a test left in the application's queue must not reach a dialog
    // that is gone.
    Application().ProcessMessages();
    // Comes after the queue has been emptied, so work left by the test still runs with the toolkit
    // it was queued under.
    SetToolkit(nullptr);
  }

  std::shared_ptr<TerminalToolkit> Make(std::istream& input, bool inputIsTerminal) {
    // The toolkit gets pointers to the input and to errors, not copies, so the test's stream has
    // to live as long as commands may be read. Everything the terminal writes can be read back
    // from errors.
    auto toolkit =
        std::make_shared<TerminalToolkit>(TerminalStreams{&input, inputIsTerminal, &errors, false});
    SetToolkit(toolkit);
    return toolkit;
  }

  std::ostringstream errors;
};

TEST_F(TerminalSettingsViewTest, WithoutTerminalTheModelIsPrintedOnceAndCancelFollows) {
  WatchedInput watched;
  std::istream input(&watched);
  auto toolkit = Make(input, /*inputIsTerminal=*/false);
  FakeSettingsDialog dialog(*toolkit);
  dialog.Show();
  // The printout below still shows the shared folder as chosen, which proves that this change was
  // not printed.
  dialog.KindClicked(TSettingsKind::Remote);  // a redraw that prints nothing more

  const std::string out = errors.str();
  EXPECT_EQ(Lines(out), (std::vector<std::string>{
                            "Обновление клиентской части",
                            "Тип обновления:",
                            "  1 [x] Общая папка",
                            "      Полный путь: \\\\srv\\ZodeveVirevud",
                            "  2 [ ] Удаленное соединение",
                            "  4 [ ] Расширенный список",
                            "      Список путей:  (недоступно)",
                            "Компоненты:",
                            "  1 [ ] Конфигурация подключения",
                            "  2 [x] Клиентское приложение (обязательный)",
                            "OK: доступна",
                            "Ответ: Отмена",
                        }));
  // "Отмена" is already printed, but the call itself waits in the application's queue. Cancelling
  // inside Show would destroy the view while its own method is still running.
  EXPECT_TRUE(dialog.Open());

  Application().ProcessMessages();
  EXPECT_FALSE(dialog.Open());
  EXPECT_EQ(dialog.calls, (std::vector<std::string>{"kind 2", "cancel"}));
  EXPECT_EQ(watched.reads, 0);
}

TEST_F(TerminalSettingsViewTest, CancelQueuedForAClosedWindowIsDropped) {
  std::istringstream input;
  auto toolkit = Make(input, false);
  FakeSettingsDialog dialog(*toolkit);
  dialog.Show();
  dialog.Close();
  Application().ProcessMessages();
  EXPECT_TRUE(dialog.calls.empty());
}

TEST_F(TerminalSettingsViewTest, TerminalCommandsReachTheDialog) {
  // Seven commands in eight lines: choose the extended list, set its paths, toggle component 1,
  // try the path field, choose the shared folder, edit the path, press OK. The first "p" is
  // refused and takes no further line; the second takes the next line as the new path. Component 1
  // on screen is item 0 for the dialog.
  std::istringstream input("4\nl \\\\a;\\\\b\nt 1\np\n1\np\n\\\\new\\share\no\n");
  auto toolkit = Make(input, /*inputIsTerminal=*/true);
  FakeSettingsDialog dialog(*toolkit);
  dialog.Show();
  // Seven turns match the seven commands; the check of Open stops the loop early if the dialog
  // closes too soon.
  for (int turn = 0; turn < 7 && dialog.Open(); ++turn) toolkit->ProcessEvents();

  EXPECT_EQ(dialog.calls, (std::vector<std::string>{"kind 4", "list \\\\a;\\\\b", "item 0",
                                                    "kind 1", "path \\\\new\\share", "ok"}));
  EXPECT_FALSE(dialog.Open());
  const std::string out = errors.str();
  // "p" while the path is not available.
  EXPECT_TRUE(HasLine(out, "Поле недоступно.")) << out;
  EXPECT_TRUE(HasLine(out, "  1 [x] Конфигурация подключения")) << out;
  EXPECT_TRUE(HasLine(out, "      Список путей: \\\\a;\\\\b")) << out;
}

TEST_F(TerminalSettingsViewTest, WrongCommandsAreRefusedWithoutReachingTheDialog) {
  // Eight lines, one per turn: a fixed component, a number that does not exist, "t" without a
  // number, an unknown letter, an empty line, then "4", a refused OK and Cancel. Just "4" and "c"
  // may reach the dialog.
  std::istringstream input("t 2\nt 9\nt\nx\n\n4\no\nc\n");
  auto toolkit = Make(input, true);
  FakeSettingsDialog dialog(*toolkit);
  dialog.Show();
  for (int turn = 0; turn < 8 && dialog.Open(); ++turn) toolkit->ProcessEvents();

  // OK is not available with the extended list and no paths.
  EXPECT_EQ(dialog.calls, (std::vector<std::string>{"kind 4", "cancel"}));
  const std::string out = errors.str();
  EXPECT_TRUE(HasLine(out, "Обязательный компонент нельзя снять.")) << out;
  EXPECT_TRUE(HasLine(out, "Нет компонента с таким номером.")) << out;
  EXPECT_TRUE(HasLine(out, "Неизвестная команда.")) << out;
  EXPECT_TRUE(HasLine(out, "Кнопка OK недоступна.")) << out;
}

TEST_F(TerminalSettingsViewTest, EndOfInputIsCancel) {
  std::istringstream input("");
  auto toolkit = Make(input, true);
  FakeSettingsDialog dialog(*toolkit);
  dialog.Show();
  toolkit->ProcessEvents();
  EXPECT_EQ(dialog.calls, (std::vector<std::string>{"cancel"}));
  EXPECT_FALSE(dialog.Open());
  // Nothing is left to read from.
  toolkit->ProcessEvents();
  // The second turn must not send Cancel again, as the window is already gone.
  EXPECT_EQ(dialog.calls.size(), 1u);
}

TEST_F(TerminalSettingsViewTest, WorkStartedByACommandDoesNotReadTheNextOne) {
  std::istringstream input("o\nc\n");
  auto toolkit = Make(input, true);
  FakeSettingsDialog dialog(*toolkit);
  // The update run lets events run while it works.
  dialog.onOk = [&] {
    // Called while the "o" command is still being handled. If this nested turn read input, it
    // would take "c" and cancel a dialog that is busy with OK.
    toolkit->ProcessEvents();
    Application().ProcessMessages();
  };
  dialog.Show();
  toolkit->ProcessEvents();
  EXPECT_EQ(dialog.calls, (std::vector<std::string>{"ok"}));
  std::string rest;
  std::getline(input, rest);
  // The unread line is still in the stream, which shows that neither nested call touched the
  // input.
  EXPECT_EQ(rest, "c");
}

TEST_F(TerminalSettingsViewTest, HiddenWindowReadsNothing) {
  WatchedInput watched;
  std::istream input(&watched);
  // The input counts as a terminal here, so zero reads are due to the closed window and not to the
  // rule for input without a terminal.
  auto toolkit = Make(input, true);
  FakeSettingsDialog dialog(*toolkit);
  dialog.Show();
  dialog.Close();
  toolkit->ProcessEvents();
  EXPECT_EQ(watched.reads, 0);
}

}  // namespace
