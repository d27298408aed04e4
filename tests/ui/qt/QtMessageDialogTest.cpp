// The message dialogs as Qt widgets: their controls and texts, their modal
// results through real clicks and keys, their sizing, folding and copying.
#include <QClipboard>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <functional>
#include <vector>

#include "tests/ui/qt/QtTestSupport.h"
#include "ui/MessageBox.h"
#include "ui/Msg_Dlg.h"
#include "ui/NLib.Dlgs.h"
#include "ui/qt/QtMessageDialog.h"

namespace {

using qt_test::Child;
using qt_test::FindWindow;
using qt_test::Q;

// Shows message dialogs through TMsgDlg, TDlg and ShowMessageBox and works them with real clicks
// and keys. The lambda queued by Inside runs in the modal loop of the call after it, so the checks
// on the open window stand above the call that opens it, and the modal result is compared once the
// lambda has dismissed the window. QtMessageDialog has two layouts: a bottom row made from a
// button set, and a details layout with btnInfo and btnOk, in which that row stays hidden.
class QtMessageDialogTest : public qt_test::QtToolkitTest {
 protected:
  // The captions of the bottom row, left to right.
  static QStringList BottomRow(QtMessageDialog* dialog) {
    QStringList captions;
    QWidget* row = dialog->findChild<QWidget*>("pnlButtons");
    // A missing or hidden row gives an empty list, by which the tests recognise the details
    // layout.
    if (!row || !row->isVisible()) return captions;
    for (QPushButton* button : row->findChildren<QPushButton*>()) captions << button->text();
    return captions;
  }
  static QPushButton* Button(QtMessageDialog* dialog, const QString& caption) {
    for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
      // The panels of both layouts can exist in one window with the unused one hidden, so a
      // caption alone is not enough to find the button the user sees.
      if (button->text() == caption && button->isVisible()) return button;
    }
    ADD_FAILURE() << caption.toStdString();
    return nullptr;
  }
};

TEST_F(QtMessageDialogTest, BottomRowHoldsTheCaptionsOfTheSetWithTheCyrillicOk) {
  struct Case {
    TMsgDlgButtons buttons;
    QStringList captions;
  };
  const std::vector<Case> cases = {
      {{mbOK}, {"\u041EK"}},
      {{mbYes, mbNo}, {Q("Да"), Q("Нет")}},
      {{mbYes, mbNo, mbCancel}, {Q("Да"), Q("Нет"), Q("Нет")}},
      {{mbAbort, mbRetry, mbIgnore}, {Q("Отмена"), Q("Повторить"), Q("Игнорировать")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.captions.join(",").toStdString());
    Inside([&] {
      auto* dialog = FindWindow<QtMessageDialog>();
      ASSERT_NE(dialog, nullptr);
      EXPECT_EQ(BottomRow(dialog), c.captions);
      EXPECT_FALSE(dialog->findChild<QWidget*>("pnlInfoBtns")->isVisible());
      EXPECT_EQ(dialog->windowTitle(), Q("Обновление клиентской части"));
      dialog->reject();
    });
    TMsgDlg::ShowConfirmation(nullptr, "Продолжить?", c.buttons);
  }
}

TEST_F(QtMessageDialogTest, EveryWayOutGivesItsModalResult) {
  using Act = std::function<void(QtMessageDialog*)>;
  // Makes an action that presses the button with the given caption. The inner lambda keeps only
  // the pointer, which is enough because string literals live as long as the program.
  auto click = [](const char* caption) -> Act {
    return [caption](QtMessageDialog* dialog) {
      for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
        if (button->text() == QString::fromUtf8(caption) && button->isVisible()) {
          QTest::mouseClick(button, Qt::LeftButton);
          // Leaves after the first match, since the click may already have ended the dialog and
          // another button may carry the same caption.
          return;
        }
      }
      ADD_FAILURE() << caption;
    };
  };
  const Act escape = [](QtMessageDialog* dialog) { QTest::keyClick(dialog, Qt::Key_Escape); };
  const Act closeBox = [](QtMessageDialog* dialog) { dialog->close(); };
  // The key goes to the dialog and not to a button, so the default button has to answer it.
  const Act enter = [](QtMessageDialog* dialog) { QTest::keyClick(dialog, Qt::Key_Return); };
  struct Case {
    const char* name;
    TMsgDlgButtons buttons;
    Act act;
    int result;
  };
  // "Нет" gives mrCancel here, not mrNo. Escape depends on the set: mrCancel with Yes and No, but
  // mrAbort when Abort is offered.
  const std::vector<Case> cases = {
      {"Да", {mbYes, mbNo}, click("Да"), mrYes},
      {"Нет", {mbYes, mbNo}, click("Нет"), mrCancel},
      {"Escape with No", {mbYes, mbNo}, escape, mrCancel},
      {"Enter presses Yes", {mbYes, mbNo}, enter, mrYes},
      {"close box", {mbYes, mbNo}, closeBox, mrCancel},
      {"ОK", {mbOK}, click("\u041EK"), mrOk},
      {"Escape with Abort", {mbAbort, mbRetry}, escape, mrAbort},
      {"Повторить", {mbAbort, mbRetry}, click("Повторить"), mrRetry},
      {"Да для всех", {mbYes, mbYesToAll}, click("Да для всех"), mrYesToAll},
      {"Закрыть", {mbClose}, click("Закрыть"), mrClose},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The window is looked up inside the lambda because it does not exist until ShowWarning opens
    // it. Capturing c by reference is fine, as that call blocks until the action has run.
    Inside([&] { c.act(FindWindow<QtMessageDialog>()); });
    EXPECT_EQ(TMsgDlg::ShowWarning(nullptr, "Внимание", c.buttons), c.result);
  }
}

