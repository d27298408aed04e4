/*
 * Runs server tasks against a fake session and checks how the standard error handlers and the
 * installed dialogs act together. The session returns an error, a handler shows a dialog on the
 * scripted toolkit, and the queued answer decides whether the task is sent again or ends in
 * EAbort. Tests read the outcome from two records: the task texts the session received and the
 * toolkit's events. Handlers and prompts are process-wide, so the fixture sets them up for each
 * test and restores or empties them afterwards.
 */
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "common/XmlHelpers.h"
#include "jobs/NError.h"
#include "jobs/NServerExec.h"
#include "jobs/NServerHandlers.h"
#include "jobs/NServerSession.h"
#include "platform/Errors.h"
#include "tests/ui/ScriptedFixture.h"
#include "ui/DialogTypes.h"
#include "ui/ServerErrorPrompts.h"

namespace {

// A session that answers each task from a list (the last answer repeats)
// and keeps the task texts it was sent. Main thread.
class AnsweringSession : public INServerSession {
 public:
  using Answer = std::function<std::string()>;

  // A string literal lands here because std::function accepts only something callable. The other
  // overload is for answers that have to do more than return a text, such as throw.
  void Add(const std::string& reply) {
    FAnswers.push_back([reply] { return reply; });
  }
  void Add(Answer answer) { FAnswers.push_back(std::move(answer)); }

  void CheckInit() const override {}
  bool Active() const override { return true; }
  bool ServerCompression() const override { return false; }
  std::string ProcessJob(const std::string& task) override {
    // The task is recorded before the answer runs, so an attempt whose answer throws still counts
    // in sent.
    sent.push_back(task);
    // The first call takes index 0. With two answers, a third call gives min(3, 2) - 1 = 1, the
    // last one again. At least one answer must have been added: with none, the index wraps round
    // and at() throws.
    const size_t index = std::min(sent.size(), FAnswers.size()) - 1;
    return FAnswers.at(index)();
  }
  TNServerJobStatus GetJobStatus(int32_t) override { return TNServerJobStatus{1, 1, "", 0, 0, ""}; }
  std::string FetchJob(int32_t) override { return ""; }
  bool CancelJob(int32_t) override { return true; }
  bool AcquireInteractive() override {
    // Acquiring works only from zero, while DisableInteractive may nest. The counter returns to
    // zero when each successful acquire and each disable has been matched by one
    // EnableInteractive.
    if (FInteractive != 0) return false;
    FInteractive = 1;
    return true;
  }
  void DisableInteractive() override { ++FInteractive; }
  void EnableInteractive() override { --FInteractive; }

  std::vector<std::string> sent;

 private:
  std::vector<Answer> FAnswers;
  int FInteractive = 0;
};

// An error answer is the prefix "error:" followed by the document. The inner IGNORE_PARAMS
// elements have the same name as their container; their two codes and parameters are what the
// repeated task should carry back.
const std::string kIgnorableAnswer =
    "error:<ERROR code=\"300\"><MESSAGE><![CDATA[Счёт закрыт]]></MESSAGE><IGNORE_PARAMS>"
    "<IGNORE_PARAMS CODE=\"300\" PARAM=\"ACC-1\"/><IGNORE_PARAMS CODE=\"301\" PARAM=\"ACC-2\"/>"
    "</IGNORE_PARAMS></ERROR>";

// "id/param" of each ignore_exception child of a task text.
std::vector<std::string> IgnoreElements(const std::string& taskText) {
  std::vector<std::string> found;
  for (XmlNode child : ChildElements(LoadXMLRoot(taskText))) {
    if (child.Name() != "ignore_exception") continue;
    // A missing id shows up as "?" instead of being skipped, so it fails the comparison. A missing
    // param leaves the bare id: "300/ACC-1" with it, "300" without.
    std::string text = child.GetAttribute("id").value_or("?");
    if (auto param = child.GetAttribute("param")) text += "/" + *param;
    found.push_back(text);
  }
  return found;
}

std::vector<std::string> Captions(const std::vector<TDialogButton>& buttons) {
  std::vector<std::string> captions;
  for (const TDialogButton& button : buttons) captions.push_back(button.caption);
  return captions;
}

// The handlers of program start with the program's dialogs, on the scripted
// toolkit; an empty registry and the previous prompts afterwards.
class ServerErrorPromptsTest : public ScriptedFixture {
 protected:
  void SetUp() override {
    ScriptedFixture::SetUp();
    // The earlier prompts must be saved before InstallServerErrorPrompts changes them, or TearDown
    // would put back the wrong set. Clearing first keeps handlers registered elsewhere out of the
    // test.
    FPrevious = GetServerErrorPrompts();
    TNServerErrorHandlers::Clear();
    TNServerErrorHandlers::RegisterStandardHandlers();
    InstallServerErrorPrompts();
  }
  void TearDown() override {
    TNServerErrorHandlers::Clear();
    SetServerErrorPrompts(FPrevious);
    ScriptedFixture::TearDown();
  }

  std::string Run() {
    // Asking again and repeating the task happen inside ExecText, so one call of Run may send
    // several tasks. The task is given the address of the member session.
    return GetNServerTaskIntf(&session, kProcTypeProcedure, "accounts", "close")->ExecText();
  }

  AnsweringSession session;

