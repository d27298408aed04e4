/*
 * Checks what happens to a server answer after it arrives. Errors go through a registry of
 * handlers by code and then a default handler; a handler can mark the error handled and ask for a
 * redo. Handled without a redo ends a task in the silent EAbort, and unhandled errors are raised
 * as ENError. Good answers are parsed, and their warnings and hints are taken out and shown.
 * Prompts are replaced by recording ones with queued answers, and the registry, prompts and
 * session provider are process-wide, so each test sets them up and resets them.
 */
#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/XmlHelpers.h"
#include "jobs/NError.h"
#include "jobs/NServerExec.h"
#include "jobs/NServerHandlers.h"
#include "jobs/NServerResult.h"
#include "platform/Errors.h"
#include "tests/jobs/JobsTestSupport.h"

namespace {

// Compared in full with what the confirm prompt receives, including the two bare carriage returns.
const std::string kReconnectQuestion =
    "Нет соединения с сервером приложений.\r\rПопробовать восстановить?";

// An error answer that the user may ignore: two listed cases.
const std::string kIgnorableAnswer =
    "error:<ERROR code=\"300\"><MESSAGE><![CDATA[Счёт закрыт]]></MESSAGE><IGNORE_PARAMS>"
    "<IGNORE_PARAMS CODE=\"300\" PARAM=\"ACC-1\"/><IGNORE_PARAMS CODE=\"301\" PARAM=\"ACC-2\"/>"
    "</IGNORE_PARAMS></ERROR>";

// A session whose activity the test sets.
class ReconnectSession : public FakeSession {
 public:
  bool Active() const override { return active; }
  // Active by default, so the reconnect question is asked; a test sets this to false to check that
  // it is then left out.
  bool active = true;
};

// Prompts for tests: records what was shown, in order, and answers from
// queues the test fills.
class RecordingPrompts {
 public:
  // The prompts capture this object, which must therefore outlive their installation. The fixture
  // guarantees it by putting the previous prompts back in TearDown.
  ServerErrorPrompts Make() {
    ServerErrorPrompts prompts;
    prompts.ShowServerError = [this](INServerError& error) {
      shown.push_back("error dialog: " + error.GetMessage());
      // With no queued answer the dialog returns 2, which the handler treats as a refusal, so a
      // test that forgets an answer cannot start an endless redo.
      return Next(errorAnswers, 2);
    };
    prompts.Confirm = [this](const std::string& text) {
      shown.push_back("confirm: " + text);
      // Thrown after the question is recorded and before an answer is taken, as when the question
      // itself breaks off.
      if (abortConfirm) throw EAbort();
      return Next(confirmAnswers, false);
    };
    prompts.ShowWarning = [this](const std::string& text) { shown.push_back("warning: " + text); };
    prompts.ShowInformation = [this](const std::string& text) {
      shown.push_back("information: " + text);
    };
    prompts.CloseMainWindow = [this] { shown.push_back("close main window"); };
    return prompts;
  }

  // One list for every kind of prompt, so tests can also check the order between warnings, hints
  // and questions.
  std::vector<std::string> shown;
  std::deque<int> errorAnswers;
  std::deque<bool> confirmAnswers;
  bool abortConfirm = false;

 private:
  // Takes the oldest queued answer, or the fallback when none is left. The check for empty comes
  // first because front on an empty deque is undefined.
  template <typename T>
  static T Next(std::deque<T>& queue, T fallback) {
    if (queue.empty()) return fallback;
    T answer = queue.front();
    queue.pop_front();
    return answer;
  }
};

// The `ignore_exception` children of a task text as "id/param" texts.
std::vector<std::string> IgnoreElements(const std::string& taskText) {
  std::vector<std::string> found;
  for (XmlNode child : ChildElements(LoadXMLRoot(taskText))) {
    if (child.Name() != "ignore_exception") continue;
    // A missing id shows as "?" so that a badly written element fails the comparison instead of
    // looking empty.
    std::string text = child.GetAttribute("id").value_or("?");
    // The slash part appears only if the attribute exists. "300" and "300/ACC-1" thus tell an
    // entry for a code alone from an entry for one case.
    if (auto param = child.GetAttribute("param")) text += "/" + *param;
    found.push_back(text);
  }
  return found;
}

// Installs the handlers of program start and recording prompts for one
// test; puts an empty registry and the previous prompts back afterwards.
class HandlersTest : public JobsFixture {
 protected:
  void SetUp() override {
    JobsFixture::SetUp();
    // Clearing comes first because registering a code twice throws, and the standard handlers may
    // still be there from elsewhere.
    TNServerErrorHandlers::Clear();
    TNServerErrorHandlers::RegisterStandardHandlers();
    FPreviousPrompts = SetServerErrorPrompts(prompts.Make());
  }
  void TearDown() override {
    SetServerErrorPrompts(FPreviousPrompts);
    // The handlers and the provider may capture locals of a test or the fixture itself, so none
    // may remain for the next test.
    TNServerErrorHandlers::Clear();
    SetGlobalNServerSessionProvider(nullptr);
    JobsFixture::TearDown();
  }