TEST_F(QtMessageDialogTest, DetailsLayoutFoldsAndUnfoldsWithinItsSizeLimits) {
  Inside([&] {
    auto* dialog = FindWindow<QtMessageDialog>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(BottomRow(dialog).isEmpty());
    QPushButton* info = Child<QPushButton>(dialog, "btnInfo");
    QPushButton* ok = Child<QPushButton>(dialog, "btnOk");
    EXPECT_EQ(ok->text(), "OK");
    EXPECT_TRUE(ok->isDefault());
    EXPECT_EQ(info->text(), ">>");
    EXPECT_TRUE(info->isEnabled());
    QWidget* details = dialog->findChild<QWidget*>("pnlInfo");
    EXPECT_FALSE(details->isVisible());
    // Folded: the height is fixed, the width may only grow.
    const QSize folded = dialog->size();
    // Equal minimum and maximum pin the height while the details are folded.
    EXPECT_EQ(dialog->minimumHeight(), folded.height());
    EXPECT_EQ(dialog->maximumHeight(), folded.height());
    EXPECT_EQ(dialog->minimumWidth(), dialog->InitWidth());
    // QWIDGETSIZE_MAX is Qt's value for a widget without an upper limit.
    EXPECT_EQ(dialog->maximumWidth(), QWIDGETSIZE_MAX);

    QTest::mouseClick(info, Qt::LeftButton);
    EXPECT_EQ(info->text(), "<<");
    EXPECT_TRUE(details->isVisible());
    EXPECT_GT(dialog->height(), folded.height());
    // A minimum below the present height lets the user make the unfolded window smaller as well as
    // larger.
    EXPECT_LT(dialog->minimumHeight(), dialog->height());
    EXPECT_EQ(dialog->maximumHeight(), QWIDGETSIZE_MAX);
    EXPECT_EQ(Child<QPlainTextEdit>(dialog, "memInfo")->toPlainText(), Q("Строка 1\nСтрока 2"));

    QTest::mouseClick(info, Qt::LeftButton);
    EXPECT_EQ(info->text(), ">>");
    EXPECT_FALSE(details->isVisible());
    // Folding must return to the very height measured at the start, so repeated folding does not
    // make the window creep.
    EXPECT_EQ(dialog->height(), folded.height());
    QTest::mouseClick(ok, Qt::LeftButton);
  });
  // Passing a details text instead of a button set selects the details layout.
  EXPECT_EQ(TMsgDlg::ShowInformation(nullptr, "Обновление завершено", "Строка 1\nСтрока 2"), mrOk);
}

TEST_F(QtMessageDialogTest, ErrorWithoutDetailsOffersNoUnfolding) {
  Inside([&] {
    auto* dialog = FindWindow<QtMessageDialog>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(Child<QPushButton>(dialog, "btnInfo")->isEnabled());
    EXPECT_TRUE(BottomRow(dialog).isEmpty());
    // An empty error message is replaced by this default text.
    EXPECT_EQ(Child<QPlainTextEdit>(dialog, "memMsg")->toPlainText(), Q("Ошибка."));
    QTest::keyClick(dialog, Qt::Key_Escape);
  });
  // The Yes and No passed here do not appear: the error uses the details layout, and Escape gives
  // mrCancel.
  EXPECT_EQ(TMsgDlg::ShowDlg(mtError, nullptr, "", "", {mbYes, mbNo}), mrCancel);
}

