// The progress and status windows as Qt widgets, driven through their forms
// with real key and mouse events.
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/InterruptSignal.h"
#include "tests/support/ScratchFolder.h"
#include "tests/ui/qt/QtTestSupport.h"
#include "ui/Prog_Form.h"
#include "ui/Status_Form.h"
#include "ui/qt/QtMessageDialog.h"
#include "ui/qt/QtProgressWindow.h"
#include "ui/qt/QtScale.h"
#include "ui/qt/QtStatusWindow.h"
#include "ui/qt/QtWindowBlocker.h"

namespace {

using qt_test::Child;
using qt_test::FindWindow;
using qt_test::Q;

// Works TProgForm and TStatusForm through their Qt windows. A window opened with Show is found and
// examined directly, while ShowModal needs its action queued by Inside beforehand. The later tests
// follow setModal and unsetModal, which return at once but block the application's other windows
// through the toolkit's QtWindowBlocker. The blocks are counted for each window, so a window takes
// input again only when its count is back at zero.
class QtProgressStatusTest : public qt_test::QtToolkitTest {};

// The texts of a long server update, as the window shows them.
const char kLongStatus[] = "Копируется файл: Modules\\Reports\\Big1.bpl";
const char kLongDetail[] = "Big1.bpl: 54,4 МБ из 95,4 МБ, 6,1 МБ/с";

// The pixels per inch the test program was started with to check the window
// at (KS_PROGRESS_DPI); 0 when it was not.
int DpiUnderTest() {
  const char* value = getenv("KS_PROGRESS_DPI");
  return value ? atoi(value) : 0;
}

// Whether a label shows `text` whole within its own width.
void ExpectWhole(QLabel* label, const QString& text) {
  EXPECT_EQ(label->text(), text);
  EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width())
      << label->objectName().toStdString() << ": " << text.toStdString();
}

// Run once per screen density, in a test program of its own started by
// ProgressWindowFitsItsTextsAtEveryDpi: Qt takes the density at start.
TEST_F(QtProgressStatusTest, ProgressWindowFitsItsTextsAtThisDpi) {
  const int dpi = DpiUnderTest();
  if (dpi == 0) GTEST_SKIP() << "started by ProgressWindowFitsItsTextsAtEveryDpi";
  TProgForm form;
  form.SetCaption("Обновление файлов программы");
  form.SetMax(5);
  form.SetTotalBytes(uint64_t{480} << 20);
  form.SetCancelable(true);
  form.Show();
  auto* window = FindWindow<QtProgressWindow>();
  ASSERT_NE(window, nullptr);
  ASSERT_EQ(window->logicalDpiX(), dpi);

  // A status with the detail of its file and the line of the whole update.
  window->SetTexts(std::string(kLongStatus) + "  (" + kLongDetail + ")",
                   "216,3 МБ из 480,2 МБ, 9,2 МБ/с, осталось 28 с");
  ExpectWhole(window->StatusLabel(), Q(kLongStatus) + "  (" + Q(kLongDetail) + ")");
  ExpectWhole(window->OverallLabel(), Q("216,3 МБ из 480,2 МБ, 9,2 МБ/с, осталось 28 с"));
  EXPECT_TRUE(window->OverallLabel()->isVisible());
  EXPECT_TRUE(window->CancelButton()->isVisible());
  EXPECT_GE(window->width(), ScaleValue(490, window));
  // The bar and the button share the last row, inside the window.
  EXPECT_LE(window->CancelButton()->geometry().right(), window->width());
  EXPECT_LE(window->CancelButton()->geometry().bottom(), window->height());
  EXPECT_GE(window->CancelButton()->width(),
            window->CancelButton()->fontMetrics().horizontalAdvance(Q("Отмена")));

  // A shorter text later does not make the window jump back.
  const int wide = window->width();
  window->SetTexts("Копируется файл: a.dll", "");
  EXPECT_EQ(window->width(), wide);
  EXPECT_FALSE(window->OverallLabel()->isVisible());

  // A name longer than the screen keeps its start and its end.
  const std::string huge = "Копируется файл: " + std::string(400, 'n') + "\\LastPart.bpl";
  window->SetTexts(huge, "");
  const QRect screen = window->screen()->availableGeometry();
  EXPECT_LE(window->width(), screen.width());
  const QString shown = window->StatusLabel()->text();
  EXPECT_TRUE(shown.startsWith(Q("Копируется файл: n"))) << shown.toStdString();
  EXPECT_TRUE(shown.endsWith(Q("LastPart.bpl"))) << shown.toStdString();
  EXPECT_LE(window->StatusLabel()->fontMetrics().horizontalAdvance(shown),
            window->StatusLabel()->contentsRect().width());
  form.Close();
}

