// The Qt toolkit's own duties: the instance message's raising of the main
// window, the clipboard, the cursor, and the application's queue served from
// inside a dialog. (The choice of a toolkit at the entry is tried on the real
// program, which starts without a Qt application.)
#include <stdlib.h>

#include <QClipboard>
#include <QMessageBox>
#include <atomic>
#include <optional>
#include <thread>

#include "tests/ui/qt/QtTestSupport.h"
#include "ui/MessageBox.h"
#include "ui/qt/QtSettingsWindow.h"

namespace {

using qt_test::FindWindow;
using qt_test::Q;

class QtToolkitTest : public qt_test::QtToolkitTest {};

// A presenter that only counts, for the raising of the main window.
class IdlePresenter : public ISettingsFormPresenter {
 public:
  const TSettingsFormModel& Model() const override { return FModel; }
  void KindClicked(TSettingsKind) override {}
  void PathEdited(const std::string&) override {}
  void ExPathesEdited(const std::string&) override {}
  void ItemClicked(int) override {}
  void OkClicked() override {}
  void CancelClicked() override { ++cancels; }
  int cancels = 0;

 private:
  TSettingsFormModel FModel{"Обновление клиентской части"};
};

TEST_F(QtToolkitTest, InstanceMessageRestoresTheMinimisedMainWindow) {
  IdlePresenter presenter;
  std::unique_ptr<ISettingsFormView> view = GetToolkit()->CreateSettingsFormView(presenter);
  view->Show();
  auto* window = FindWindow<QtSettingsWindow>();
  ASSERT_NE(window, nullptr);
  window->showMinimized();
  EXPECT_TRUE(window->isMinimized());
  GetToolkit()->BringToFront();
  EXPECT_FALSE(window->isMinimized());
  EXPECT_TRUE(window->isVisible());
}

TEST_F(QtToolkitTest, ClipboardTakesCyrillicTextAsItIs) {
  GetToolkit()->SetClipboardText("Ошибка: нет связи");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), Q("Ошибка: нет связи"));
}

TEST_F(QtToolkitTest, HourglassCursorIsSetAndTakenBack) {
  GetToolkit()->SetCursor(crHourGlass);
  ASSERT_NE(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
  GetToolkit()->SetCursor(crDefault);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(QtToolkitTest, WorkSentByAnotherThreadRunsWhileADialogIsOpen) {
  std::atomic<bool> ran{false};
  std::thread worker;
  Inside([&] {
    worker = std::thread([&] {
      Application().Send([&] { ran = true; });
      // Sent work has run on the main thread: the dialog may end.
      Application().Post([] { QApplication::activeModalWidget()->close(); });
    });
  });
  ShowMessageBox("Ожидание", MB_OK);
  worker.join();
  EXPECT_TRUE(ran);
}

TEST_F(QtToolkitTest, WaitForEventsReturnsOnWakeUpFromAnotherThreadAndOnTimeout) {
  std::thread waker([] { GetToolkit()->WakeUp(); });
  waker.join();
  // The wake-up came first: the wait returns at once instead of after a minute.
  const auto start = std::chrono::steady_clock::now();
  GetToolkit()->WaitForEvents(60000);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  GetToolkit()->WaitForEvents(10);
}

}  // namespace
