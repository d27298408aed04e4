// The server error dialog as a Qt widget: rows and icons, pages and their
// tabs, heights of the two display states, copying and the modal results.
#include <stdlib.h>

#include <QClipboard>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>

#include "tests/ui/qt/QtTestSupport.h"
#include "ui/NErrorDlg_Form.h"
#include "ui/qt/QtErrorDialog.h"
#include "ui/qt/QtScale.h"

namespace {

using qt_test::Child;
using qt_test::FindWindow;
using qt_test::Q;

// One entry with flags 0, one with flags 1 and one with no flags at all, which has to be treated
// like 0. The texts double as the expected row captions and as the pieces of the copied text.
const char kThreeErrors[] =
    "<ERROR><ERROR-LIST>"
    "<ITEM flags=\"0\"><MESSAGE><![CDATA[Нет доступа к счёту]]></MESSAGE></ITEM>"
    "<ITEM flags=\"1\"><MESSAGE><![CDATA[Лимит превышен]]></MESSAGE></ITEM>"
    "<ITEM><MESSAGE><![CDATA[Третья ошибка]]></MESSAGE></ITEM>"
    "</ERROR-LIST></ERROR>";

// The dialog's set of pages depends on the "developer" variable, so each test starts without it
// and the value found is put back afterwards. Tests prepare a form, hand Inside a function that
// works on the open dialog, and then call ShowModal. That function has to close the dialog in some
// way, because ShowModal returns only then.
class QtErrorDialogTest : public qt_test::QtToolkitTest {
 protected:
  void SetUp() override {
    QtToolkitTest::SetUp();
    if (const char* value = getenv("developer")) FSavedDeveloper = value;
    unsetenv("developer");
  }
  void TearDown() override {
    // Empty stands for a variable that was not set, so it is removed again instead of being set to
    // an empty text.
    if (FSavedDeveloper.empty()) {
      unsetenv("developer");
    } else {
      setenv("developer", FSavedDeveloper.c_str(), 1);
    }
    QtToolkitTest::TearDown();
  }
  // The captions of the visible buttons on the right.
  static QStringList AnswerButtons(QtErrorDialog* dialog) {
    // Answer buttons are told from the dialog's other buttons by the "button:" prefix of their
    // object names. Visibility counts only once the dialog is shown, so this is of use only inside
    // the modal run.
    QStringList captions;
    for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
      if (button->objectName().startsWith("button:") && button->isVisible()) {
        captions << button->text();
      }
    }
    return captions;
  }
  static QStringList VisibleTabs(QtErrorDialog* dialog) {
    auto* pages = dialog->findChild<QTabWidget*>("pgsData");
    QStringList tabs;
    // A folded dialog hides the whole tab bar, although its pages may still be marked as visible.
    // Without this check they would be listed as if on screen.
    if (!pages->tabBar()->isVisible()) return tabs;
    for (int i = 0; i < pages->count(); ++i) {
      if (pages->isTabVisible(i)) tabs << pages->tabText(i);
    }
    return tabs;
  }

  // Value of "developer" before the test, empty when there was none.
  std::string FSavedDeveloper;
};

// The question in the title appears as soon as the error may be ignored, and "Да для всех" needs
// the second permission as well. Each case starts folded, with "<<" on the details button and no
// tabs.
TEST_F(QtErrorDialogTest, ButtonsAndTitleFollowWhetherTheErrorMayBeIgnored) {
  struct Case {
    bool canIgnore;
    bool canIgnoreAll;
    QStringList buttons;
    QString title;
  };
  const std::vector<Case> cases = {
      {false, false, {"OK"}, Q("Ошибки при выполнении операции.")},
      {true, false, {Q("Да"), Q("Нет")}, Q("Ошибки при выполнении операции. Игнорировать?")},
      {true,
       true,
       {Q("Да"), Q("Да для всех"), Q("Нет")},
       Q("Ошибки при выполнении операции. Игнорировать?")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.buttons.join(",").toStdString());
    TNErrorDlg form;
    form.Init("", "Сервер недоступен", "", c.canIgnore, c.canIgnoreAll);
    Inside([&] {
      auto* dialog = FindWindow<QtErrorDialog>();
      ASSERT_NE(dialog, nullptr);
      EXPECT_EQ(AnswerButtons(dialog), c.buttons);
      EXPECT_EQ(Child<QLabel>(dialog, "panTitleMsg")->text(), c.title);
      EXPECT_EQ(Child<QPushButton>(dialog, "btnDetails")->text(), "<<");
      EXPECT_TRUE(VisibleTabs(dialog).isEmpty());
      EXPECT_GE(dialog->minimumWidth(), ScaleValue(400, dialog));
      // Escape gives mrCancel in all three cases, even where OK is the only button.
      QTest::keyClick(dialog, Qt::Key_Escape);
    });
    EXPECT_EQ(form.ShowModal(), mrCancel);
  }
}

