/*
 * Checks the two families of message dialogs: TMsgDlg, which prepares a TMessageDialogModel from
 * type, message, details and button set, and TDlg, whose helpers ask, notify or abort. Some tests
 * inspect the prepared model directly; the others show a dialog through the scripted toolkit,
 * which records the model and returns a queued answer or the safe one. The families differ in ways
 * the tests pin down: TMsgDlg takes its caption from the application title and ends messages with
 * punctuation, while TDlg has captions per type and leaves the text alone.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "jobs/NError.h"
#include "platform/Errors.h"
#include "tests/ui/ScriptedFixture.h"
#include "ui/Application.h"
#include "ui/Msg_Dlg.h"
#include "ui/NLib.Dlgs.h"

namespace {

using Kind = ScriptedEvent::Kind;

// A fresh scripted toolkit and a known application title.
class MsgDlgTest : public ScriptedFixture {
 protected:
  void SetUp() override {
    ScriptedFixture::SetUp();
    // The title lives in the shared Application(), so the previous one is kept here and put back
    // in TearDown, before the base class tears down.
    FSavedTitle = Application().Title();
    Application().SetTitle("Обновление клиентской части");
  }
  void TearDown() override {
    Application().SetTitle(FSavedTitle);
    ScriptedFixture::TearDown();
  }

  // The one dialog shown so far.
  TMessageDialogModel ShownDialog() const {
    const auto dialogs = toolkit->Events(Kind::Dialog);
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    // With no dialog recorded, an empty model is returned, so back() is never called on an empty
    // list.
    EXPECT_EQ(dialogs.size(), 1u);
    return dialogs.empty() ? TMessageDialogModel() : *dialogs.back().dialog;
  }

 private:
  std::string FSavedTitle;
};

// Sets everything first, then calls Init and returns a copy of the finished model, so that tests
// can check the layout without asking for an answer.
TMessageDialogModel Prepared(TMsgDlgType type, const std::string& message, const std::string& info,
                             const TMsgDlgButtons& buttons) {
  TMsgDlg dialog;
  dialog.SetDlgType(type);
  dialog.SetDlgMessage(message);
  dialog.SetInfo(info);
  dialog.SetDlgBtns(buttons);
  EXPECT_TRUE(dialog.Init());
  return dialog.Model();
}

// An error of the COM layer, known to the dialogs by its class name.
class FakeOleError : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const override { return "EOleError"; }
};

TEST_F(MsgDlgTest, BottomRowHasTheDialogsCaptionsResultsDefaultAndCancel) {
  using B = TDialogButton;
  // Each button is given as caption, result, default flag and cancel flag. The row has an order of
  // its own, whatever the order in the set: {mbYesToAll, mbRetry, mbYes} is laid out as Yes,
  // Retry, Yes to all. A set without mbYes or mbOK has no default button here, and mbCancel alone
  // is shown as "Нет" with result 2.
  struct Case {
    TMsgDlgButtons set;
    std::vector<TDialogButton> row;
  } cases[] = {
      {{mbYes, mbNo}, {B{"Да", 6, true, false}, B{"Нет", 2, false, true}}},
      // With Abort in the set, "Отмена" is the cancel button.
      {{mbYes, mbNo, mbAbort},
       {B{"Да", 6, true, false}, B{"Нет", 2, false, false}, B{"Отмена", 3, false, true}}},
      // A Cyrillic "О" and a Latin "K".
      {{mbOK}, {B{"\xD0\x9EK", 1, true, false}}},
      {{mbCancel}, {B{"Нет", 2, false, true}}},
      {{mbYesToAll, mbRetry, mbYes},
       {B{"Да", 6, true, false}, B{"Повторить", 4, false, false},
        B{"Да для всех", 14, false, false}}},
      {{mbIgnore, mbAll, mbNoToAll, mbClose},
       {B{"Игнорировать", 5, false, false}, B{"Все", 12, false, false},
        B{"Нет для всех", 13, false, false}, B{"Закрыть", 8, false, false}}},
      {{mbHelp}, {B{"", 0, false, false}}},
  };
  for (const Case& c : cases) {
    const TMessageDialogModel model = Prepared(mtConfirmation, "Вопрос?", "", c.set);
    EXPECT_FALSE(model.detailsLayout);
    // The failure text uses the first caption, so each case needs at least one button in its row.
    EXPECT_EQ(model.buttons, c.row) << c.row.front().caption;
  }
}

TEST_F(MsgDlgTest, LayoutFollowsTypeDetailsAndButtons) {
  // An error always uses the details layout, even with buttons in the set. Other types use it only
  // when there are details and no buttons. The flag showInfoEnabled depends on the details alone:
  // it is true exactly when the text is not empty.
  struct Case {
    TMsgDlgType type;
    std::string info;
    TMsgDlgButtons set;
    bool detailsLayout;
    size_t bottomRow;
    bool showInfoEnabled;
  } cases[] = {
      // An error shows only "OK" and the fold button, whatever the set.
      {mtError, "", {mbYes, mbNo}, true, 0, false},
      {mtError, "стек", {}, true, 0, true},
      // Details without buttons: the details layout.
      {mtInformation, "a.dll", {}, true, 0, true},
      // Details with buttons: the bottom row, and the details cannot be unfolded.
      {mtWarning, "a.dll", {mbOK}, false, 1, true},
      {mtWarning, "", {mbOK}, false, 1, false},
      // Nothing at all: neither row.
      {mtInformation, "", {}, false, 0, false},
  };
  for (const Case& c : cases) {
    const TMessageDialogModel model = Prepared(c.type, "Текст", c.info, c.set);
    EXPECT_EQ(model.detailsLayout, c.detailsLayout) << c.type << " " << c.info;
    EXPECT_EQ(model.buttons.size(), c.bottomRow) << c.type << " " << c.info;
    EXPECT_EQ(model.showInfoEnabled, c.showInfoEnabled) << c.type << " " << c.info;
    EXPECT_EQ(model.details, c.info);
    // In this layout the bottom row stays empty, so the possible answers come from Answers(),
    // which gives the fixed "OK" with result 1.
    if (c.detailsLayout) {
      EXPECT_EQ(model.Answers(), (std::vector<TDialogButton>{{"OK", 1, true, false}}));
    }
  }
}

TEST_F(MsgDlgTest, MessageIsTrimmedAndEndsWithPunctuation) {
  // Trimming comes before the punctuation check: "  Внимание!\r\n" becomes "Внимание!", which
  // already ends with a mark and gets no period. An empty error message is replaced by "Ошибка"
  // and then gets its period, while an empty message of another type stays empty instead of
  // turning into a lone period. Line breaks inside the text are kept.
  struct Case {
    TMsgDlgType type;
    std::string message;
    std::string shown;
  } cases[] = {
      {mtInformation, "Обновление завершено", "Обновление завершено."},
      {mtConfirmation, "Продолжить?", "Продолжить?"},
      {mtWarning, "  Внимание!\r\n", "Внимание!"},
      {mtInformation, "Готово.", "Готово."},
      {mtError, "", "Ошибка."},
      {mtError, " \t\r\n", "Ошибка."},
      {mtWarning, "", ""},
      {mtInformation, "\r\n", ""},
      {mtInformation, "Строка 1\r\nСтрока 2", "Строка 1\r\nСтрока 2."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Prepared(c.type, c.message, "", {mbOK}).message, c.shown) << c.message;
  }
}

TEST_F(MsgDlgTest, CaptionIsTheApplicationTitleAndTheTypeIsKept) {
  const TMessageDialogModel model = Prepared(mtWarning, "x", "", {mbOK});
  EXPECT_EQ(model.caption, "Обновление клиентской части");
  EXPECT_EQ(model.type, mtWarning);
}

TEST_F(MsgDlgTest, ShowDlgReturnsTheAnswerAndRecordsTheDialog) {
  toolkit->QueueAnswer(mrYesToAll);
  const int answer =
      TMsgDlg::ShowDlg(mtConfirmation, nullptr, "Заменить файлы", "", {mbYes, mbNo, mbYesToAll});
  EXPECT_EQ(answer, 14);
  const auto dialogs = toolkit->Events(Kind::Dialog);
  ASSERT_EQ(dialogs.size(), 1u);
  // The recorded text is the prepared message, with the added period, not the string passed in.
  EXPECT_EQ(dialogs[0].text, "Заменить файлы.");
  EXPECT_EQ(dialogs[0].caption, "Обновление клиентской части");
  EXPECT_EQ(dialogs[0].answer, 14);
  EXPECT_EQ(dialogs[0].dialog->type, mtConfirmation);
}

TEST_F(MsgDlgTest, WithoutAnAnswerTheSafeOneIsTaken) {
  // The safe answer is the cancel button's result if there is one: 2 for "Нет", or 3 once mbAbort
  // takes over that role. A lone "OK" answers 1 although it is not marked as cancel. With neither,
  // the result is 2, as for a closed window.
  struct Case {
    TMsgDlgType type;
    TMsgDlgButtons set;
    int answer;
  } cases[] = {
      {mtConfirmation, {mbYes, mbNo}, 2},
      {mtConfirmation, {mbYes, mbYesToAll}, 2},  // no cancel button: the window is closed
      {mtConfirmation, {mbYes, mbAbort}, 3},
      {mtWarning, {mbOK}, 1},
      {mtError, {mbYes, mbNo}, 1},  // the only button of the details layout
      {mtInformation, {}, 2},       // no button at all
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TMsgDlg::ShowDlg(c.type, nullptr, "Текст", "", c.set), c.answer) << c.type;
  }
}

TEST_F(MsgDlgTest, ShowCallsPickTheirTypeAndDetails) {
  // The third argument of ShowInformation selects the overload: a button set gives a bottom row, a
  // string becomes the details and gives the details layout. A numbered list passed to ShowWarning
  // as the message stays out of the details.
  struct Case {
    std::function<int()> show;
    TMsgDlgType type;
    std::string details;
    bool detailsLayout;
  } cases[] = {
      {[] {
         return TMsgDlg::ShowConfirmation(nullptr, "Удалить?", {mbYes, mbNo});
       },
       mtConfirmation, "", false},
      {[] { return TMsgDlg::ShowInformation(nullptr, "Подсказка", {mbOK}); }, mtInformation, "",
       false},
      {[] { return TMsgDlg::ShowInformation(nullptr, "Подсказка", "1. h\r\n"); }, mtInformation,
       "1. h\r\n", true},
      {[] { return TMsgDlg::ShowWarning(nullptr, "1. w1\r\n2. w2\r\n", {mbOK}); }, mtWarning, "",
       false},
  };
  for (const Case& c : cases) {
    // ShownDialog expects exactly one recorded dialog, so the previous case's record has to go
    // first.
    toolkit->ClearEvents();
    c.show();
    const TMessageDialogModel model = ShownDialog();
    EXPECT_EQ(model.type, c.type);
    EXPECT_EQ(model.details, c.details);
    EXPECT_EQ(model.detailsLayout, c.detailsLayout);
  }
}

TEST_F(MsgDlgTest, ShowExceptionTakesMessageAndDetailsFromTheError) {
  // ENError brings its own details, and a std::exception has only its what() text. For the class
  // name EOleError the text is read as XML: the CDATA pieces of MESSAGE are joined, "Нет прав" and
  // " на запись", and ALTERMSG becomes the details. Bare \n turns into \r\n in both texts, and the
  // message then gets the usual final period.
  struct Case {
    std::function<void()> raise;
    std::string message;
    std::string details;
  } cases[] = {
      {[] { throw ENError("Файл занят\nпроцессом", "строка 1\nстрока 2"); },
       "Файл занят\r\nпроцессом.", "строка 1\r\nстрока 2"},
      {[] { throw std::runtime_error("disk full"); }, "disk full.", ""},
      {[] {
         throw FakeOleError(
             "<ERROR><A><MESSAGE><![CDATA[Нет прав]]><![CDATA[ на запись]]></MESSAGE></A>"
             "<ALTERMSG><![CDATA[ORA-01031]]></ALTERMSG></ERROR>");
       },
       "Нет прав на запись.", "ORA-01031"},
      // A message of the COM layer that is no XML stays as it is.
      {[] { throw FakeOleError("Class not registered"); }, "Class not registered.", ""},
      // Without a MESSAGE element the error dialog says "Ошибка".
      {[] { throw FakeOleError("<ERROR/>"); }, "Ошибка.", ""},
  };
  for (const Case& c : cases) {
    toolkit->ClearEvents();
    try {
      c.raise();
    } catch (const std::exception& e) {
      // The error is passed as std::exception&, so its real class has to be found at run time.
      // Nothing is queued, so the answer is that of the only button. Had nothing been thrown, no
      // dialog would exist and ShownDialog would fail the case.
      EXPECT_EQ(TMsgDlg::ShowException(nullptr, e), mrOk);
    }
    const TMessageDialogModel model = ShownDialog();
    EXPECT_EQ(model.type, mtError);
    EXPECT_EQ(model.message, c.message);
    EXPECT_EQ(model.details, c.details);
  }
}

TEST_F(MsgDlgTest, CtrlCCopiesMessageAndDetailsTrimmed) {
  // The show call does not return until the dialog is over, so the copy has to be triggered from
  // the event source, which runs while it is open. The pointer is checked because there may be no
  // active dialog.
  toolkit->SetEventSource([&] {
    if (IMessageDialogPresenter* dialog = toolkit->ActiveDialog()) dialog->CopyClicked();
  });
  TMsgDlg::ShowInformation(nullptr, " Файлы обновлены", "a.dll\r\nb.dll\r\n");
  // The copy is made from the trimmed original message, without the period that the shown text
  // gets, followed by a line break and the trimmed details.
  EXPECT_EQ(toolkit->ClipboardText(), "Файлы обновлены\r\na.dll\r\nb.dll");

  // Without details the copy is the message alone.
  TMsgDlg::ShowWarning(nullptr, "Внимание", {mbOK});
  EXPECT_EQ(toolkit->ClipboardText(), "Внимание");
  EXPECT_EQ(toolkit->ActiveDialog(), nullptr);
}

TEST_F(MsgDlgTest, ConfirmAnswersYesNoAndCancelAborts) {
  toolkit->QueueAnswer(mrYes);
  EXPECT_TRUE(TDlg::Confirm("Продолжить с закрытием старой сессии?"));
  toolkit->QueueAnswer(mrNo);
  EXPECT_FALSE(TDlg::Confirm("Продолжить?"));
  toolkit->QueueAnswer(mrCancel);
  // With the extra button there are three outcomes: true for Yes, false for No, and EAbort for
  // Cancel, which callers must let through to stop their operation.
  EXPECT_THROW(TDlg::Confirm("Продолжить?", /*ACancelBtn=*/true), EAbort);
  // Nobody to ask: No.
  EXPECT_FALSE(TDlg::Confirm("Попробовать восстановить?"));

  const auto dialogs = toolkit->Events(Kind::Dialog);
  ASSERT_EQ(dialogs.size(), 4u);
  // A reference into the recorded dialogs, valid as long as the local list is.
  const TMessageDialogModel& plain = *dialogs[0].dialog;
  EXPECT_EQ(plain.caption, "Подтверждение");
  EXPECT_EQ(plain.type, mtConfirmation);
  EXPECT_EQ(plain.message, "Продолжить с закрытием старой сессии?");
  EXPECT_EQ(plain.buttons,
            (std::vector<TDialogButton>{{"Да", mrYes, true, false}, {"Нет", mrNo, false, true}}));
  // The third call asked for a cancel button: "Отмена" goes last and takes the cancel role, which
  // "Нет" has in the plain two-button form.
  EXPECT_EQ(dialogs[2].dialog->buttons.size(), 3u);
  EXPECT_EQ(dialogs[2].dialog->buttons.back(), (TDialogButton{"Отмена", mrCancel, false, true}));
  EXPECT_EQ(dialogs[3].answer, mrNo);
}

