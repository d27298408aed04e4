// The settings dialog in its real window: the controls and texts of the
// design, and its enabling rules through real clicks and typing.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>

#include "launch/KsParamStr.h"
#include "server/NServerMain.h"
#include "settings/Updater_Params.h"
#include "tests/settings/SettingsSandbox.h"
#include "tests/ui/qt/QtTestSupport.h"
#include "ui/qt/QtScale.h"
#include "ui/qt/QtSettingsWindow.h"
#include "updater/SettingsDialog.h"

namespace {

using qt_test::FindWindow;
using qt_test::Q;

// INI says REQUIRED="0" and CLIENT leaves the attribute out; both rows start unticked, so ticking
// row 0 alone gives a count of one in the rules test.
const char kNothingRequired[] =
    "<RESOURCELIST><RESOURCE>"
    "<RESOURCE NAME=\"INI\" CAPTION=\"Конфигурация подключения\" REQUIRED=\"0\"/>"
    "<RESOURCE NAME=\"CLIENT\" CAPTION=\"Клиентское приложение\"/>"
    "</RESOURCE></RESOURCELIST>";

// Each test gets sandboxed settings, the real Qt toolkit and fresh UpdaterParams. The test bodies
// build the dialog themselves, so it is gone before TearDown takes these away.
class QtSettingsWindowTest : public settings_test::SettingsSandbox {
 protected:
  void SetUp() override {
    SettingsSandbox::SetUp();
    // An empty switch list keeps switches set elsewhere in the same process out of the test.
    InitSwitches(std::vector<std::string>{});
    SetToolkit(qt_test::Toolkit());
    Application().Initialize();
    TUpdaterParams::Init();
  }
  void TearDown() override {
    NServer()->Done();
    UpdaterParams.reset();
    // No event loop runs between tests, so widgets waiting for deferred deletion are destroyed by
    // hand here, while the toolkit is still set. A null receiver means the events of all objects.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    SetToolkit(nullptr);
    SettingsSandbox::TearDown();
  }
  // Clicks a radio button on its indicator (its middle may lie beyond its
  // text, where a click does not count).
  static void Click(QRadioButton* button) {
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
  }
  // Ticks or unticks the list's row as a user does with the keyboard.
  static void Toggle(QListWidget* list, int row) {
    // Space acts on the current item, so the row must be made current before the key is sent. A
    // second call on the same row puts the tick back as it was.
    list->setFocus();
    list->setCurrentRow(row);
    QTest::keyClick(list->viewport(), Qt::Key_Space);
  }
};

TEST_F(QtSettingsWindowTest, WindowShowsTheDesignTextsAndTheComponents) {
  TSettingsDialog dialog;
  dialog.Show();
  auto* window = FindWindow<QtSettingsWindow>();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->windowTitle(), Q("Обновление клиентской части"));
  EXPECT_EQ(window->TypeGroup()->title(), Q("Тип обновления"));
  EXPECT_EQ(window->ListGroup()->title(), Q("Компоненты"));
  EXPECT_EQ(window->ShareButton()->text(), Q("Общая папка"));
  EXPECT_EQ(window->RemoteButton()->text(), Q("Удаленное соединение"));
  EXPECT_EQ(window->ExPathesButton()->text(), Q("Расширенный список"));
  EXPECT_EQ(window->PathLabel()->text(), Q("Полный путь"));
  EXPECT_EQ(window->ExPathesLabel()->text(), Q("Список путей"));
  EXPECT_EQ(window->OkButton()->text(), "OK");
  EXPECT_EQ(window->OkButton()->toolTip(), Q("Принять изменения"));
  EXPECT_TRUE(window->OkButton()->isDefault());
  EXPECT_EQ(window->CancelButton()->text(), Q("Отмена"));
  // The built-in description: the connection settings unticked, the client
  // ticked and fixed, the updater itself not listed.
  QListWidget* list = window->List();
  ASSERT_EQ(list->count(), 2);
  EXPECT_EQ(list->item(0)->text(), Q("Конфигурация подключения"));
  EXPECT_EQ(list->item(0)->checkState(), Qt::Unchecked);
  EXPECT_TRUE(list->item(0)->flags() & Qt::ItemIsEnabled);
  EXPECT_EQ(list->item(1)->text(), Q("Клиентское приложение"));
  EXPECT_EQ(list->item(1)->checkState(), Qt::Checked);
  EXPECT_FALSE(list->item(1)->flags() & Qt::ItemIsEnabled);
  EXPECT_GE(window->width(), window->minimumWidth());
  EXPECT_GE(window->TypeGroup()->width(), ScaleValue(292, window));
  // Whatever the screen's pixels per inch, the component names and the
  // buttons' captions are not cut.
  QCoreApplication::processEvents();
  EXPECT_GE(list->viewport()->width(), list->sizeHintForColumn(0));
  for (QPushButton* button : {window->OkButton(), window->CancelButton()}) {
    EXPECT_GE(button->width(), button->sizeHint().width()) << button->text().toStdString();
  }
}

