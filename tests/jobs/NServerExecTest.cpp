/*
 * Runs server tasks against a fake session and checks the whole path of a task: building its
 * document, stamping it, sending it, then handling the answer at once or following a background
 * job. A scripted status window writes each step it is told into a shared record, which the tests
 * compare as an exact sequence. The fake session's gate holds a background job back until its
 * window is created, so that order is repeatable. The factory, the session provider and the
 * previous window settings are process-wide, so whoever replaces one puts it back or clears it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/XmlHelpers.h"
#include "jobs/NError.h"
#include "jobs/NServerExec.h"
#include "jobs/StatusFormIntf.h"
#include "tests/jobs/JobsTestSupport.h"

namespace {

// A status window for tests: records what it is told, in order, and answers
// ShowModal as the test says. "wait" serves the main thread until the work
// closes the window, as a window whose user presses nothing.
class ScriptedStatusForm : public IStatusForm {
 public:
  // The record and the main thread are held by reference and must outlive the form, because even
  // its destructor writes to the record. The answer is a copy, so changing modalAnswer later has
  // no effect on a window that already exists.
  ScriptedStatusForm(std::vector<std::string>& record, std::string modalAnswer,
                     TestMainThread& mainThread)
      : FRecord(record), FModalAnswer(std::move(modalAnswer)), FMainThread(mainThread) {}
  // The "destroyed" entry shows when the last owner lets go of the form. Tests expect it as the
  // final entry, so a leaked window fails them.
  ~ScriptedStatusForm() override { FRecord.push_back("destroyed"); }

  std::string GetCaption() override { return FCaption; }
  void SetCaption(const std::string& text) override { FCaption = text; }
  std::string GetInfo() override { return FInfo; }
  void SetInfo(const std::string& text) override {
    FInfo = text;
    FRecord.push_back("info " + text);
  }
  bool GetProgressMode() override { return FProgressMode; }
  // Records words instead of the value, true as "progress mode" and false as "marquee", so the
  // expected sequences stay readable.
  void SetProgressMode(bool mode) override {
    FProgressMode = mode;
    FRecord.push_back(mode ? "progress mode" : "marquee");
  }
  int GetMax() override { return FMax; }
  void SetMax(int value) override {
    FMax = value;
    FRecord.push_back("max " + std::to_string(value));
  }
  int GetPosition() override { return FPosition; }
  void SetPosition(int value) override {
    FPosition = value;
    FRecord.push_back("position " + std::to_string(value));
  }
  // "cancel" returns 2 and "hide" returns 1 at once, without serving the main thread, so the job
  // is still open when the caller goes on. Any other answer blocks until Close and then returns 8.
  int ShowModal() override {
    FRecord.push_back("show modal");
    if (FModalAnswer == "cancel") return 2;
    if (FModalAnswer == "hide") return 1;
    // Must be set before RunUntil, whose condition is already true while FModal is false; the wait
    // would otherwise end before any work was served.
    FModal = true;
    FMainThread.RunUntil([this] { return !FModal; });
    return 8;
  }
  void Show() override { FRecord.push_back("show"); }
  void Hide() override { FRecord.push_back("hide"); }
  // Runs from work served inside ShowModal; clearing the flag is what lets that wait return.
  void Close() override {
    FRecord.push_back("close");
    FModal = false;
  }
  // The two modal switches leave no entry, so the expected sequences say nothing about them.
  void setModal() override {}
  void unsetModal() override {}

  // Sets the mode without an entry, so preparing the form does not show up in the record before
  // the code under test touches it.
  void SetInitialProgressMode(bool mode) { FProgressMode = mode; }

 private:
  std::vector<std::string>& FRecord;
  std::string FModalAnswer;
  TestMainThread& FMainThread;
  std::string FCaption;
  std::string FInfo;
  bool FProgressMode = true;
  int FMax = 100;
  int FPosition = 0;
  bool FModal = false;
};

// Fixture for running tasks with a scripted window. Tests fill the session's answers and set
// modalAnswer or initialProgressMode before Exec, because the factory reads both at the moment it
// creates the window.
class NServerTaskTest : public JobsFixture {
 protected:
  void SetUp() override {
    JobsFixture::SetUp();
    // A background job cannot finish before Exec has made its window, as
    // with the real delays between status queries.
    session->CloseGate();
    // The lambda captures this fixture, so it must not stay installed after the test; the previous
    // factory is kept for TearDown.
    FPreviousFactory = SetStatusFormFactory([this](int flags) {
      formRecord.push_back("create " + std::to_string(flags));
      // Creating the window is what releases the job. A job run with flags that ask for no window
      // would therefore stay held if its gate were closed.
      gated->OpenGate();
      auto form = std::make_shared<ScriptedStatusForm>(formRecord, modalAnswer, *mainThread);
      form->SetInitialProgressMode(initialProgressMode);
      return form;
    });
  }
  void TearDown() override {
    SetStatusFormFactory(FPreviousFactory);
    JobsFixture::TearDown();
  }

  // The task gets a plain pointer to the fixture's session. The defaults give the CLIENTUPDATE
  // document whose trust code is checked below.
  INServerTaskPtr NewTask(const std::string& name = "clientupdate",
                          const std::string& action = "get_resource_description") {
    return GetNServerTaskIntf(session.get(), kProcTypeProcedure, name, action);
  }

  // One record for all windows of a test, so a second window would show up as a second "create"
  // entry.
  std::vector<std::string> formRecord;
  // The session whose gate the factory opens. It is initialised while the fixture is constructed,
  // so session must already be set by then and not first in SetUp. A test that runs on another
  // session has to point it there.
  FakeSession* gated = session.get();
  std::string modalAnswer = "wait";
  bool initialProgressMode = true;

 private:
  TStatusFormFactory FPreviousFactory;
};

// ---- Task documents ----

TEST(TaskDocumentTest, ProcedureAndReferenceDocuments) {
  struct Case {
    int procType;
    std::string name;
    std::string action;
    std::string xml;
  };
  // Kind 1 makes the name the root element in upper case, so SessionProvider becomes
  // SESSIONPROVIDER. Kind 2 keeps the case and puts the name into ref_name of a REFERENCE element.
  // An empty action writes no attribute.
  const Case cases[] = {
      {1, "clientupdate", "get_resource_description",
       "<CLIENTUPDATE action=\"get_resource_description\"/>"},
      {1, "SessionProvider", "", "<SESSIONPROVIDER/>"},
      {2, "ACCOUNTS", "", "<REFERENCE ref_name=\"ACCOUNTS\"/>"},
      {2, "accounts", "list", "<REFERENCE ref_name=\"accounts\" action=\"list\"/>"},
  };
  FakeSession session;
  for (const Case& c : cases) {
    INServerTaskPtr task = GetNServerTaskIntf(&session, c.procType, c.name, c.action);
    EXPECT_EQ(task->GetXML(), c.xml);
    EXPECT_EQ(task->GetServer(), &session);
  }
}

TEST(TaskDocumentTest, UnknownProcedureKindFails) {
  FakeSession session;
  // 0 and 3 are the direct neighbours of the accepted kinds 1 and 2.
  for (int procType : {0, 3, -1}) {
    try {
      GetNServerTaskIntf(&session, procType, "X", "");
      FAIL() << procType;
    } catch (const ENError& error) {
      EXPECT_EQ(error.Message(), "GetNServerTaskIntf: Invalid ProcType!");
    }
  }
}

TEST(TaskDocumentTest, TrustCodeDigestsNameAndIdentityAttributes) {
  struct Case {
    std::string xml;
    std::string digestOf;  // documented for the reader: the text that is digested
    std::string trustCode;
  };
  // The digested text is the element name followed by the values, without attribute names, of
  // action, ID, VERSION, DOCUMENT_ID, DOCUMENTCLASS_ID and ref_name. In the third row these are T,
  // a, 1, 2, 3, 4 and r, joined to "Ta1234r". Missing attributes add nothing.
  const Case cases[] = {
      {"<X/>", "X", "02129bb861061d1a052c592e2dc6b383"},
      {"<X ID=\"5\"/>", "X5", "4dc1b469e5c13f47868c5fc0aea6d538"},
      // Fixed order whatever the document order; other attributes do not count.
      {"<T ref_name=\"r\" DOCUMENTCLASS_ID=\"4\" DOCUMENT_ID=\"3\" VERSION=\"2\" ID=\"1\" "
       "action=\"a\" other=\"zzz\"/>",
       "Ta1234r", "c698439c6bc7f4f99ab2d4e1034a6237"},
      {"<CLIENTUPDATE action=\"get_resource_description\"/>",
       "CLIENTUPDATEget_resource_description", "2c660820e5df89e05b2de3e3fbf8630e"},
      // UTF-8 bytes of Cyrillic text.
      {"<ЗАДАЧА action=\"действие\"/>", "ЗАДАЧАдействие", "90c13d74fda74e818ead2ae9847a879a"},
  };
  for (const Case& c : cases) {
    XmlNode doc = LoadXMLRoot(c.xml);
    EXPECT_EQ(CalcTrustCode(doc), c.trustCode) << c.digestOf;
    SetTrustCode(doc);
    EXPECT_EQ(doc.GetAttribute("TRUST_CODE"), c.trustCode);
    // A second stamp replaces the first rather than adding to it.
    SetTrustCode(doc);
    // The TRUST_CODE attribute is not part of the digested text, so a stamped document still gives
    // the same code.
    EXPECT_EQ(CalcTrustCode(doc), c.trustCode);
  }
}

TEST(TaskDocumentTest, AttributesAndValues) {
  FakeSession session;
  INServerTaskPtr task = GetNServerTaskIntf(&session, 1, "p", "a");
  // An attribute or value that was not set reads as null, which callers can tell apart from an
  // empty text.
  EXPECT_TRUE(task->GetAttribute("LOGIN").IsNull());
  task->SetAttribute("LOGIN", Variant("nobody"));
  task->SetAttribute("BUDGET_ID", Variant(int64_t{12}));
  EXPECT_EQ(task->GetAttribute("LOGIN").ToString(), "nobody");
  EXPECT_TRUE(task->GetValue("TEXT").IsNull());
  // Text containing markup characters is stored as a CDATA section, as GetXML shows below, and so
  // reads back unchanged.
  task->SetValue("TEXT", Variant("a <b> & c"));
  EXPECT_EQ(task->GetValue("TEXT").ToString(), "a <b> & c");
  EXPECT_EQ(task->GetXML(),
            "<P action=\"a\" LOGIN=\"nobody\" BUDGET_ID=\"12\"><TEXT><![CDATA[a <b> & c]]>"
            "</TEXT></P>");
  EXPECT_EQ(task->GetDoc().Name(), "P");
}

TEST(TaskDocumentTest, ProcessWideSessionComesFromTheRegisteredProvider) {
  FakeSession session;
  SetGlobalNServerSessionProvider([&]() -> INServerSession* { return &session; });
  EXPECT_EQ(GetNServerTaskIntf(1, "a", "b")->GetServer(), &session);
  EXPECT_EQ(GetNServerTaskIntf(LoadXMLRoot("<Q/>"))->GetServer(), &session);
  // The provider refers to a local session, so it has to be removed before this test returns.
  SetGlobalNServerSessionProvider(nullptr);
  EXPECT_EQ(GlobalNServerSession(), nullptr);
  // Without a session provider the short form throws instead of returning a task that has no
  // server.
  EXPECT_THROW(GetNServerTaskIntf(1, "a", "b"), Exception);
}

// ---- Execution ----

TEST_F(NServerTaskTest, ExecTextSendsTheStampedDocumentAndReturnsTheAnswer) {
  session->AnswerProcessJob("<RESOURCES/>");
  INServerTaskPtr task = NewTask();
  EXPECT_EQ(task->ExecText(), "<RESOURCES/>");
  const auto sent = session->Calls("ProcessJob");
  ASSERT_EQ(sent.size(), 1u);
  // The trust code is the one listed in the digest table for the bare document: zip_result is not
  // among the digested attributes, so its presence does not change the code.
  EXPECT_EQ(sent[0].text,
            "<CLIENTUPDATE action=\"get_resource_description\" "
            "TRUST_CODE=\"2c660820e5df89e05b2de3e3fbf8630e\" zip_result=\"1\"/>");
  // A waiting execution answered at once shows no status window.
  EXPECT_TRUE(formRecord.empty());
}

TEST_F(NServerTaskTest, ExecTextFormsAgree) {
  // One queued answer serves all three calls below, so this test relies on the fake session
  // repeating it.
  session->AnswerProcessJob("<A/>");
  INServerTaskPtr task = NewTask();
  std::string out;
  task->ExecText(out);
  EXPECT_EQ(out, "<A/>");
  // Cleared so that the text left by the first form cannot satisfy the next check.
  out.clear();
  task->ExecText(true, kExecDefaultFlags, out);
  EXPECT_EQ(out, "<A/>");
  EXPECT_EQ(task->ExecText(true, 0), "<A/>");
}

TEST_F(NServerTaskTest, ServerErrorAnswerRaisesENError) {
  session->AnswerProcessJob("ORV-1234 что-то пошло не так");
  INServerTaskPtr task = NewTask();
  try {
    task->ExecText();
    FAIL() << "ExecText must raise";
  } catch (const ENError& error) {
    // A prefix test: rfind with position 0 can match only at the start. Just the opening sentence
    // is fixed, not the details that follow it.
    EXPECT_EQ(error.Msg().rfind("Произошла серверная ошибка", 0), 0u) << error.Msg();
    // The digits after the ORV- prefix become the code.
    EXPECT_EQ(error.Code(), 1234);
  }
}

TEST_F(NServerTaskTest, CallbackSeesTheErrorAndCanAskForARedo) {
  session->AnswerProcessJob("error:<ERROR code=\"5\"><MESSAGE><![CDATA[m]]></MESSAGE></ERROR>");
  session->AnswerProcessJob("<fine/>");
  INServerTaskPtr task = NewTask();
  std::vector<std::string> seen;
  task->Exec(true, [&](const INServerJobPtr& job, const INServerErrorPtr& error, bool& redo) {
    seen.push_back(error ? "error" : job->GetResultData());
    // Assigned on both passes: true after the error, which sends the task again, and false after
    // the good answer, which ends the loop.
    redo = error != nullptr;
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"error", "<fine/>"}));
  EXPECT_EQ(session->Calls("ProcessJob").size(), 2u);
}

TEST_F(NServerTaskTest, ExecDataPassesTheTextAndTheError) {
  session->AnswerProcessJob("<DATA/>");
  INServerTaskPtr task = NewTask();
  std::string data;
  // Starts as true so that the check for false also proves the callback ran.
  bool hadError = true;
  INServerJobPtr job;
  task->ExecData(
      true,
      [&](const std::string& text, const INServerErrorPtr& error) {
        data = text;
        hadError = error != nullptr;
      },
      job);
  EXPECT_EQ(data, "<DATA/>");
  EXPECT_FALSE(hadError);
  ASSERT_NE(job, nullptr);
  EXPECT_FALSE(job->IsRunning());
  // The form without a job to return, and an empty callback, run as well.
  task->ExecData(true, nullptr);
  EXPECT_EQ(session->Calls("ProcessJob").size(), 2u);
}

TEST_F(NServerTaskTest, ExecXMLReturnsTheRootOfTheAnswer) {
  session->AnswerProcessJob("<?xml version=\"1.0\"?><ROOT a=\"1\"><C/></ROOT>");
  XmlNode root = NewTask()->ExecXML();
  EXPECT_EQ(root.Name(), "ROOT");
  EXPECT_EQ(root.GetAttribute("a"), "1");

  session->AnswerProcessJob("plain text");
  // An answer that is not XML raises an exception; callers do not get a null node to test for.
  EXPECT_THROW(NewTask()->ExecXML(), Exception);
}

TEST_F(NServerTaskTest, BackgroundJobShowsAModalStatusWindowUntilItsResultIsHandled) {
  // This answer form starts the background path: the job has number 42, its progress is queried,
  // and the result is fetched separately. The script reports step 1 of 3, then 3 of 3, then gives
  // the result.
  session->AnswerProcessJob("job started:42");
  session->AnswerStatus(1, 3, "Сравнение файлов");
  session->AnswerStatus(3, 3, "Готово");
  session->AnswerFetch("<DONE/>");
  INServerTaskPtr task = NewTask();
  std::string result;
  INServerJobPtr job =
      task->Exec(false, [&](const INServerJobPtr& finished, const INServerErrorPtr&, bool&) {
        result = finished->GetResultData();
      });
  EXPECT_EQ(result, "<DONE/>");
  EXPECT_FALSE(job->IsRunning());
  // Window flags 3 mean both buttons. Each report writes the info text first, then mode, maximum
  // and position. The window is hidden before the result is handled and closed after it, which
  // ends the modal wait, so Exec returns with the callback already done.
  EXPECT_EQ(formRecord, (std::vector<std::string>{"create 3", "show modal", "info Сравнение файлов",
                                                  "progress mode", "max 3", "position 1",
                                                  "info Готово", "progress mode", "max 3",
                                                  "position 3", "hide", "close", "destroyed"}));
  EXPECT_TRUE(session->Calls("CancelJob").empty());
}

TEST_F(NServerTaskTest, StatusSwitchesAMarqueeToProgressOnlyForMoreThanOneStep) {
  // Starting as a marquee makes the switch visible. The report 0 of 1 changes only the text. The
  // report 1 of 2 turns progress mode on, and only then are maximum and position written.
  initialProgressMode = false;
  session->AnswerProcessJob("job started:1");
  session->AnswerStatus(0, 1, "один шаг");
  session->AnswerStatus(1, 2, "два шага");
  session->AnswerStatus(2, 2, "");
  INServerTaskPtr task = NewTask();
  task->Exec(false, nullptr);
  EXPECT_EQ(formRecord, (std::vector<std::string>{"create 3", "show modal", "info один шаг",
                                                  "info два шага", "progress mode", "max 2",
                                                  "position 1", "info ", "progress mode", "max 2",
                                                  "position 2", "hide", "close", "destroyed"}));
}

TEST_F(NServerTaskTest, CancelButtonCancelsTheJobAndTheWindowIsNotShownAgain) {
  modalAnswer = "cancel";
  session->AnswerProcessJob("job started:77");
  session->AnswerStatus(2, 2);
  session->AnswerFetch("<STOPPED/>");
  INServerTaskPtr task = NewTask();
  bool handled = false;
  task->Exec(false, [&](const INServerJobPtr&, const INServerErrorPtr&, bool&) { handled = true; });
  // Exec has returned by now, and the number sent with the cancel is the one from the "job
  // started" answer.
  const auto cancels = session->Calls("CancelJob");
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(cancels[0].jobID, 77);
  // The cancelled job still delivers its result. Waiting here also keeps the captured local alive
  // until the callback has used it.
  mainThread->RunUntil([&] { return handled; });
  EXPECT_EQ(formRecord, (std::vector<std::string>{"create 3", "show modal", "destroyed"}));
}

TEST_F(NServerTaskTest, HideButtonLetsTheJobGoOnWithoutAWindow) {
  modalAnswer = "hide";
  session->AnswerProcessJob("job started:78");
  session->AnswerStatus(0, 2);
  session->AnswerStatus(2, 2);
  session->AnswerFetch("<LATER/>");
  INServerTaskPtr task = NewTask();
  std::string result;
  INServerJobPtr job =
      task->Exec(false, [&](const INServerJobPtr& finished, const INServerErrorPtr&, bool&) {
        result = finished->GetResultData();
      });
  // With the window hidden, Exec returns before the job is over, so the test itself has to serve
  // the main thread until the callback has stored a result.
  mainThread->RunUntil([&] { return !result.empty(); });
  EXPECT_EQ(result, "<LATER/>");
  EXPECT_TRUE(session->Calls("CancelJob").empty());
  // Status reports after the hide reach no window.
  EXPECT_EQ(formRecord, (std::vector<std::string>{"create 3", "show modal", "destroyed"}));
}

TEST_F(NServerTaskTest, WindowFlagsFollowTheExecutionFlags) {
  struct Case {
    int flags;
    std::vector<std::string> record;
  };
  // Execution flag 0x40 gives window flag 1 and 0x80 gives window flag 2, so 0x10 with 0x40 is
  // recorded as "create 1". Both together would give the 3 seen in the tests with default flags.
  const Case cases[] = {
      {0x10 | 0x40, {"create 1", "show", "destroyed"}},  // not modal: shown and closed again
      {0x10 | 0x80, {"create 2", "show", "destroyed"}},
      {0x10, {"create 0", "show", "destroyed"}},
      {0x20 | 0x40 | 0x80, {}},  // no status window without 0x10
  };
  for (const Case& c : cases) {
    formRecord.clear();
    auto caseSession = std::make_shared<FakeSession>();
    // Only a window opens the gate, so it is closed only for rows that create one. The last row
    // has no window and its job would stay held for good.
    if ((c.flags & 0x10) != 0) caseSession->CloseGate();
    // The factory must open the gate of this row's session, not that of the fixture's session, or
    // the job would not move on.
    gated = caseSession.get();
    caseSession->AnswerProcessJob("job started:5");
    caseSession->AnswerStatus(1, 1);
    bool handled = false;
    INServerTaskPtr task = GetNServerTaskIntf(caseSession.get(), 1, "p", "");
    task->Exec(false, c.flags,
               [&](const INServerJobPtr&, const INServerErrorPtr&, bool&) { handled = true; });
    // The job uses this row's session and the callback writes to a local, so the row must not end
    // before the callback has run.
    mainThread->RunUntil([&] { return handled; });
    EXPECT_EQ(formRecord, c.record) << c.flags;
  }
}

TEST_F(NServerTaskTest, UnhandledErrorOfABackgroundJobIsRaisedOnTheMainThread) {
  session->AnswerProcessJob("job started:6");
  session->AnswerStatus(1, 1);
  session->AnswerFetch("ORV-0008 сеанс завершён");
  INServerTaskPtr task = NewTask();
  // With an empty callback nothing here marks the error as handled. It is raised inside work
  // served by the main thread, which collects it, and Exec itself returns normally.
  task->Exec(false, nullptr);
  // The modal window was closed by the result handling although it raised.
  ASSERT_EQ(mainThread->PostedErrors().size(), 1u);
  try {
    // The collected errors are exception pointers; throwing one again is the way to get at its
    // real type and code.
    std::rethrow_exception(mainThread->PostedErrors()[0]);
  } catch (const ENError& error) {
    EXPECT_EQ(error.Code(), 8);
  }
  EXPECT_EQ(formRecord, (std::vector<std::string>{"create 3", "show modal", "info ", "max 1",
                                                  "position 1", "hide", "close", "destroyed"}));
}

TEST_F(NServerTaskTest, RedoWhileTheWindowIsModalShowsItAgain) {
  session->AnswerProcessJob("job started:1");
  session->AnswerProcessJob("<second/>");
  session->AnswerStatus(1, 1);
  session->AnswerFetch("<first/>");
  INServerTaskPtr task = NewTask();
  std::vector<std::string> results;
  task->Exec(false, [&](const INServerJobPtr& job, const INServerErrorPtr&, bool& redo) {
    results.push_back(job->GetResultData());
    // The size is 1 after the first result, which asks for a redo, and 2 after the second, which
    // does not.
    redo = results.size() == 1;
  });
  // The second run was answered at once, so its result was handled while the
  // window (shown again after the redo) was still up; that handling closed it.
  EXPECT_EQ(results, (std::vector<std::string>{"<first/>", "<second/>"}));
  // "hide" comes before each handling of a result. The "show" between the two is the redo bringing
  // the same window back, so there is only one "create" and one "close".
  EXPECT_EQ(formRecord,
            (std::vector<std::string>{"create 3", "show modal", "info ", "max 1", "position 1",
                                      "hide", "show", "hide", "close", "destroyed"}));
}

}  // namespace

namespace {

using WindowlessStatusTest = JobsFixture;

TEST_F(WindowlessStatusTest, ModalWaitWithoutAUserInterfaceServesTheMainThread) {
  // Without a factory, the window is one that has no user interface but still has to hold Exec
  // back. The setting is process-wide, so the previous factory is put back at the end.
  const TStatusFormFactory previous = SetStatusFormFactory(nullptr);
  session->CloseGate();
  // Runs only once the modal wait serves the queue: the job cannot be over
  // before Exec has decided to show its window.
  mainThread->Post([this] { session->OpenGate(); });
  session->AnswerProcessJob("job started:12");
  session->AnswerStatus(0, 2, "идёт");
  session->AnswerStatus(2, 2, "готово");
  session->AnswerFetch("<WINDOWLESS/>");
  INServerTaskPtr task = GetNServerTaskIntf(session.get(), 1, "p", "");
  std::string result;
  INServerJobPtr job =
      task->Exec(false, [&](const INServerJobPtr& finished, const INServerErrorPtr&, bool&) {
        result = finished->GetResultData();
      });
  // Exec came back only after the result had been handled.
  EXPECT_EQ(result, "<WINDOWLESS/>");
  EXPECT_FALSE(job->IsRunning());
  SetStatusFormFactory(previous);
}

TEST(WindowlessStatusFormTest, KeepsWhatItIsTold) {
  const TStatusFormFactory previous = SetStatusFormFactory(nullptr);
  // The checks that follow fix the starting state: a default caption, no info text and progress
  // mode on. Later settings must read back as given.
  IStatusFormPtr form = NewStatusForm(kStatusFormCancelButton | kStatusFormBackgroundButton);
  EXPECT_EQ(form->GetCaption(), "Выполнение...");
  EXPECT_EQ(form->GetInfo(), "");
  EXPECT_TRUE(form->GetProgressMode());
  form->SetInfo("i");
  form->SetProgressMode(false);
  form->SetMax(7);
  form->SetPosition(3);
  EXPECT_EQ(form->GetInfo(), "i");
  EXPECT_FALSE(form->GetProgressMode());
  EXPECT_EQ(form->GetMax(), 7);
  EXPECT_EQ(form->GetPosition(), 3);
  form->Close();  // not modal: nothing to end
  SetStatusFormFactory(previous);
}

}  // namespace
