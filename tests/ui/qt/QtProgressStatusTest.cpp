// The progress and status windows as Qt widgets, driven through their forms
// with real key and mouse events.
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <memory>

#include "tests/ui/qt/QtTestSupport.h"
#include "ui/Prog_Form.h"
#include "ui/Status_Form.h"
#include "ui/qt/QtProgressWindow.h"
#include "ui/qt/QtScale.h"
#include "ui/qt/QtStatusWindow.h"
#include "ui/qt/QtWindowBlocker.h"

namespace {

using qt_test::Child;
using qt_test::FindWindow;
using qt_test::Q;

class QtProgressStatusTest : public qt_test::QtToolkitTest {};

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
  EXPECT_EQ(window->ProgressBar()->maximum(), 0);
  form.SetProgressMode(true);
  EXPECT_EQ(window->ProgressBar()->maximum(), 10);
  EXPECT_EQ(window->ProgressBar()->value(), 4);
}

TEST_F(QtProgressStatusTest, ModalShowEndsWithTheResultOfEachWayOut) {
  struct Case {
    const char* name;
    std::function<void(TStatusForm&, QtStatusWindow*)> act;
    int result;
  };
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
  EXPECT_EQ(form.ShowModal(), 2);
}

// A plain window of the application with one button, to be blocked.
struct OtherWindow {
  OtherWindow() : window(new QWidget), button(new QPushButton("press", window)) {
    QObject::connect(button, &QPushButton::clicked, [this] { ++clicks; });
    window->show();
  }
  ~OtherWindow() { delete window; }
  int Count() const { return QtWindowBlocker::BlockCount(window); }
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
  EXPECT_EQ(other.Count(), 0);
  QTest::mouseClick(other.button, Qt::LeftButton);
  EXPECT_EQ(other.clicks, 1);
}

TEST_F(QtProgressStatusTest, WindowDestroyedWhileBlockedIsSkippedAndDestroyedBlockerLetsGo) {
  auto doomed = std::make_unique<OtherWindow>();
  OtherWindow kept;
  auto blocker = std::make_unique<TStatusForm>();
  blocker->setModal();
  EXPECT_EQ(kept.Count(), 1);
  doomed.reset();
  blocker->unsetModal();
  EXPECT_EQ(kept.Count(), 0);

  // A status window destroyed while it blocks lets go as well.
  auto destroyed = std::make_unique<TStatusForm>();
  destroyed->setModal();
  EXPECT_EQ(kept.Count(), 1);
  destroyed.reset();
  EXPECT_EQ(kept.Count(), 0);
}

}  // namespace