TEST_F(QtMessageDialogTest, ShortTextMakesANarrowWindowLongTextWrapsAndScrolls) {
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  // The width limit is taken from the full screen, the limit on the text height from the area left
  // free by panels and task bars.
  const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
  // Carries the width of the first dialog over to the checks on the second.
  int shortWidth = 0;
  Inside([&] {
    auto* dialog = FindWindow<QtMessageDialog>();
    auto* text = Child<QPlainTextEdit>(dialog, "memMsg");
    EXPECT_EQ(text->document()->defaultTextOption().alignment() & Qt::AlignHCenter,
              Qt::AlignHCenter);
    EXPECT_EQ(text->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    shortWidth = dialog->width();
    EXPECT_LT(shortWidth, screen.width() / 2);
    dialog->reject();
  });
  TMsgDlg::ShowInformation(nullptr, "Готово", {mbOK});

  // About 11 thousand characters, 24 plus a number and a space repeated 400 times, without a line
  // break, so the lines come from wrapping alone.
  std::string longText;
  for (int i = 0; i < 400; ++i) longText += "Длинное сообщение номер " + std::to_string(i) + " ";
  Inside([&] {
    auto* dialog = FindWindow<QtMessageDialog>();
    auto* text = Child<QPlainTextEdit>(dialog, "memMsg");
    EXPECT_GT(dialog->width(), shortWidth);
    // Half the screen for the window's client area, plus the scroll bar and
    // the 10 pixels of slack the sizing adds.
    const int scrollBar = dialog->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    // On a screen 800 pixels wide with a 16 pixel scroll bar the limit is 400 + 16 + 12 = 428.
    EXPECT_LE(dialog->width(), screen.width() / 2 + scrollBar + 12);
    // The text may take at most a third of the free height; the rest is reached by the scroll bar,
    // which is therefore expected below.
    EXPECT_LE(text->height(), work.height() / 3);
    EXPECT_EQ(text->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    dialog->reject();
  });
  TMsgDlg::ShowInformation(nullptr, longText, {mbOK});
}

TEST_F(QtMessageDialogTest, CtrlCCopiesMessageAndDetailsAndTextsShowNoCaret) {
  QGuiApplication::clipboard()->clear();
  Inside([&] {
    auto* dialog = FindWindow<QtMessageDialog>();
    for (const char* name : {"memMsg", "memInfo"}) {
      auto* text = Child<QPlainTextEdit>(dialog, name);
      EXPECT_EQ(text->focusPolicy(), Qt::NoFocus) << name;
      // Selection by mouse alone: adding selection by keyboard would make Qt show a caret.
      EXPECT_EQ(text->textInteractionFlags(), Qt::TextSelectableByMouse) << name;
      EXPECT_TRUE(text->isReadOnly()) << name;
    }
    QTest::keyClick(dialog, Qt::Key_C, Qt::ControlModifier);
    QTest::keyClick(dialog, Qt::Key_Escape);
  });
  // The form is built by hand instead of through a static call, so that its CopyText can still be
  // asked after the dialog has closed.
  TMsgDlg form;
  form.SetDlgType(mtWarning);
  form.SetDlgMessage("Сервер ответил с предупреждением");
  form.SetInfo("Подробности ответа");
  form.SetDlgBtns({mbOK});
  ASSERT_TRUE(form.Init());
  form.ShowModal();
  // The form's copy text, Cyrillic intact.
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), form.CopyText());
  // The details belong to the copy although the test never unfolds them.
  EXPECT_TRUE(QGuiApplication::clipboard()->text().contains(Q("Подробности ответа")));
}

TEST_F(QtMessageDialogTest, StandardDialogsOfTDlgUseTheSameWindow) {
  Inside([&] {
    auto* dialog = FindWindow<QtMessageDialog>();
    ASSERT_NE(dialog, nullptr);
    // Cancel reads "Отмена" here, unlike "Нет" in the set given directly to TMsgDlg.
    EXPECT_EQ(BottomRow(dialog), QStringList({Q("Да"), Q("Нет"), Q("Отмена")}));
    QTest::mouseClick(Button(dialog, Q("Нет")), Qt::LeftButton);
  });
  // "Нет" gives mrNo in this dialog, so a caller can tell it from a cancel.
  EXPECT_EQ(TDlg::YesNoCancel("Сохранить изменения?"), mrNo);
}

TEST_F(QtMessageDialogTest, MessageBoxAnswersWithTheButtonPressed) {
  struct Case {
    unsigned flags;
    const char* press;  // a caption, or null for Escape
    int result;
  };
  // Escape answers with IDCANCEL where Cancel is offered, and with IDOK where OK is the only
  // button.
  const std::vector<Case> cases = {
      {MB_YESNO | MB_ICONQUESTION, "Да", IDYES},
      {MB_YESNO | MB_ICONQUESTION, "Нет", IDNO},
      {MB_OKCANCEL | MB_ICONWARNING, nullptr, IDCANCEL},
      {MB_OK | MB_ICONERROR, nullptr, IDOK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.press ? c.press : "Escape");
    Inside([&] {
      // Found as the active modal widget, so the test does not depend on the class of the window.
      QWidget* box = QApplication::activeModalWidget();
      ASSERT_NE(box, nullptr);
      EXPECT_EQ(box->windowTitle(), Q("Обновление клиентской части"));
      if (!c.press) {
        QTest::keyClick(box, Qt::Key_Escape);
        return;
      }
      for (QPushButton* button : box->findChildren<QPushButton*>()) {
        if (button->text() == Q(c.press)) QTest::mouseClick(button, Qt::LeftButton);
      }
    });
    EXPECT_EQ(ShowMessageBox("Не удалось подключиться к серверу приложения.", c.flags), c.result);
  }
}

}  // namespace