// "Нет" and the close box both end in mrCancel, so a caller cannot tell them apart and need not
// handle a separate result for No.
TEST_F(QtErrorDialogTest, EachButtonGivesItsModalResult) {
  struct Case {
    const char* press;  // null: the close box
    int result;
  };
  for (const Case& c : std::vector<Case>{
           {"Да", mrYes}, {"Да для всех", mrYesToAll}, {"Нет", mrCancel}, {nullptr, mrCancel}}) {
    SCOPED_TRACE(c.press ? c.press : "close box");
    TNErrorDlg form;
    form.Init("", "Сервер недоступен", "", true, true);
    Inside([&] {
      auto* dialog = FindWindow<QtErrorDialog>();
      if (!c.press) {
        dialog->close();
        return;
      }
      for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
        // Compares the whole caption, so "Да" does not also press "Да для всех".
        if (button->text() == Q(c.press)) QTest::mouseClick(button, Qt::LeftButton);
      }
    });
    EXPECT_EQ(form.ShowModal(), c.result);
  }
}

// When the answer carries an error list, its entries take the place of the plain message: three
// rows, and none for the text passed beside the list.
TEST_F(QtErrorDialogTest, ErrorListGivesOneRowPerEntryWithItsIcon) {
  TNErrorDlg form;
  form.Init(kThreeErrors, "не показывается", "", true, false);
  Inside([&] {
    auto* dialog = FindWindow<QtErrorDialog>();
    auto* rows = Child<QListWidget>(dialog, "trvData");
    // Stops here on a wrong count, since the checks below use the rows by index.
    ASSERT_EQ(rows->count(), 3);
    EXPECT_EQ(rows->item(0)->text(), Q("Нет доступа к счёту"));
    EXPECT_EQ(rows->item(1)->text(), Q("Лимит превышен"));
    EXPECT_EQ(rows->item(2)->text(), Q("Третья ошибка"));
    // Icons by bit 0 of the flags: the two kinds differ, equal flags alike.
    const QImage cannot = rows->item(0)->icon().pixmap(24).toImage();
    // The icons are rendered to images of the same size because QIcon itself has no comparison.
    const QImage can = rows->item(1)->icon().pixmap(24).toImage();
    EXPECT_NE(cannot, can);
    EXPECT_EQ(rows->item(2)->icon().pixmap(24).toImage(), cannot);
    // A row needs the 24 pixels of the icon and 6 more around it, whatever the height of its text.
    for (int i = 0; i < rows->count(); ++i) EXPECT_GE(rows->item(i)->sizeHint().height(), 24 + 6);
    dialog->reject();
  });
  form.ShowModal();
}

// The details page is offered only with a non-empty extended text and then comes to the front,
// even when the developer's page is there too. Otherwise the error page is in front. The value "0"
// has the same effect as no variable at all.
TEST_F(QtErrorDialogTest, UnfoldingShowsTheOfferedPagesAndDeveloperSeesTheAnswer) {
  struct Case {
    const char* developer;
    const char* exInfo;
    QStringList tabs;
    const char* front;
  };
  const std::vector<Case> cases = {
      {nullptr, "Подробности", {Q("Ошибка"), Q("Подробно")}, "Подробно"},
      {nullptr, "", {Q("Ошибка")}, "Ошибка"},
      {"1", "Подробности", {Q("Ошибка"), Q("Подробно"), Q("Ответ сервера")}, "Подробно"},
      {"0", "", {Q("Ошибка")}, "Ошибка"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.developer ? c.developer : "-") + " " + c.exInfo);
    // Set before the form is made and shown, so that the dialog meets the value of this case and
    // not that of the previous one.
    if (c.developer) {
      setenv("developer", c.developer, 1);
    } else {
      unsetenv("developer");
    }
    TNErrorDlg form;
    form.Init(kThreeErrors, "", c.exInfo, false, false);
    Inside([&] {
      auto* dialog = FindWindow<QtErrorDialog>();
      auto* details = Child<QPushButton>(dialog, "btnDetails");
      QTest::mouseClick(details, Qt::LeftButton);
      EXPECT_EQ(details->text(), ">>");
      EXPECT_EQ(VisibleTabs(dialog), c.tabs);
      auto* pages = dialog->findChild<QTabWidget*>("pgsData");
      EXPECT_EQ(pages->tabText(pages->currentIndex()), Q(c.front));
      // The server's answer is shown from the source text given to Init, so an entry's message
      // must be found in it.
      if (c.developer && std::string(c.developer) == "1") {
        EXPECT_TRUE(Child<QPlainTextEdit>(dialog, "edtResponse")
                        ->toPlainText()
                        .contains(Q("Лимит превышен")));
      }
      // A second click folds the window again, which must hide the tabs and turn the caption back.
      QTest::mouseClick(details, Qt::LeftButton);
      EXPECT_EQ(details->text(), "<<");
      EXPECT_TRUE(VisibleTabs(dialog).isEmpty());
      dialog->reject();
    });
    form.ShowModal();
  }
}

