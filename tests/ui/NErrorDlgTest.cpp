/*
 * Exercises the error dialog on a scripted toolkit in two ways. Some tests call Init on a
 * TNErrorDlg and read the resulting model: rows, buttons, tabs and texts. Others go through
 * ShowDlg, queue the user's answers beforehand and then read the recorded ErrorDialog events. The
 * fixture pins two pieces of process-wide state, the application title and the environment
 * variable "developer", and puts both back, so a test depends neither on its neighbours nor on the
 * shell it runs in.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "jobs/NError.h"
#include "platform/Errors.h"
#include "tests/ui/ScriptedFixture.h"
#include "ui/Application.h"
#include "ui/NErrorDlg_Form.h"

namespace {

using Kind = ScriptedEvent::Kind;

// Sets or clears the environment variable "developer" for one test.
class DeveloperMode {
 public:
  explicit DeveloperMode(const char* value) {
    // The old value is copied into a string before the variable changes, because the pointer from
    // getenv may become invalid after setenv or unsetenv.
    if (const char* old = getenv("developer")) FOld = old;
    if (value) {
      setenv("developer", value, 1);
    } else {
      unsetenv("developer");
    }
  }
  ~DeveloperMode() {
    // An empty optional means the variable did not exist, which differs from existing with an
    // empty value; in the first case it has to be removed again, not set to "".
    if (FOld) {
      setenv("developer", FOld->c_str(), 1);
    } else {
      unsetenv("developer");
    }
  }

 private:
  std::optional<std::string> FOld;
};

class NErrorDlgTest : public ScriptedFixture {
 protected:
  void SetUp() override {
    ScriptedFixture::SetUp();
    FSavedTitle = Application().Title();
    Application().SetTitle("Обновление клиентской части");
  }
  void TearDown() override {
    Application().SetTitle(FSavedTitle);
    ScriptedFixture::TearDown();
  }

 private:
  std::string FSavedTitle;
  // Built with the fixture object, so the variable is already cleared before SetUp and stays so
  // until after TearDown. A DeveloperMode inside a test body nests in this one and restores the
  // cleared state.
  DeveloperMode FNoDeveloper{nullptr};
};

// A server error as the error handlers hand it over.
struct FakeServerError {
  // ShowDlg takes this struct although it has no base class, so the match is by the names and
  // results of the getters below. Renaming one breaks the calls in
  // ShowDlgForAServerErrorUsesItsOwnAccounts. The field order matters too, as that test fills the
  // struct by position.
  std::string responseData;
  std::string message;
  std::string exInfo;
  bool ignorable = false;
  bool hasIgnoreParams = false;

  std::string GetResponseData() const { return responseData; }
  std::string GetMessage() const { return message; }
  std::string GetExInfo() const { return exInfo; }
  bool GetIgnorable() const { return ignorable; }
  bool HasIgnoreParams() const { return hasIgnoreParams; }
};

// Each ITEM takes a different path: the first has flags and one CDATA block, the second has no
// flags, a lower-case element name and text split over two CDATA blocks, the third has plain text
// without CDATA.
const char kThreeErrors[] =
    "<ERROR code=\"5\"><ERROR-LIST>"
    "<ITEM flags=\"1\"><MESSAGE><![CDATA[Счёт закрыт]]></MESSAGE></ITEM>"
    "<ITEM><message><![CDATA[Нет прав]]><![CDATA[ на запись]]></message></ITEM>"
    "<ITEM flags=\"3\"><MESSAGE>без секции</MESSAGE></ITEM>"
    "</ERROR-LIST></ERROR>";

std::vector<std::string> Captions(const std::vector<TDialogButton>& buttons) {
  std::vector<std::string> captions;
  for (const auto& button : buttons) captions.push_back(button.caption);
  return captions;
}

TEST_F(NErrorDlgTest, ErrorThatCannotBeIgnoredShowsOnlyOk) {
  TNErrorDlg dialog;
  // The arguments are the server's response, the message, the extended information, whether the
  // error can be ignored and whether all such errors can be. The last one is true here to show
  // that it has no effect while the fourth is false.
  dialog.Init("", "Файл не найден", "", false, true);
  const TErrorDialogModel& model = dialog.Model();
  EXPECT_EQ(model.caption, "Обновление клиентской части");
  EXPECT_EQ(model.title, "Ошибки при выполнении операции.");
  EXPECT_FALSE(model.questionIcon);
  // The single button closes with mrCancel, so a caller that checks for mrYes or mrYesToAll does
  // not take OK for consent. It carries both trailing flags, which "Да" and "Нет" share out
  // between them in the question.
  EXPECT_EQ(model.buttons, (std::vector<TDialogButton>{{"OK", mrCancel, true, true}}));
  EXPECT_EQ(model.rows, (std::vector<TErrorDialogRow>{{"Файл не найден", 0}}));
  // "<<" goes with the folded state and ">>" with the unfolded one; the unfolding test checks the
  // change in both directions.
  EXPECT_EQ(model.detailsCaption, "<<");
  EXPECT_FALSE(model.unfolded);
  EXPECT_FALSE(model.errorTab || model.detailsTab || model.responseTab);
}

TEST_F(NErrorDlgTest, IgnorableErrorAsksWithYesYesToAllAndNo) {
  struct Case {
    bool canIgnoreAll;
    std::vector<std::string> captions;
  } cases[] = {
      {false, {"Да", "Нет"}},
      {true, {"Да", "Да для всех", "Нет"}},
  };
  for (const Case& c : cases) {
    TNErrorDlg dialog;
    dialog.Init("", "Остаток отрицательный", "", true, c.canIgnoreAll);
    const TErrorDialogModel& model = dialog.Model();
    EXPECT_EQ(model.title, "Ошибки при выполнении операции. Игнорировать?");
    EXPECT_TRUE(model.questionIcon);
    EXPECT_EQ(Captions(model.buttons), c.captions);
    // "Да" stays first and "Нет" last in both cases; "Да для всех" is inserted between them, so
    // index 1 is the extra button just when canIgnoreAll is set.
    EXPECT_EQ(model.buttons.front(), (TDialogButton{"Да", mrYes, true, false}));
    EXPECT_EQ(model.buttons.back(), (TDialogButton{"Нет", mrCancel, false, true}));
    if (c.canIgnoreAll) {
      EXPECT_EQ(model.buttons[1].modalResult, mrYesToAll);
    }
    // With no error list the one row is made from the message, and its flags follow the fourth
    // argument of Init: 1 here, 0 in the test above.
    EXPECT_EQ(model.rows, (std::vector<TErrorDialogRow>{{"Остаток отрицательный", 1}}));
  }
}

TEST_F(NErrorDlgTest, ErrorListGivesOneRowPerEntry) {
  TNErrorDlg dialog;
  dialog.Init(kThreeErrors, "не показывается", "", true, false);
  const TErrorDialogModel& model = dialog.Model();
  // Missing flags become 0 and the two CDATA blocks are joined. The third entry keeps its row and
  // its flags 3, but its text is empty because it is not in a CDATA section. The message given to
  // Init does not appear once a list exists.
  EXPECT_EQ(model.rows,
            (std::vector<TErrorDialogRow>{{"Счёт закрыт", 1}, {"Нет прав на запись", 0}, {"", 3}}));
  EXPECT_EQ(model.response, kThreeErrors);
}

TEST_F(NErrorDlgTest, DocumentWithoutErrorListShowsTheMessageAndTheRoot) {
  TNErrorDlg dialog;
  dialog.Init("<?xml version=\"1.0\"?>\n<ERROR code=\"7\"><MESSAGE><![CDATA[m]]></MESSAGE></ERROR>",
              "Сообщение", "", false, false);
  EXPECT_EQ(dialog.Model().rows, (std::vector<TErrorDialogRow>{{"Сообщение", 0}}));
  // The response is shown from the root element on: the XML declaration and the line break after
  // it are gone, while the root's own text is unchanged.
  EXPECT_EQ(dialog.Model().response, "<ERROR code=\"7\"><MESSAGE><![CDATA[m]]></MESSAGE></ERROR>");
}

TEST_F(NErrorDlgTest, AnswerThatIsNoXmlIsShownAsItCame) {
  // Plain text, a document cut off before its closing tags, and no answer at all. None may throw,
  // since the dialog still has a message to show.
  for (const std::string response : {"ORV-0042 сбой", "<ERROR><MESSAGE>", ""}) {
    TNErrorDlg dialog;
    EXPECT_NO_THROW(dialog.Init(response, "Произошла серверная ошибка", "", true, false));
    EXPECT_EQ(dialog.Model().rows,
              (std::vector<TErrorDialogRow>{{"Произошла серверная ошибка", 1}}));
    EXPECT_EQ(dialog.Model().response, response);
  }
}

TEST_F(NErrorDlgTest, FlagsThatAreNoNumberFail) {
  TNErrorDlg dialog;
  // The document itself is well formed, so the tolerance for unreadable answers does not apply: a
  // flags value that is no number raises EConvertError out of Init.
  EXPECT_THROW(
      dialog.Init("<E><ERROR-LIST><I flags=\"x\"/></ERROR-LIST></E>", "m", "", true, false),
      EConvertError);
}

TEST_F(NErrorDlgTest, ServerAnswerIsOfferedOnlyToADeveloperAndOnlyWhenThereIsOne) {
  struct Case {
    const char* developer;
    std::string response;
    bool offered;
  } cases[] = {
      {nullptr, kThreeErrors, false}, {"0", kThreeErrors, false},
      {"1", kThreeErrors, true},      {"1", "", false},
      {"1", "не XML", true},
  };
  for (const Case& c : cases) {
    // Set before the dialog exists and undone at the end of each pass, so every case starts from
    // the cleared variable. The value "0" counts as off, just like a missing variable.
    DeveloperMode mode(c.developer);
    TNErrorDlg dialog;
    dialog.Init(c.response, "m", "", false, false);
    // Tabs appear when the details are unfolded, so without this call responseTab would be false
    // in every case and would prove nothing.
    dialog.ShowDetails();
    EXPECT_EQ(dialog.Model().responseOffered, c.offered) << c.developer << " " << c.response;
    EXPECT_EQ(dialog.Model().responseTab, c.offered) << c.developer << " " << c.response;
  }
}

TEST_F(NErrorDlgTest, UnfoldingShowsTheTabsAndFoldingHidesThem) {
  struct Case {
    std::string exInfo;
    bool detailsTab;
    TErrorDialogPage active;
  } cases[] = {
      {"", false, TErrorDialogPage::Error},
      {"ORA-20001 в строке 12", true, TErrorDialogPage::Details},
  };
  for (const Case& c : cases) {
    TNErrorDlg dialog;
    dialog.Init("", "m", c.exInfo, false, false);
    dialog.DetailsClicked();
    // The reference is taken once and read again after the second click, so the test also relies
    // on the dialog changing its model in place.
    const TErrorDialogModel& model = dialog.Model();
    EXPECT_TRUE(model.unfolded);
    EXPECT_TRUE(model.errorTab);
    EXPECT_EQ(model.detailsTab, c.detailsTab);
    // Unfolding opens the details page if there is extended information and stays on the error
    // page otherwise; folding goes back to the error page in both cases.
    EXPECT_EQ(model.activePage, c.active);
    EXPECT_EQ(model.detailsCaption, ">>");
    EXPECT_EQ(model.altMsg, c.exInfo);

    dialog.DetailsClicked();
    EXPECT_FALSE(model.unfolded);
    EXPECT_FALSE(model.errorTab || model.detailsTab || model.responseTab);
    EXPECT_EQ(model.activePage, TErrorDialogPage::Error);
    EXPECT_EQ(model.detailsCaption, "<<");
  }
}

TEST_F(NErrorDlgTest, CopyJoinsTheMessagesAndTheExtendedInformation) {
  struct Case {
    std::string response;
    std::string exInfo;
    std::string copied;
  } cases[] = {
      {"<E><ERROR-LIST><I><MESSAGE><![CDATA[первая]]></MESSAGE></I>"
       "<I><MESSAGE><![CDATA[вторая]]></MESSAGE></I></ERROR-LIST></E>",
       "", "первая\r\rвторая\r\r"},
      // Empty rows are left out.
      {"<E><ERROR-LIST><I/><I><MESSAGE><![CDATA[одна]]></MESSAGE></I></ERROR-LIST></E>", "подробно",
       "одна\r\rподробно"},
  };
  for (const Case& c : cases) {
    TNErrorDlg dialog;
    dialog.Init(c.response, "m", c.exInfo, false, false);
    EXPECT_EQ(dialog.CopyText(), c.copied);
  }
}

TEST_F(NErrorDlgTest, ShowDlgForASystemErrorAsksToIgnoreItsCases) {
  ENError error("Счёт закрыт", "подробности");
  error.SetResponseData(kThreeErrors);
  // Answers are queued before the call because ShowDlg does not return until the dialog has one.
  // Each dialog uses up one answer, so the third call below finds the queue empty.
  toolkit->QueueAnswer(mrYes);
  EXPECT_EQ(TNErrorDlg::ShowDlg(error, true), mrYes);
  // One ignore parameter is enough to add "Да для всех", even with an empty second argument; the
  // first call, made without it, offers two buttons.
  error.AddIgnoreParam("5", "");
  toolkit->QueueAnswer(mrYesToAll);
  EXPECT_EQ(TNErrorDlg::ShowDlg(error, true), mrYesToAll);
  // Nobody to ask: "Нет".
  EXPECT_EQ(TNErrorDlg::ShowDlg(error, true), mrCancel);

  const auto dialogs = toolkit->Events(Kind::ErrorDialog);
  ASSERT_EQ(dialogs.size(), 3u);
  EXPECT_EQ(Captions(dialogs[0].errorDialog->buttons), (std::vector<std::string>{"Да", "Нет"}));
  EXPECT_EQ(Captions(dialogs[1].errorDialog->buttons),
            (std::vector<std::string>{"Да", "Да для всех", "Нет"}));
  EXPECT_EQ(dialogs[1].errorDialog->rows.size(), 3u);
  EXPECT_EQ(dialogs[1].errorDialog->altMsg, "подробности");
  EXPECT_EQ(dialogs[1].caption, "Обновление клиентской части");
  EXPECT_EQ(dialogs[2].answer, mrCancel);
}

TEST_F(NErrorDlgTest, ShowDlgForAServerErrorUsesItsOwnAccounts) {
  // Passed as a shared_ptr here and as a plain object below, so both forms of the argument are
  // covered.
  auto error = std::make_shared<FakeServerError>(
      FakeServerError{"", "Документ заблокирован", "пользователь admin", true, true});
  toolkit->QueueAnswer(mrYesToAll);
  EXPECT_EQ(TNErrorDlg::ShowDlg(error), mrYesToAll);
  FakeServerError plain{"не XML", "Ошибка сервера", "", false, true};
  EXPECT_EQ(TNErrorDlg::ShowDlg(plain), mrCancel);

  const auto dialogs = toolkit->Events(Kind::ErrorDialog);
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_EQ(dialogs[0].errorDialog->rows,
            (std::vector<TErrorDialogRow>{{"Документ заблокирован", 1}}));
  EXPECT_EQ(dialogs[0].errorDialog->altMsg, "пользователь admin");
  EXPECT_EQ(Captions(dialogs[0].errorDialog->buttons),
            (std::vector<std::string>{"Да", "Да для всех", "Нет"}));
  // Not ignorable: no question, whatever the ignore parameters say.
  EXPECT_EQ(Captions(dialogs[1].errorDialog->buttons), (std::vector<std::string>{"OK"}));
  EXPECT_EQ(dialogs[1].errorDialog->response, "не XML");
}

TEST_F(NErrorDlgTest, UserUnfoldsAndCopiesInsideTheDialog) {
  // This runs while ShowDlg is waiting, the one time the toolkit has an active error dialog to
  // click in. The assertion leaves just the lambda, not the test.
  toolkit->SetEventSource([&] {
    IErrorDialogPresenter* dialog = toolkit->ActiveErrorDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->DetailsClicked();
    dialog->CopyClicked();
  });
  ENError error("Нет связи", "таймаут");
  EXPECT_EQ(TNErrorDlg::ShowDlg(error, false), mrCancel);

  const auto dialogs = toolkit->Events(Kind::ErrorDialog);
  ASSERT_EQ(dialogs.size(), 1u);
  // The recorded event shows the model with the clicks applied, not the folded state the dialog
  // opens in.
  EXPECT_TRUE(dialogs[0].errorDialog->unfolded);
  EXPECT_EQ(dialogs[0].errorDialog->activePage, TErrorDialogPage::Details);
  EXPECT_EQ(toolkit->ClipboardText(), "Нет связи\r\rтаймаут");
  // The view was told to redraw when the details unfolded.
  EXPECT_FALSE(toolkit->Events(Kind::Painted).empty());
  EXPECT_EQ(toolkit->ActiveErrorDialog(), nullptr);
}

}  // namespace