TEST_F(QtProgressStatusTest, ProgressWindowFitsItsTextsAtEveryDpi) {
  if (DpiUnderTest() != 0) GTEST_SKIP();
  const std::string self = "/proc/self/exe";
  const test_support::ScratchFolder scratch("ks-progress-dpi");
  const std::string& folder = scratch.Path();
  for (const int dpi : {96, 120, 144}) {
    SCOPED_TRACE(dpi);
    // The offscreen platform takes its screen from a file: a 1280 x 1024
    // screen of that density, without Qt's own scaling (so the window's
    // design scaling meets the density, as on an X display of that DPI).
    const std::string config = folder + "/screen-" + std::to_string(dpi) + ".json";
    std::ofstream(config) << "{\"screens\": [{\"name\": \"screen\", \"x\": 0, \"y\": 0, "
                             "\"width\": 1280, \"height\": 1024, \"logicalDpi\": "
                          << dpi << ", \"logicalBaseDpi\": " << dpi << ", \"dpr\": 1}]}";
    std::vector<std::string> args = {self,
                                     "--gtest_filter=QtProgressStatusTest."
                                     "ProgressWindowFitsItsTextsAtThisDpi"};
    std::vector<std::string> env = {"KS_PROGRESS_DPI=" + std::to_string(dpi),
                                    "KS_TEST_QPA_PLATFORM=offscreen:configfile=" + config};
    for (char** entry = environ; *entry; ++entry) {
      const std::string line = *entry;
      if (line.rfind("KS_PROGRESS_DPI=", 0) != 0 && line.rfind("KS_TEST_QPA_PLATFORM=", 0) != 0) {
        env.push_back(line);
      }
    }
    std::vector<char*> argv, envp;
    for (std::string& arg : args) argv.push_back(arg.data());
    for (std::string& entry : env) envp.push_back(entry.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, self.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "at " << dpi << " dpi";
  }
}

TEST_F(QtProgressStatusTest, TheCancelButtonAndTheCloseBoxCancelOnlyWhileOffered) {
  TProgForm form;
  form.Show();
  auto* window = FindWindow<QtProgressWindow>();
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(window->CancelButton()->isVisible());
  form.SetCancelable(true);
  ASSERT_TRUE(window->CancelButton()->isVisible());
  EXPECT_EQ(window->CancelButton()->text(), Q("Отмена"));
  QTest::mouseClick(window->CancelButton(), Qt::LeftButton);
  EXPECT_TRUE(platform::InterruptCameFromUser());
  platform::ClearInterrupt();

  // The close box asks; "Да" cancels.
  Inside([] {
    auto* question = FindWindow<QtMessageDialog>();
    ASSERT_NE(question, nullptr);
    QPushButton* yes = nullptr;
    for (QPushButton* button : question->findChildren<QPushButton*>()) {
      if (button->text() == Q("Да")) yes = button;
    }
    ASSERT_NE(yes, nullptr);
    QTest::mouseClick(yes, Qt::LeftButton);
  });
  window->close();
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(platform::InterruptCameFromUser());
  platform::ClearInterrupt();

  // During the commit: no button, and the close box does nothing.
  form.SetCancelable(false);
  EXPECT_FALSE(window->CancelButton()->isVisible());
  window->close();
  EXPECT_EQ(FindWindow<QtMessageDialog>(), nullptr);
  EXPECT_FALSE(platform::InterruptRequested());
  form.Close();
}

TEST_F(QtProgressStatusTest, ProgressWindowStaysOnTopWithoutBorderButtonsAndSteps) {
  TProgForm form;
  form.SetCaption("Обновление файлов программы");
  form.Show();
  auto* window = FindWindow<QtProgressWindow>();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->windowTitle(), Q("Обновление файлов программы"));
  EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_FALSE(window->windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_EQ(window->size(), QSize(ScaleValue(490, window), ScaleValue(58, window)));
  EXPECT_EQ(window->StatusLabel()->text(), Q("Очищение кешированных данных..."));
  // SetStatus changes the text and also moves the bar, so a hundred calls must bring it to its
  // maximum of 100.
  for (int i = 1; i <= 100; ++i) form.SetStatus("Файл " + std::to_string(i));
  EXPECT_EQ(window->ProgressBar()->value(), 100);
  EXPECT_EQ(window->ProgressBar()->maximum(), 100);
  EXPECT_EQ(window->StatusLabel()->text(), Q("Файл 100"));
  // The close box of the frame does not close it; its owner does.
  window->close();
  EXPECT_TRUE(window->isVisible());
  form.Close();
  EXPECT_FALSE(window->isVisible());
}

TEST_F(QtProgressStatusTest, StatusWindowShowsItsTextsBarModesAndButtonsByFlags) {
  TStatusForm form;
  form.SetInfo("Загрузка данных");
  // The first flag is for the background button, the second for the cancel button.
  form.SetButtons(false, true);
  form.Show();
  auto* window = FindWindow<QtStatusWindow>();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->windowTitle(), Q("Статус"));
  EXPECT_EQ(window->CaptionLine()->text(), Q("Выполнение..."));
  EXPECT_EQ(window->Info()->text(), Q("Загрузка данных"));
  EXPECT_TRUE(window->Info()->wordWrap());
  EXPECT_FALSE(window->BackgroundButton()->isVisible());
  EXPECT_TRUE(window->CancelButton()->isVisible());
  EXPECT_EQ(window->CancelButton()->text(), Q("Отмена"));
  EXPECT_EQ(window->BackgroundButton()->text(), Q("Скрыть"));
  form.SetMax(10);
  form.SetPosition(4);
  EXPECT_EQ(window->ProgressBar()->maximum(), 10);
  EXPECT_EQ(window->ProgressBar()->value(), 4);
  // A marquee has no range; back in progress mode the position returns.
  form.SetProgressMode(false);
  // Qt draws a progress bar as busy when its minimum and maximum are both 0.
  EXPECT_EQ(window->ProgressBar()->maximum(), 0);
  form.SetProgressMode(true);
  // The 10 and the 4 are not passed again, so they must survive the time without a range.
  EXPECT_EQ(window->ProgressBar()->maximum(), 10);
  EXPECT_EQ(window->ProgressBar()->value(), 4);
}