// The dialog keeps one height for the folded state and one for the unfolded. On a screen 900
// pixels high the unfolded one starts at 300, the test stretches it to 350, and unfolding again
// must return to 350 and not to 300.
TEST_F(QtErrorDialogTest, EachDisplayStateKeepsItsHeightAndShortListsShrinkTheWindow) {
  const int screenHeight = QGuiApplication::primaryScreen()->geometry().height();
  TNErrorDlg form;
  form.Init("", "Короткое сообщение", "Подробности", false, false);
  Inside([&] {
    auto* dialog = FindWindow<QtErrorDialog>();
    auto* rows = Child<QListWidget>(dialog, "trvData");
    // Fitted at the first showing: room for three lines at least, no more
    // than a row needs beyond that.
    const int folded = dialog->height();
    EXPECT_LT(folded, screenHeight / 3);
    EXPECT_GE(rows->viewport()->height(), 3 * QFontMetrics(dialog->font()).height());
    // The argument true asks for the unfolded height, which is already set to a third of the
    // screen before the first unfolding.
    EXPECT_EQ(dialog->RememberedHeight(true), screenHeight / 3);

    auto* details = Child<QPushButton>(dialog, "btnDetails");
    QTest::mouseClick(details, Qt::LeftButton);
    EXPECT_EQ(dialog->height(), screenHeight / 3);
    // Unfolding stores the height that the folded window had, so that folding can restore it.
    EXPECT_EQ(dialog->RememberedHeight(false), folded);
    // The user makes the unfolded window taller; folding and unfolding
    // again brings back that height, folding the fitted one.
    dialog->resize(dialog->width(), screenHeight / 3 + 50);
    QTest::mouseClick(details, Qt::LeftButton);
    EXPECT_EQ(dialog->height(), folded);
    QTest::mouseClick(details, Qt::LeftButton);
    EXPECT_EQ(dialog->height(), screenHeight / 3 + 50);
    dialog->reject();
  });
  form.ShowModal();
}

// The copied text holds the rows from top to bottom and then the extended information, with "\r\r"
// between the parts.
TEST_F(QtErrorDialogTest, CtrlCCopiesRowsFoldedAndUnfoldedAndCtrlASelectsAPageText) {
  QGuiApplication::clipboard()->clear();
  TNErrorDlg form;
  form.Init(kThreeErrors, "", "Подробности", false, false);
  Inside([&] {
    auto* dialog = FindWindow<QtErrorDialog>();
    QTest::keyClick(dialog, Qt::Key_C, Qt::ControlModifier);
    QTest::mouseClick(Child<QPushButton>(dialog, "btnDetails"), Qt::LeftButton);
    auto* altMsg = Child<QPlainTextEdit>(dialog, "edtAltMsg");
    // The details page is in front after unfolding, so its text field is on screen and can take
    // the focus.
    altMsg->setFocus();
    QTest::keyClick(altMsg, Qt::Key_A, Qt::ControlModifier);
    // Ctrl+A stays within the field that has the focus and leaves the rows out of the selection.
    EXPECT_EQ(altMsg->textCursor().selectedText(), Q("Подробности"));
    // Unfolded, with the focus in a page's text: Ctrl+C still copies the rows and the
    // extended information, not the text's selection.
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(altMsg, Qt::Key_C, Qt::ControlModifier);
    dialog->reject();
  });
  form.ShowModal();
  // The selection alone would give only "Подробности", so the three row texts show that the dialog
  // handled the key before the field did. The clipboard is read once the dialog has closed, so the
  // text must outlast it.
  EXPECT_EQ(QGuiApplication::clipboard()->text(),
            Q("Нет доступа к счёту\r\rЛимит превышен\r\rТретья ошибка\r\rПодробности"));
}

}  // namespace