TEST_F(MsgDlgTest, ArgumentsAreFormattedIntoTheMessage) {
  // make_format_args keeps references to its arguments, so they are named variables that outlive
  // the call, not temporaries.
  const std::string kind = "логином";
  const std::string name = "nobody";
  toolkit->QueueAnswer(mrYes);
  EXPECT_TRUE(TDlg::Confirm("Для пользователя с {} '{}' уже существует открытая сессия.",
                            fmt::make_format_args(kind, name)));
  const int count = 3;
  TDlg::Info("Обновлено файлов: {}", fmt::make_format_args(count));
  const auto dialogs = toolkit->Events(Kind::Dialog);
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_EQ(dialogs[0].text, "Для пользователя с логином 'nobody' уже существует открытая сессия.");
  // No period is added after the 3: TDlg shows the formatted text as it is.
  EXPECT_EQ(dialogs[1].text, "Обновлено файлов: 3");
}

TEST_F(MsgDlgTest, MsgBoxWithAnEmptySetAsksYesNoOrShowsOk) {
  // An empty set is filled in by type: a confirmation gets Yes and No, so its safe answer is mrNo,
  // while the warning gets a single "OK".
  EXPECT_EQ(TDlg::MsgBox("Вопрос", mtConfirmation), mrNo);
  EXPECT_EQ(TDlg::MsgBox("Сообщение", mtWarning), mrOk);
  EXPECT_EQ(TDlg::YesNoCancel("Сохранить?"), mrCancel);
  toolkit->QueueAnswer(mrNoToAll);
  EXPECT_EQ(TDlg::MsgBox("Заменить?", mtConfirmation, {mbYes, mbNo, mbNoToAll, mbYesToAll}),
            mrNoToAll);

  const auto dialogs = toolkit->Events(Kind::Dialog);
  ASSERT_EQ(dialogs.size(), 4u);
  EXPECT_EQ(dialogs[0].dialog->buttons.size(), 2u);
  // The lone "OK" is both default and cancel button here, unlike the one in TMsgDlg's bottom row,
  // which is default only.
  EXPECT_EQ(dialogs[1].dialog->buttons, (std::vector<TDialogButton>{{"OK", mrOk, true, true}}));
  EXPECT_EQ(dialogs[2].dialog->buttons.size(), 3u);
  std::vector<std::string> captions;
  for (const auto& button : dialogs[3].dialog->buttons) captions.push_back(button.caption);
  EXPECT_EQ(captions, (std::vector<std::string>{"Да", "Нет", "Нет для всех", "Да для всех"}));
}