TEST_F(QtSettingsWindowTest, ClicksAndTypingEnableTheControlsAndOkByTheRules) {
  // The description has to be in place before the dialog is constructed, because the model already
  // holds its items when the constructor returns.
  UpdaterParams->SetResData(kNothingRequired);
  TSettingsDialog dialog;
  dialog.Show();
  auto* window = FindWindow<QtSettingsWindow>();
  ASSERT_NE(window, nullptr);
  // Nothing chosen: no kind checked, both edits and OK disabled.
  EXPECT_FALSE(window->ShareButton()->isChecked());
  EXPECT_FALSE(window->PathEdit()->isEnabled());
  EXPECT_FALSE(window->ExPathesEdit()->isEnabled());
  EXPECT_FALSE(window->OkButton()->isEnabled());

  Click(window->ShareButton());
  EXPECT_TRUE(window->PathEdit()->isEnabled());
  EXPECT_TRUE(window->PathLabel()->isEnabled());
  EXPECT_FALSE(window->ExPathesEdit()->isEnabled());
  QTest::keyClicks(window->PathEdit(), "/srv/master");
  // Typing in the real edit must reach the model, not just change the text on the screen.
  EXPECT_EQ(dialog.Model().path, "/srv/master");
  EXPECT_FALSE(window->OkButton()->isEnabled());  // nothing ticked yet
  Toggle(window->List(), 0);
  EXPECT_EQ(window->List()->item(0)->checkState(), Qt::Checked);
  EXPECT_EQ(dialog.CountChecked(), 1);
  EXPECT_TRUE(window->OkButton()->isEnabled());
  // An empty path disables OK again.
  window->PathEdit()->selectAll();
  QTest::keyClick(window->PathEdit(), Qt::Key_Delete);
  EXPECT_FALSE(window->OkButton()->isEnabled());

  Click(window->RemoteButton());
  EXPECT_FALSE(window->PathEdit()->isEnabled());
  // Row 0 is still ticked from the Share step, so changing the kind is enough to enable OK
  // although the path is now empty.
  EXPECT_TRUE(window->OkButton()->isEnabled());  // no path needed
  Toggle(window->List(), 0);
  EXPECT_EQ(dialog.CountChecked(), 0);
  EXPECT_FALSE(window->OkButton()->isEnabled());
  // The tick is put back so that in the next step only the empty list of paths can keep OK
  // disabled.
  Toggle(window->List(), 0);

  Click(window->ExPathesButton());
  EXPECT_TRUE(window->ExPathesEdit()->isEnabled());
  EXPECT_TRUE(window->ExPathesLabel()->isEnabled());
  EXPECT_FALSE(window->OkButton()->isEnabled());
  QTest::keyClicks(window->ExPathesEdit(), "/a;/b");
  EXPECT_TRUE(window->OkButton()->isEnabled());
}

TEST_F(QtSettingsWindowTest, CancelEscapeAndTheCloseBoxCloseTheMainWindow) {
  struct Case {
    const char* name;
    std::function<void(QtSettingsWindow*)> act;
  };
  const std::vector<Case> cases = {
      {"Отмена", [](QtSettingsWindow* w) { QTest::mouseClick(w->CancelButton(), Qt::LeftButton); }},
      {"Escape", [](QtSettingsWindow* w) { QTest::keyClick(w, Qt::Key_Escape); }},
      {"close box", [](QtSettingsWindow* w) { w->close(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The dialog lives for one round, so every way of closing starts from a newly shown window and
    // a main window count of one.
    TSettingsDialog dialog;
    dialog.Show();
    EXPECT_EQ(Application().MainWindowCount(), 1);
    c.act(FindWindow<QtSettingsWindow>());
    EXPECT_FALSE(dialog.Visible());
    EXPECT_EQ(Application().MainWindowCount(), 0);
    // Closing hides the window and lowers the count at once, but the widget itself goes only when
    // its deferred deletion is delivered. Without this step FindWindow could still find the old
    // window.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(FindWindow<QtSettingsWindow>(), nullptr);
  }
}

}  // namespace