 private:
  ServerErrorPrompts FPrevious;
};

TEST_F(ServerErrorPromptsTest, KeepsTheProgramsCloseOfTheMainWindow) {
  bool closed = false;
  ServerErrorPrompts prompts;
  prompts.CloseMainWindow = [&] { closed = true; };
  SetServerErrorPrompts(prompts);
  // Installing must fill in the dialogs without dropping a callback set earlier. The callback
  // refers to the local variable closed, so it must not be called once this test has ended;
  // TearDown replaces it.
  InstallServerErrorPrompts();
  ASSERT_TRUE(GetServerErrorPrompts().CloseMainWindow);
  GetServerErrorPrompts().CloseMainWindow();
  EXPECT_TRUE(closed);
  EXPECT_TRUE(GetServerErrorPrompts().ShowServerError);
}

TEST_F(ServerErrorPromptsTest, IgnorableErrorDialogAnswers) {
  struct Case {
    int answer;
    std::vector<std::string> written;  // by the second run; none when refused
  };
  const Case cases[] = {
      {mrYes, {"300/ACC-1", "301/ACC-2"}},  // "Да"
      {mrYesToAll, {"300", "301"}},         // "Да для всех"
  };
  for (const auto& c : cases) {
    // Assigning a new session empties both the answers and the record of sent tasks, so indexes
    // and counts start again in each pass.
    session = AnsweringSession();
    session.Add(kIgnorableAnswer);
    session.Add("<DONE/>");
    toolkit->ClearEvents();
    toolkit->QueueAnswer(c.answer);
    EXPECT_EQ(Run(), "<DONE/>");
    ASSERT_EQ(session.sent.size(), 2u);
    EXPECT_EQ(IgnoreElements(session.sent[1]), c.written) << c.answer;

    const auto dialogs = toolkit->Events(ScriptedEvent::Kind::ErrorDialog);
    ASSERT_EQ(dialogs.size(), 1u);
    ASSERT_TRUE(dialogs[0].errorDialog);
    const TErrorDialogModel& model = *dialogs[0].errorDialog;
    EXPECT_TRUE(model.questionIcon);
    EXPECT_EQ(Captions(model.buttons), (std::vector<std::string>{"Да", "Да для всех", "Нет"}));
    // The server's answer is shown; its document has no error list, so
    // the one row is the message.
    ASSERT_EQ(model.rows.size(), 1u);
    EXPECT_EQ(model.rows[0].Msg, "Счёт закрыт");
  }
}

TEST_F(ServerErrorPromptsTest, NoInTheErrorDialogEndsInTheSilentAbort) {
  session.Add(kIgnorableAnswer);
  toolkit->QueueAnswer(mrCancel);  // "Нет"
  // Refusing ends in EAbort, not in the server's error. One task sent and one dialog shown mean
  // that nothing was repeated and the user was not asked twice.
  EXPECT_THROW(Run(), EAbort);
  EXPECT_EQ(session.sent.size(), 1u);
  EXPECT_EQ(toolkit->Events(ScriptedEvent::Kind::ErrorDialog).size(), 1u);
}

TEST_F(ServerErrorPromptsTest, ReconnectQuestionAnswers) {
  struct Case {
    int answer;
    bool rerun;
  };
  for (const Case c : {Case{mrYes, true}, Case{mrNo, false}}) {
    session = AnsweringSession();
    // The return type is spelled out because a lambda that only throws would otherwise return void
    // and not fit Answer. The code E_ABORT leads to the reconnect question instead of the error
    // dialog.
    session.Add([]() -> std::string { throw ENError("Соединение потеряно", E_ABORT); });
    session.Add("<BACK/>");
    toolkit->ClearEvents();
    toolkit->QueueAnswer(c.answer);
    if (c.rerun) {
      EXPECT_EQ(Run(), "<BACK/>");
      EXPECT_EQ(session.sent.size(), 2u);
    } else {
      EXPECT_THROW(Run(), EAbort);
      EXPECT_EQ(session.sent.size(), 1u);
    }
    // One question, whichever way the toolkit draws it.
    std::vector<std::string> asked;
    for (const ScriptedEvent& event : toolkit->Events()) {
      if (event.kind == ScriptedEvent::Kind::Dialog ||
          event.kind == ScriptedEvent::Kind::MessageBox) {
        asked.push_back(event.text);
      }
    }
    EXPECT_EQ(asked,
              std::vector<std::string>{
                  "Нет соединения с сервером приложений.\r\rПопробовать восстановить?"})
        << c.answer;
  }
}

TEST_F(ServerErrorPromptsTest, WarningsThenHintsAreShownInDialogs) {
  // The hint stands before the warnings in the document, yet its dialog comes second, so the order
  // goes by kind and not by position. The two warnings share one dialog and are numbered, while
  // the single hint starts with its own text.
  LoadResultDocument(
      "<TASK><A><HINTS><H>Подсказка</H></HINTS></A>"
      "<B><WARNINGS><W>Первое</W><W>Второе</W></WARNINGS></B></TASK>");
  const auto dialogs = toolkit->Events(ScriptedEvent::Kind::Dialog);
  ASSERT_EQ(dialogs.size(), 2u);
  ASSERT_TRUE(dialogs[0].dialog && dialogs[1].dialog);
  EXPECT_EQ(dialogs[0].dialog->type, mtWarning);
  EXPECT_EQ(dialogs[0].text.find("1. Первое"), 0u) << dialogs[0].text;
  EXPECT_NE(dialogs[0].text.find("2. Второе"), std::string::npos);
  EXPECT_EQ(dialogs[1].dialog->type, mtInformation);
  EXPECT_EQ(dialogs[1].text.find("Подсказка"), 0u) << dialogs[1].text;
}

}  // namespace