  // Takes the session as a parameter, so a test can choose the plain fake or the one whose
  // activity it controls.
  INServerTaskPtr NewTask(INServerSession* server) {
    return GetNServerTaskIntf(server, kProcTypeProcedure, "accounts", "close");
  }
  // Builds a job directly, with T as its task document, for tests that call the handlers
  // themselves and then inspect that document.
  std::shared_ptr<TNServerJob> NewJob(INServerSession* server) {
    return TNServerJob::Create(server, NewXMLRoot("T"), kJobFlagStartOnCaller);
  }

  RecordingPrompts prompts;
  std::shared_ptr<ReconnectSession> reconnectSession = std::make_shared<ReconnectSession>();

 private:
  ServerErrorPrompts FPreviousPrompts;
};

// ---- Registry ----

TEST_F(HandlersTest, SecondHandlerForACodeIsRefused) {
  try {
    // Code 8 is already taken by the standard handlers, as is E_ABORT below. A null handler is
    // refused for a taken code too, yet accepted for the free code 9.
    TNServerErrorHandlers::RegisterHandler(8, [](auto&, auto&, bool&) {});
    FAIL() << "must refuse";
  } catch (const Exception& error) {
    EXPECT_EQ(error.Message(), "Duplicates not allowed");
  }
  EXPECT_THROW(TNServerErrorHandlers::RegisterHandler(E_ABORT, nullptr), Exception);
  EXPECT_THROW(TNServerErrorHandlers::RegisterStandardHandlers(), Exception);
  EXPECT_NO_THROW(TNServerErrorHandlers::RegisterHandler(9, nullptr));
}

TEST_F(HandlersTest, CodeHandlerRunsFirstAndTheDefaultOnlyForUnhandledErrors) {
  // Removes the standard handlers so that only the recording ones below can run.
  TNServerErrorHandlers::Clear();
  std::vector<std::string> calls;
  TNServerErrorHandlers::RegisterHandler(
      -7, [&](const INServerJobPtr&, const INServerErrorPtr& error, bool& redo) {
        // The suffix would show if a handler were given redo as true. No expected entry has it,
        // which proves Handle resets the flag before the first handler runs.
        calls.push_back("code " + std::to_string(error->GetCode()) + (redo ? " redo" : ""));
        // Only the message "handled" marks the error as done. With "left" the code handler runs
        // but leaves the error open, so the default handler runs next and sets redo.
        error->SetHandled(error->GetMessage() == "handled");
      });
  TNServerErrorHandlers::SetDefaultHandler(
      [&](const INServerJobPtr&, const INServerErrorPtr& error, bool& redo) {
        calls.push_back("default " + std::to_string(error->GetCode()));
        redo = true;
      });
  struct Case {
    int32_t code;
    std::string message;
    std::vector<std::string> calls;
    bool redo;
  };
  const Case cases[] = {
      {-7, "handled", {"code -7"}, false},
      {-7, "left", {"code -7", "default -7"}, true},
      {5, "other", {"default 5"}, true},
  };
  // Code 5 has no handler of its own and goes straight to the default one.
  for (const auto& c : cases) {
    calls.clear();
    bool redo = true;  // Handle starts with false
    TNServerErrorHandlers::Handle(nullptr, TNServerErrorIntf::Create("ORV-", "", c.message, c.code),
                                  redo);
    EXPECT_EQ(calls, c.calls) << c.message;
    EXPECT_EQ(redo, c.redo) << c.message;
  }
  // The code is widened with its sign: -7 is not 4294967289.
  TNServerErrorHandlers::RegisterHandler(
      int64_t{4294967289}, [&](auto&, auto&, bool&) { calls.push_back("widened wrongly"); });
  calls.clear();
  bool redo = false;
  TNServerErrorHandlers::Handle(nullptr, TNServerErrorIntf::Create("ORV-", "", "handled", -7),
                                redo);
  EXPECT_EQ(calls, std::vector<std::string>{"code -7"});
}

TEST_F(HandlersTest, UnknownCodeThatIsNotIgnorableStaysUnhandled) {
  auto job = NewJob(session.get());
  INServerErrorPtr error = TNServerErrorIntf::Create("ORV-", "ORV-0077", "m", 77);
  // Starts as true, so the check for false proves that Handle resets it even when no handler deals
  // with the error.
  bool redo = true;
  TNServerErrorHandlers::Handle(job, error, redo);
  EXPECT_FALSE(redo);
  EXPECT_FALSE(error->GetHandled());
  EXPECT_TRUE(prompts.shown.empty());
}

// ---- Ignorable-error handler ----

TEST_F(HandlersTest, IgnorableErrorAnswersTable) {
  struct Case {
    int answer;
    bool redo;
    std::vector<std::string> written;
  };
  // Answer 6 writes each listed case with its code and parameter, while 14 writes the codes alone.
  // Both go into the job's task document and ask for a redo, so the next run carries them. Any
  // other answer writes nothing and asks for none.
  const Case cases[] = {
      {6, true, {"300/ACC-1", "301/ACC-2"}},  // "Да"
      {14, true, {"300", "301"}},             // "Да для всех"
      {2, false, {}},                         // "Нет"
      {1, false, {}},                         // any other way out refuses too
  };
  for (const auto& c : cases) {
    prompts.shown.clear();
    prompts.errorAnswers = {c.answer};
    auto job = NewJob(session.get());
    INServerErrorPtr error;
    ASSERT_TRUE(ParseServerResult(kIgnorableAnswer, error));
    // Starts as the opposite of the expected value, so an untouched flag cannot pass.
    bool redo = !c.redo;
    TNServerErrorHandlers::Handle(job, error, redo);
    EXPECT_EQ(redo, c.redo) << c.answer;
    // A refusal counts as handled as well: the user has seen the error, so it must not be raised a
    // second time.
    EXPECT_TRUE(error->GetHandled()) << c.answer;
    EXPECT_EQ(IgnoreElements(job->GetTaskDoc().Xml()), c.written) << c.answer;
    EXPECT_EQ(prompts.shown, std::vector<std::string>{"error dialog: Счёт закрыт"});
  }
}

TEST_F(HandlersTest, NotIgnorableErrorShowsNoDialog) {
  auto job = NewJob(session.get());
  INServerErrorPtr error;
  ASSERT_TRUE(ParseServerResult("error:<ERROR code=\"300\"/>", error));
  bool redo = false;
  // Called directly, without the registry, to show that the handler itself leaves an error without
  // ignore cases alone.
  TNServerErrorHandlers::IgnorableErrorHandler(job, error, redo);
  EXPECT_FALSE(error->GetHandled());
  EXPECT_TRUE(prompts.shown.empty());
}

TEST_F(HandlersTest, YesRunsTheTaskAgainWithTheIgnoredCases) {
  session->AnswerProcessJob(kIgnorableAnswer);
  session->AnswerProcessJob("<DONE/>");
  prompts.errorAnswers = {6};
  EXPECT_EQ(NewTask(session.get())->ExecText(), "<DONE/>");
  const auto calls = session->Calls("ProcessJob");
  // The first text has no ignore elements and the second has both. The handler changed the
  // document between the runs, and the redo sent that changed document.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(IgnoreElements(calls[0].text).empty());
  EXPECT_EQ(IgnoreElements(calls[1].text), (std::vector<std::string>{"300/ACC-1", "301/ACC-2"}));
}

TEST_F(HandlersTest, NoEndsTheTaskInTheSilentAbort) {
  session->AnswerProcessJob(kIgnorableAnswer);
  prompts.errorAnswers = {2};
  // The refused error is handled but not redone, which ExecText turns into EAbort: the caller's
  // work stops without another message.
  EXPECT_THROW(NewTask(session.get())->ExecText(), EAbort);
  EXPECT_EQ(session->Calls("ProcessJob").size(), 1u);
  EXPECT_EQ(prompts.shown, std::vector<std::string>{"error dialog: Счёт закрыт"});
}

TEST_F(HandlersTest, WithoutPromptsAnIgnorableErrorIsRefused) {
  // Replaces the recording prompts with empty ones. TearDown still restores the right state,
  // because the earlier prompts were saved in SetUp.
  SetServerErrorPrompts(ServerErrorPrompts());
  session->AnswerProcessJob(kIgnorableAnswer);
  EXPECT_THROW(NewTask(session.get())->ExecText(), EAbort);
  EXPECT_EQ(session->Calls("ProcessJob").size(), 1u);
}

// ---- Close handler ----

TEST_F(HandlersTest, CodeEightClosesTheMainWindowAndAbortsSilently) {
  session->AnswerProcessJob("ORV-0008 сеанс завершён администратором");
  // The handler marks the error as handled after closing the window, so the caller sees the silent
  // abort and not the server's message.
  EXPECT_THROW(NewTask(session.get())->ExecText(), EAbort);
  EXPECT_EQ(prompts.shown, std::vector<std::string>{"close main window"});
  // The interactive lock was given back.
  EXPECT_TRUE(session->AcquireInteractive());
}

TEST_F(HandlersTest, CodeEightWhileAnotherPromptIsOpenIsRaised) {
  // Holding the interactive lock stands for a prompt that is already open. The close handler
  // cannot get it, leaves the error unhandled, and the error is raised with its code.
  ASSERT_TRUE(session->AcquireInteractive());
  session->AnswerProcessJob("ORV-0008 сеанс завершён");
  try {
    NewTask(session.get())->ExecText();
    FAIL() << "must raise";
  } catch (const ENError& error) {
    EXPECT_EQ(error.Code(), 8);
  }
  EXPECT_TRUE(prompts.shown.empty());
  // Gives back the lock that the test itself took.
  session->EnableInteractive();
}

// ---- Reconnect handler ----

TEST_F(HandlersTest, LostConnectionAnsweredYesRunsTheJobAgain) {
  // An exception thrown while sending is turned into an error with the same code, so a lost
  // connection reaches the handlers like any error the server reports.
  reconnectSession->AnswerProcessJob(
      [](const std::string&) -> std::string { throw ENError("нет связи", E_ABORT); });
  reconnectSession->AnswerProcessJob("<BACK/>");
  prompts.confirmAnswers = {true};
  // The given-up flag outlives a run. Clearing it first makes the check below speak for this run
  // alone.
  ClearServerConnectionGivenUp();
  EXPECT_EQ(NewTask(reconnectSession.get())->ExecText(), "<BACK/>");
  EXPECT_FALSE(ServerConnectionGivenUp());
  EXPECT_EQ(reconnectSession->Calls("ProcessJob").size(), 2u);
  EXPECT_EQ(prompts.shown, std::vector<std::string>{"confirm: " + kReconnectQuestion});
  // Taking the lock succeeds only if the handler released it after the question.
  EXPECT_TRUE(reconnectSession->AcquireInteractive());
}

TEST_F(HandlersTest, LostConnectionAnsweredNoAbortsSilently) {
  reconnectSession->AnswerProcessJob("ORV-0001 unused");
  reconnectSession->AnswerProcessJob(
      [](const std::string&) -> std::string { throw ENError("нет связи", E_ABORT); });
  // The same task object runs twice, once for each queued answer. The two runs differ only in
  // their code: 1 is raised as ENError, E_ABORT leads to the question.
  INServerTaskPtr task = NewTask(reconnectSession.get());
  // Code 1 has no handler and is not ignorable: raised as it is.
  EXPECT_THROW(task->ExecText(), ENError);
  prompts.confirmAnswers = {false};
  ClearServerConnectionGivenUp();
  EXPECT_THROW(task->ExecText(), EAbort);
  // The run that ends in the abort can tell it from the user's cancel.
  EXPECT_TRUE(ServerConnectionGivenUp());
  EXPECT_EQ(reconnectSession->Calls("ProcessJob").size(), 2u);
  EXPECT_EQ(prompts.shown, std::vector<std::string>{"confirm: " + kReconnectQuestion});
  EXPECT_TRUE(reconnectSession->AcquireInteractive());
}

TEST_F(HandlersTest, LostConnectionOfAnInactiveSessionIsRaised) {
  // With an inactive session no question is asked, and the caller gets the original error with its
  // code and text.
  reconnectSession->active = false;
  reconnectSession->AnswerProcessJob(
      [](const std::string&) -> std::string { throw ENError("нет связи", E_ABORT); });
  try {
    NewTask(reconnectSession.get())->ExecText();
    FAIL() << "must raise";
  } catch (const ENError& error) {
    EXPECT_TRUE(error.IsServerConnectionInvalid());
    EXPECT_EQ(error.Msg(), "нет связи");
  }
  EXPECT_TRUE(prompts.shown.empty());
}

TEST_F(HandlersTest, LostConnectionWhileAnotherPromptIsOpenAsksNothing) {
  // The lock is already held, so the reconnect handler must not put a second question on top. It
  // leaves both redo and the handled mark unset for the caller to decide.
  ASSERT_TRUE(reconnectSession->AcquireInteractive());
  auto job = NewJob(reconnectSession.get());
  INServerErrorPtr error = TNServerErrorIntf::Create("exception:", "", "нет связи", E_ABORT);
  bool redo = false;
  TNServerErrorHandlers::Handle(job, error, redo);
  EXPECT_FALSE(redo);
  EXPECT_FALSE(error->GetHandled());
  EXPECT_TRUE(prompts.shown.empty());
}

TEST_F(HandlersTest, FailingQuestionStillReleasesTheLock) {
  prompts.abortConfirm = true;
  auto job = NewJob(reconnectSession.get());
  INServerErrorPtr error = TNServerErrorIntf::Create("exception:", "", "нет связи", E_ABORT);
  bool redo = false;
  // The exception passes through Handle to the caller, yet the lock must be free afterwards;
  // otherwise each later question on this session would be suppressed.
  EXPECT_THROW(TNServerErrorHandlers::Handle(job, error, redo), EAbort);
  EXPECT_FALSE(redo);
  EXPECT_TRUE(reconnectSession->AcquireInteractive());
}

// ---- Result documents ----

TEST(MessageListTextTest, Numbering) {
  // A single message stands without a number; from two on they are numbered from 1. Each line ends
  // in a carriage return and line feed, and an empty message still takes up a number.
  EXPECT_EQ(MessageListText({}), "");
  EXPECT_EQ(MessageListText({"a"}), "a\r\n");
  EXPECT_EQ(MessageListText({"a", "b"}), "1. a\r\n2. b\r\n");
  EXPECT_EQ(MessageListText({"", "c", "d"}), "1. \r\n2. c\r\n3. d\r\n");
}

TEST(ParseResultDocumentTest, TaskAnswerMergesWarningsAndHintsOfEveryItem) {
  std::string warnings;
  std::string hints;
  // Under a TASK root each child is an item with its own warnings and hints. They are joined in
  // document order, the repeated w1 counts once, and the blocks themselves are removed from the
  // items.
  XmlNode document = ParseResultDocument(
      "<TASK><A><WARNINGS><W>w1</W><W>w1</W></WARNINGS></A><B><WARNINGS><W>w2</W></WARNINGS>"
      "<HINTS><H>h</H></HINTS></B></TASK>",
      warnings, hints);
  EXPECT_EQ(warnings, "1. w1\r\n2. w2\r\n");
  EXPECT_EQ(hints, "h\r\n");
  EXPECT_EQ(document.DocumentElement().Xml(), "<TASK><A/><B/></TASK>");
}

TEST(ParseResultDocumentTest, Table) {
  struct Case {
    std::string name;
    std::string text;
    std::string warnings;
    std::string hints;
    std::string root;  // the root element's XML afterwards
  };
  // For any other root, the blocks are searched only directly below it, so deeper ones stay as
  // data. Names match whatever their case. Loose text in a block is a message of its own, which is
  // why h1 and h2 are numbered separately, while text inside one message element is joined, so a
  // and b give "ab". Repeats are dropped across blocks as well.
  const Case cases[] = {
      {"single answer, names ignoring case",
       "<RESULT x=\"1\"><warnings><W>w</W></warnings><Hints>h1<H>h2</H></Hints><DATA/></RESULT>",
       "w\r\n", "1. h1\r\n2. h2\r\n", "<RESULT x=\"1\"><DATA/></RESULT>"},
      {"nothing to show", "<RESULT><DATA a=\"1\">v</DATA></RESULT>", "", "",
       "<RESULT><DATA a=\"1\">v</DATA></RESULT>"},
      {"two WARNINGS: both read, only the second removed",
       "<R><WARNINGS><W>a</W></WARNINGS><D/><WARNINGS><W>b</W><W>a</W></WARNINGS></R>",
       "1. a\r\n2. b\r\n", "", "<R><WARNINGS><W>a</W></WARNINGS><D/></R>"},
      {"task root ignoring case, text between items",
       "<task>t<A><HINTS><H>x</H></HINTS></A>u<B><HINTS><H>x</H><H>y</H></HINTS></B></task>", "",
       "1. x\r\n2. y\r\n", "<task>t<A/>u<B/></task>"},
      {"task without items", "<TASK/>", "", "", "<TASK/>"},
      {"warnings deeper down are data", "<R><D><WARNINGS><W>w</W></WARNINGS></D></R>", "", "",
       "<R><D><WARNINGS><W>w</W></WARNINGS></D></R>"},
      {"warning text is the text content", "<R><WARNINGS><W>a<B>b</B></W></WARNINGS></R>", "ab\r\n",
       "", "<R/>"},
  };
  for (const auto& c : cases) {
    // Both outputs start with a leftover text, so rows without messages prove that they are
    // emptied and not just left alone.
    std::string warnings = "old";
    std::string hints = "old";
    XmlNode document = ParseResultDocument(c.text, warnings, hints);
    EXPECT_EQ(warnings, c.warnings) << c.name;
    EXPECT_EQ(hints, c.hints) << c.name;
    EXPECT_EQ(document.DocumentElement().Xml(), c.root) << c.name;
  }
}

TEST(ParseResultDocumentTest, EmptyAnswerGivesAnEmptyDocument) {
  std::string warnings = "old";
  std::string hints = "old";
  XmlNode document = ParseResultDocument("", warnings, hints);
  // An empty answer is not an error: the document exists but has no root element, so callers must
  // check the root before using it.
  EXPECT_FALSE(document.IsNull());
  EXPECT_TRUE(document.DocumentElement().IsNull());
  EXPECT_EQ(warnings, "");
  EXPECT_EQ(hints, "");
}

TEST(ParseResultDocumentTest, AnswerThatIsNoXmlFails) {
  // Plain text, an unclosed element and a lone comment without any root element are all refused,
  // unlike the empty text above.
  for (const std::string text : {"not xml", "<A>", "<!-- only -->"}) {
    std::string warnings;
    std::string hints;
    try {
      ParseResultDocument(text, warnings, hints);
      FAIL() << text;
    } catch (const Exception& error) {
      EXPECT_EQ(error.Message().rfind("Error loading XML", 0), 0u) << error.Message();
    }
  }
}

TEST_F(HandlersTest, LoadResultDocumentShowsWarningsThenHints) {
  XmlNode document = LoadResultDocument(
      "<R><HINTS><H>подсказка</H></HINTS><WARNINGS><W>в1</W><W>в2</W></WARNINGS></R>");
  // Warnings are shown before hints even though the answer lists the hints first.
  EXPECT_EQ(prompts.shown, (std::vector<std::string>{"warning: 1. в1\r\n2. в2\r\n",
                                                     "information: подсказка\r\n"}));
  EXPECT_EQ(document.DocumentElement().Xml(), "<R/>");
}

TEST_F(HandlersTest, LoadResultDocumentShowsOnlyWhatThereIs) {
  LoadResultDocument("<R><HINTS><H>h</H></HINTS></R>");
  EXPECT_EQ(prompts.shown, std::vector<std::string>{"information: h\r\n"});
  prompts.shown.clear();
  LoadResultDocument("<R><WARNINGS><W>w</W></WARNINGS></R>");
  EXPECT_EQ(prompts.shown, std::vector<std::string>{"warning: w\r\n"});
  prompts.shown.clear();
  // An empty answer and an answer without messages both pass without a prompt.
  LoadResultDocument("");
  LoadResultDocument("<R><D/></R>");
  EXPECT_TRUE(prompts.shown.empty());
}

TEST_F(HandlersTest, ResultXMLTextReturnsAPlainAnswerUnchanged) {
  // The result is parsed again before comparing, so the check covers the document and not how the
  // XML declaration is written. The CDATA section must come through with its backslashes intact.
  EXPECT_EQ(LoadXMLRoot(ResultXMLText("<?xml version=\"1.0\"?>\n<UPDATER kind=\"3\"><SHARE>"
                                      "<![CDATA[\\\\srv\\share]]></SHARE></UPDATER>"))
                .Xml(),
            "<UPDATER kind=\"3\"><SHARE><![CDATA[\\\\srv\\share]]></SHARE></UPDATER>");
  EXPECT_EQ(ResultXMLText("<A><WARNINGS><W>w</W></WARNINGS><B/></A>").find("WARNINGS"),
            std::string::npos);
  EXPECT_EQ(ResultXMLText(""), "");
  // Exactly one entry also shows that neither the plain answer nor the empty one caused a prompt.
  EXPECT_TRUE(prompts.shown.size() == 1u && prompts.shown[0] == "warning: w\r\n");
  EXPECT_THROW(ResultXMLText("broken"), Exception);
}

// ---- ExecXMLTask ----

TEST_F(HandlersTest, ExecXMLTaskRunsTheTaskOnTheProcessSession) {
  // ExecXMLTask takes no session argument, so it depends on this provider. The lambda captures the
  // fixture and is removed in TearDown.
  SetGlobalNServerSessionProvider([this] { return session.get(); });
  session->AnswerProcessJob("<ANSWER n=\"1\"/>");
  EXPECT_EQ(ExecXMLTask("<CLIENTUPDATE action=\"compare_files\"><FILES/></CLIENTUPDATE>"),
            "<ANSWER n=\"1\"/>");
  const auto calls = session->Calls("ProcessJob");
  ASSERT_EQ(calls.size(), 1u);
  XmlNode sent = LoadXMLRoot(calls[0].text);
  EXPECT_EQ(sent.Name(), "CLIENTUPDATE");
  EXPECT_EQ(sent.GetAttribute("action"), "compare_files");
  // The given text is parsed into a task and stamped before sending, so it does not go out exactly
  // as it was passed in.
  EXPECT_TRUE(sent.HasAttribute("TRUST_CODE"));
  EXPECT_FALSE(sent.HasAttribute("timeout"));  // a waiting run
}

TEST_F(HandlersTest, ExecXMLTaskFailures) {
  SetGlobalNServerSessionProvider([this] { return session.get(); });
  EXPECT_THROW(ExecXMLTask("no task"), Exception);
  // Text that cannot be parsed fails before anything is sent to the server.
  EXPECT_TRUE(session->Calls("ProcessJob").empty());
  session->AnswerProcessJob("ORV-0404 не найдено");
  try {
    ExecXMLTask("<CLIENTUPDATE/>");
    FAIL() << "must raise";
  } catch (const ENError& error) {
    EXPECT_EQ(error.Code(), 404);
  }
}

// ---- ErrorMessageOf ----

TEST(ErrorMessageOfTest, Table) {
  struct Case {
    std::string name;
    // Holding the errors as exception pointers lets one table carry different exception types
    // without slicing them.
    std::exception_ptr error;
    std::string text;
  };
  // For an ENError the text is its message part, so the markers and what follows them stay out.
  // With an empty message part the whole message is used, and the separate "info" text is not
  // added.
  const Case cases[] = {
      {"ENError with markers",
       std::make_exception_ptr(ENError("Ошибка<ALTERMSG>Подробно<EXINFO>p", -1)), "Ошибка"},
      {"ENError without a message part",
       std::make_exception_ptr(ENError("<ERROR/>", "", "info", 5)), "<ERROR/>"},
      {"Exception", std::make_exception_ptr(Exception("сбой")), "сбой"},
      {"std::exception", std::make_exception_ptr(std::runtime_error("std")), "std"},
  };
  for (const auto& c : cases) {
    try {
      std::rethrow_exception(c.error);
    } catch (const std::exception& e) {
      // The handler sees only std::exception, so ErrorMessageOf has to find out the real type
      // itself to return the message part of an ENError.
      EXPECT_EQ(ErrorMessageOf(e), c.text) << c.name;
    }
  }
}

}  // namespace