// A notice with the abort flag first shows its dialog and then throws EAbort. The second record,
// at index 1, comes from the throwing call and so proves that the user saw the message before the
// abort.
TEST_F(MsgDlgTest, NoticesShowTheirTypeThenAbortWhenAsked) {
  struct Case {
    std::function<void(bool)> notice;
    std::string caption;
    TMsgDlgType type;
  } cases[] = {
      {[](bool abort) { TDlg::Info("i", abort); }, "Информация", mtInformation},
      {[](bool abort) { TDlg::Warn("w", abort); }, "Предупреждение", mtWarning},
      {[](bool abort) { TDlg::Error("e", abort); }, "Ошибка", mtError},
  };
  for (const Case& c : cases) {
    toolkit->ClearEvents();
    EXPECT_NO_THROW(c.notice(false));
    EXPECT_THROW(c.notice(true), EAbort);
    const auto dialogs = toolkit->Events(Kind::Dialog);
    ASSERT_EQ(dialogs.size(), 2u) << c.caption;
    EXPECT_EQ(dialogs[1].caption, c.caption);
    EXPECT_EQ(dialogs[1].dialog->type, c.type);
  }
  // mtCustom has no caption of its own, so the application title set in SetUp is used.
  EXPECT_EQ(TDlg::MsgBox("c", mtCustom), mrOk);
  EXPECT_EQ(toolkit->Events(Kind::Dialog).back().caption, "Обновление клиентской части");
}

}  // namespace