TEST_F(QtProgressStatusTest, ModalShowEndsWithTheResultOfEachWayOut) {
  struct Case {
    const char* name;
    // The form is passed too because the last case closes it from code and not through the window.
    std::function<void(TStatusForm&, QtStatusWindow*)> act;
    int result;
  };
  // Hiding gives 1; the cancel button, Escape and the close box give 2. Closing by the program
  // gives 8, which tells finished work from a user's cancel.
  const std::vector<Case> cases = {
      {"Скрыть",
       [](TStatusForm&, QtStatusWindow* w) {
         QTest::mouseClick(w->BackgroundButton(), Qt::LeftButton);
       },
       1},
      {"Отмена",
       [](TStatusForm&, QtStatusWindow* w) {
         QTest::mouseClick(w->CancelButton(), Qt::LeftButton);
       },
       2},
      {"Escape", [](TStatusForm&, QtStatusWindow* w) { QTest::keyClick(w, Qt::Key_Escape); }, 2},
      {"close box", [](TStatusForm&, QtStatusWindow* w) { w->close(); }, 2},
      {"Close by the work", [](TStatusForm& form, QtStatusWindow*) { form.Close(); }, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TStatusForm form;
    Inside([&] { c.act(form, FindWindow<QtStatusWindow>()); });
    EXPECT_EQ(form.ShowModal(), c.result);
    EXPECT_FALSE(form.Visible());
  }
}

TEST_F(QtProgressStatusTest, CloseBoxOfAWindowWithoutButtonsStillGivesCancel) {
  TStatusForm form;
  form.SetButtons(false, false);
  Inside([] {
    auto* window = FindWindow<QtStatusWindow>();
    EXPECT_FALSE(window->CancelButton()->isVisible());
    EXPECT_FALSE(window->BackgroundButton()->isVisible());
    window->close();
  });
  // The result of a cancel does not depend on the cancel button being shown.
  EXPECT_EQ(form.ShowModal(), 2);
}

// A plain window of the application with one button, to be blocked.
struct OtherWindow {
  OtherWindow() : window(new QWidget), button(new QPushButton("press", window)) {
    // The lambda keeps this, so the object must stay at its address while the button exists.
    QObject::connect(button, &QPushButton::clicked, [this] { ++clicks; });
    window->show();
  }
  // The button is a child of the window and is deleted with it.
  ~OtherWindow() { delete window; }
  int Count() const { return QtWindowBlocker::BlockCount(window); }
  // Must stay declared before button: members are initialised in this order, and the button's
  // constructor takes the window as its parent.
  QWidget* window;
  QPushButton* button;
  int clicks = 0;
};

TEST_F(QtProgressStatusTest, SetModalBlocksOtherWindowsCountedPerWindowUntilTheLastLetsGo) {
  OtherWindow other;
  auto first = std::make_unique<TStatusForm>();
  first->setModal();
  EXPECT_TRUE(first->Visible());
  EXPECT_EQ(other.Count(), 1);
  auto second = std::make_unique<TStatusForm>();
  second->setModal();
  EXPECT_EQ(other.Count(), 2);

  // A click on the blocked window does not reach it.
  const int refused = qt_test::Toolkit()->Blocker().RefusedClicks();
  QTest::mouseClick(other.button, Qt::LeftButton);
  EXPECT_EQ(other.clicks, 0);
  EXPECT_GT(qt_test::Toolkit()->Blocker().RefusedClicks(), refused);
  // Only the mouse is taken away: the keyboard still reaches a blocked window.
  QTest::keyClick(other.button, Qt::Key_Space);
  EXPECT_EQ(other.clicks, 1);
  other.clicks = 0;

  first->unsetModal();
  EXPECT_EQ(other.Count(), 1);
  first->unsetModal();  // a second time: nothing
  EXPECT_EQ(other.Count(), 1);
  QTest::mouseClick(other.button, Qt::LeftButton);
  EXPECT_EQ(other.clicks, 0);
  second->unsetModal();
  EXPECT_EQ(other.Count(), 0);
  QTest::mouseClick(other.button, Qt::LeftButton);
  EXPECT_EQ(other.clicks, 1);
  // The status window stays visible after unsetModal.
  EXPECT_TRUE(second->Visible());
}

TEST_F(QtProgressStatusTest, UnsetModalWithoutSetModalDoesNothing) {
  OtherWindow other;
  TStatusForm form;
  form.Show();
  form.unsetModal();
  // Without a block of its own the form has nothing to take back, so the count stays at zero.
  EXPECT_EQ(other.Count(), 0);
  QTest::mouseClick(other.button, Qt::LeftButton);
  EXPECT_EQ(other.clicks, 1);
}

TEST_F(QtProgressStatusTest, WindowDestroyedWhileBlockedIsSkippedAndDestroyedBlockerLetsGo) {
  // Created before setModal, so that it is among the windows being blocked.
  auto doomed = std::make_unique<OtherWindow>();
  OtherWindow kept;
  auto blocker = std::make_unique<TStatusForm>();
  blocker->setModal();
  EXPECT_EQ(kept.Count(), 1);
  // Destroyed between blocking and release: unsetModal must pass over it and still free the window
  // that is left.
  doomed.reset();
  blocker->unsetModal();
  EXPECT_EQ(kept.Count(), 0);

  // A status window destroyed while it blocks lets go as well.
  auto destroyed = std::make_unique<TStatusForm>();
  destroyed->setModal();
  EXPECT_EQ(kept.Count(), 1);
  // No unsetModal comes first; destroying the form has to release its block, or the other window
  // would stay dead to input.
  destroyed.reset();
  EXPECT_EQ(kept.Count(), 0);
}

}  // namespace
