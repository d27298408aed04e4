/*
 * Drives server jobs against a scripted session and checks which calls reach it, on which thread,
 * and what text the result callback gets. For a job started on the caller, a direct reply is
 * handled inside Run. A "job started:N" reply leads to status queries and a fetch; unless the run
 * waits, these happen on a pool thread and the callback is queued for the main thread. The test's
 * own thread plays that main thread, so queued work stands still until the test serves it. Answers
 * are scripted before Run, and pauses are recorded instead of slept.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "common/XmlHelpers.h"
#include "jobs/NError.h"
#include "jobs/NServerExec.h"
#include "jobs/NServerJobs.h"
#include "jobs/ThreadPool.h"
#include "platform/InterruptSignal.h"
#include "tests/jobs/JobsTestSupport.h"

namespace {

// The result handling of a job as a test sees it.
struct ResultLog {
  // Needs no lock: the callback and the RunUntil condition that reads it both run on the test's
  // thread.
  int calls = 0;
  std::string lastResult;
  std::thread::id thread;
  // Redo requests to make, one per call, in order.
  std::vector<bool> redoAnswers;

  // The returned callback keeps this object's address, so the log must stay alive and in place
  // until the last result has been handled.
  TNServerJobResultProc Proc() {
    return [this](const INServerJobPtr& job, bool& redo) {
      EXPECT_FALSE(redo);  // a fresh flag on every call
      lastResult = job->GetResultData();
      thread = std::this_thread::get_id();
      // The index is the count before the increment: {true, false} asks for a redo on the first
      // call and none on the second. Calls past the end of the list leave the flag false.
      if (calls < static_cast<int>(redoAnswers.size())) redo = redoAnswers[calls];
      ++calls;
    };
  }
};

class NServerJobTest : public JobsFixture {
 protected:
  // The job is given a plain session pointer; the fixture's shared_ptr is what keeps the session
  // alive while the pool thread still uses it.
  std::shared_ptr<TNServerJob> NewJob(const std::string& taskText = "<TASKDOC action=\"go\"/>",
                                      int flags = kJobFlagStartOnCaller) {
    return TNServerJob::Create(session.get(), LoadXMLRoot(taskText), flags);
  }

  // Serves the main thread until the result callback has run `calls` times.
  void RunUntilResult(const ResultLog& log, int calls = 1) {
    // Tests for at least `calls`, not equality, because the queue is drained completely before the
    // condition is looked at and may deliver more than one result in one go.
    mainThread->RunUntil([&] { return log.calls >= calls; });
  }
};

// A reply that does not announce a started job takes the short route: no job number is kept (-1
// stands for none) and no status is queried.
TEST_F(NServerJobTest, ReplyWithoutJobNumberIsTheResultAtOnce) {
  session->AnswerProcessJob("<ANSWER v=\"1\"/>");
  auto job = NewJob();
  ResultLog log;
  job->Run(false, log.Proc());

  // The callback ran before Run returned, on the calling thread.
  EXPECT_EQ(log.calls, 1);
  EXPECT_EQ(log.thread, std::this_thread::get_id());
  EXPECT_EQ(log.lastResult, "<ANSWER v=\"1\"/>");
  EXPECT_FALSE(job->IsRunning());
  EXPECT_EQ(job->GetJobID(), -1);
  EXPECT_EQ(session->Calls("GetJobStatus").size(), 0u);
}

TEST_F(NServerJobTest, TaskDocumentIsStampedBeforeItIsSent) {
  session->AnswerProcessJob("<ok/>");
  auto job = NewJob("<TASKDOC action=\"go\" ID=\"5\"/>");
  job->Run(false, nullptr);
  XmlNode sent = LoadXMLRoot(session->Calls("ProcessJob").at(0).text);
  EXPECT_EQ(sent.GetAttribute("timeout"), "1000");
  EXPECT_EQ(sent.GetAttribute("zip_result"), "1");
  // The expected value is computed from the document as sent, with the other stamps and TRUST_CODE
  // itself already in it, so the check relies on CalcTrustCode giving the same value before and
  // after stamping.
  EXPECT_EQ(sent.GetAttribute("TRUST_CODE"), CalcTrustCode(sent));
}

TEST_F(NServerJobTest, TimeoutAndCompressionStampDependOnTheRun) {
  struct Case {
    std::string task;
    bool wait;
    bool serverCompression;
    // nullopt means that the attribute must be absent, which is different from present but empty.
    std::optional<std::string> timeout;
    std::string zipResult;
  };
  const Case cases[] = {
      {"<T/>", false, true, "1000", "1"},
      {"<T timeout=\"50\"/>", false, true, "50", "1"},  // the caller's value stays
      {"<T/>", true, true, std::nullopt, "1"},          // a waiting run adds none
      {"<T/>", false, false, "1000", "0"},
      {"<T zip_result=\"1\"/>", true, false, std::nullopt, "0"},  // replaced at every run
  };
  for (const Case& c : cases) {
    // A session per case keeps Calls("ProcessJob").at(0) pointing at this case's own call. It is
    // declared before the job, so it is destroyed after it.
    auto caseSession = std::make_shared<FakeSession>();
    caseSession->AnswerProcessJob("<ok/>");
    caseSession->SetServerCompression(c.serverCompression);
    auto job = TNServerJob::Create(caseSession.get(), LoadXMLRoot(c.task), kJobFlagStartOnCaller);
    job->Run(c.wait, nullptr);
    XmlNode sent = LoadXMLRoot(caseSession->Calls("ProcessJob").at(0).text);
    EXPECT_EQ(sent.GetAttribute("timeout"), c.timeout) << c.task;
    EXPECT_EQ(sent.GetAttribute("zip_result"), c.zipResult) << c.task;
  }
}

// Trace: the reply gives number 42, the first status is 0 of 3, one pause of 500 ms follows, the
// second status is 3 of 3 and the result is fetched. Two queries therefore go with one pause.
TEST_F(NServerJobTest, StartedJobIsPolledToCompletionWithOneSleep) {
  session->AnswerProcessJob("job started:42");
  session->AnswerStatus(0, 3, "Подготовка");
  session->AnswerStatus(3, 3, "Готово");
  session->AnswerFetch("<RESULT n=\"1\"/>");
  auto job = NewJob();
  ResultLog log;
  job->Run(false, log.Proc());

  // The result is handled on the main thread, not before it serves its queue.
  EXPECT_EQ(log.calls, 0);
  // The callback count can be checked as 0 just above because the pool thread can only queue the
  // callback; it runs here, when the queue is served.
  RunUntilResult(log);
  EXPECT_EQ(log.thread, mainThread->Thread());
  EXPECT_EQ(log.lastResult, "<RESULT n=\"1\"/>");
  EXPECT_FALSE(job->IsRunning());
  EXPECT_EQ(job->GetJobID(), -1);

  EXPECT_EQ(Sleeps(), std::vector<int64_t>{500});
  const auto statusCalls = session->Calls("GetJobStatus");
  ASSERT_EQ(statusCalls.size(), 2u);
  EXPECT_EQ(statusCalls[0].jobID, 42);
  EXPECT_NE(statusCalls[0].thread, mainThread->Thread());  // polled on a pool thread
  const auto fetchCalls = session->Calls("FetchJob");
  ASSERT_EQ(fetchCalls.size(), 1u);
  EXPECT_EQ(fetchCalls[0].jobID, 42);
  EXPECT_TRUE(mainThread->PostedErrors().empty());
}

// Nine incomplete answers (0 to 8 of 100) and a complete one make ten queries with nine pauses
// between them. The pause doubles from 500 to 16000; the next doubling would be 32000 and is held
// at 30000.
TEST_F(NServerJobTest, StatusQueriesBackOffThenRepeatEvery30Seconds) {
  session->AnswerProcessJob("job started:7");
  for (int i = 0; i < 9; ++i) session->AnswerStatus(i, 100);
  session->AnswerStatus(100, 100);
  auto job = NewJob();
  ResultLog log;
  job->Run(false, log.Proc());
  RunUntilResult(log);
  EXPECT_EQ(Sleeps(),
            (std::vector<int64_t>{500, 1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000}));
  EXPECT_EQ(session->Calls("GetJobStatus").size(), 10u);
}

// Checks the static delay function by itself, so no session or fixture is involved. The argument
// counts queries from 0.
TEST(NServerJobDelayTest, DelayTable) {
  const int64_t expected[] = {500, 1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000};
  for (int query = 0; query < 9; ++query) {
    EXPECT_EQ(TNServerJob::PollDelay(query), expected[query]) << query;
  }
  // Doubling 500 a thousand times does not fit into 64 bits, so the limit has to take effect
  // without the full power being computed.
  EXPECT_EQ(TNServerJob::PollDelay(1000), 30000);
}

TEST_F(NServerJobTest, EachStatusIsHandedToTheMainThreadWhileThePoolWaits) {
  session->AnswerProcessJob("job started:3");
  session->AnswerStatus(1, 4, "one");
  session->AnswerStatus(2, 4, "two");
  session->AnswerStatus(4, 4, "done");
  auto job = NewJob();
  std::vector<std::string> seen;
  std::vector<size_t> statusQueriesAtCallback;
  // Set before Run so that the first status is seen too. The lambda holds references to the local
  // vectors, which stay valid because the test serves the queue until the result has arrived.
  job->SetStatusProc([&](const TNServerJobStatus& status) {
    EXPECT_EQ(std::this_thread::get_id(), mainThread->Thread());
    seen.push_back(status.globalTaskName);
    // The pool thread is blocked in the hand-over: no further query yet.
    statusQueriesAtCallback.push_back(session->Calls("GetJobStatus").size());
  });
  ResultLog log;
  job->Run(false, log.Proc());
  RunUntilResult(log);
  EXPECT_EQ(seen, (std::vector<std::string>{"one", "two", "done"}));
  // The counts are exact only because the pool thread waits for the handler to return. If the
  // status were merely posted, polling could run ahead and the first count could already be 2 or
  // 3.
  EXPECT_EQ(statusQueriesAtCallback, (std::vector<size_t>{1, 2, 3}));
  // The last status completed the job: the fetch came after it.
  EXPECT_EQ(session->Calls("FetchJob").size(), 1u);
}

TEST_F(NServerJobTest, LostConnectionWhilePollingBecomesExceptionText) {
  session->AnswerProcessJob("job started:9");
  session->AnswerStatus([]() -> TNServerJobStatus {
    // Thrown on the pool thread out of GetJobStatus. The job has to catch it there and carry it to
    // the result callback as text.
    throw ENError("Нет соединения с сервером приложений.", E_ABORT);
  });
  auto job = NewJob();
  ResultLog log;
  job->Run(false, log.Proc());
  RunUntilResult(log);

  // rfind with position 0 tests for a prefix. The "exception:" prefix is 10 characters long, so
  // substr(10) below leaves the bare XML document.
  ASSERT_EQ(log.lastResult.rfind("exception:", 0), 0u) << log.lastResult;
  XmlNode error = LoadXMLRoot(log.lastResult.substr(10));
  EXPECT_EQ(error.Name(), "ERROR");
  // This is E_ABORT written as a signed 32-bit decimal number.
  EXPECT_EQ(error.GetAttribute("code"), "-2147467260");
  EXPECT_EQ(GetChildCData(error, "MESSAGE").ToString(), "Нет соединения с сервером приложений.");
  EXPECT_TRUE(session->Calls("FetchJob").empty());
  EXPECT_TRUE(mainThread->PostedErrors().empty());
}

// When the starting call itself throws, the error takes the same text form as a polling error, but
// the callback runs inside Run, as there is no background task to wait for.
TEST_F(NServerJobTest, FailingStartingCallBecomesResultTextWithoutBackgroundTask) {
  session->AnswerProcessJob([](const std::string&) -> std::string { throw ENError("отказ", 5); });
  auto job = NewJob();
  ResultLog log;
  job->Run(false, log.Proc());
  EXPECT_EQ(log.calls, 1);
  EXPECT_FALSE(job->IsRunning());
  ASSERT_EQ(log.lastResult.rfind("exception:", 0), 0u);
  EXPECT_EQ(LoadXMLRoot(log.lastResult.substr(10)).GetAttribute("code"), "5");
}

// The reply has the started prefix but no number after it. It must not be taken for a plain
// result, nor lead to polling with a made-up number.
TEST_F(NServerJobTest, JobStartedWithoutNumberIsAnError) {
  session->AnswerProcessJob("job started:abc");
  auto job = NewJob();
  ResultLog log;
  job->Run(false, log.Proc());
  EXPECT_EQ(log.calls, 1);
  EXPECT_FALSE(job->IsRunning());
  EXPECT_EQ(log.lastResult.rfind("exception:", 0), 0u) << log.lastResult;
  EXPECT_TRUE(session->Calls("GetJobStatus").empty());
}

// The connection check comes before anything is sent, and its failure leaves Run as an exception
// instead of becoming result text, so the callback is not called.
TEST_F(NServerJobTest, MissingConnectionRaisesToTheCaller) {
  session->SetInitialized(false);
  auto job = NewJob();
  ResultLog log;
  try {
    job->Run(true, log.Proc());
    FAIL() << "Run must fail";
  } catch (const Exception& error) {
    EXPECT_EQ(error.Message(), "Server connection is not initialized");
  }
  EXPECT_EQ(log.calls, 0);
  EXPECT_TRUE(session->Calls().empty());
}

TEST_F(NServerJobTest, RedoRunsTheSameDocumentOnceMoreWithoutNewStamps) {
  session->AnswerProcessJob("<first/>");
  session->AnswerProcessJob("<second/>");
  auto job = NewJob("<TASKDOC ID=\"1\"/>");
  ResultLog log;
  log.redoAnswers = {true, false};
  // The wrapped callback sets `redo` from the log's answers, so the outer lambda must call it
  // first and look at the flag afterwards.
  TNServerJobResultProc inner = log.Proc();
  job->Run(false, [&](const INServerJobPtr& finished, bool& redo) {
    inner(finished, redo);
    if (redo) {
      // A redo keeps the document as the callback leaves it: no stamp comes back.
      finished->GetTaskDoc().SetAttribute("ID", "2");
      // Both stamps were added by the first run. Removing them shows that a redo goes straight to
      // sending, without the stamping step.
      finished->GetTaskDoc().RemoveAttribute("zip_result");
      finished->GetTaskDoc().RemoveAttribute("timeout");
    }
  });
  EXPECT_EQ(log.calls, 2);
  EXPECT_EQ(log.lastResult, "<second/>");
  const auto sent = session->Calls("ProcessJob");
  ASSERT_EQ(sent.size(), 2u);
  XmlNode first = LoadXMLRoot(sent[0].text);
  XmlNode second = LoadXMLRoot(sent[1].text);
  EXPECT_EQ(second.GetAttribute("ID"), "2");
  // The ID went from 1 to 2 between the two calls, yet the old stamp is sent again: a callback
  // that changes the document must not count on TRUST_CODE being renewed.
  EXPECT_EQ(second.GetAttribute("TRUST_CODE"), first.GetAttribute("TRUST_CODE"));
  EXPECT_FALSE(second.HasAttribute("zip_result"));
  EXPECT_FALSE(second.HasAttribute("timeout"));
}

// The first run polls once (1 of 1) and fetches; its callback asks for a redo. The second starting
// call gets a direct reply, so the second result needs no polling.
TEST_F(NServerJobTest, RedoOfABackgroundRunStartsItAgainFromTheMainThread) {
  session->AnswerProcessJob("job started:11");
  session->AnswerProcessJob("<direct/>");
  session->AnswerStatus(1, 1);
  session->AnswerFetch("<polled/>");
  auto job = NewJob();
  ResultLog log;
  log.redoAnswers = {true, false};
  job->Run(false, log.Proc());
  RunUntilResult(log, 2);
  EXPECT_EQ(log.lastResult, "<direct/>");
  EXPECT_EQ(session->Calls("ProcessJob").size(), 2u);
}

TEST_F(NServerJobTest, WaitingRunPollsAndHandlesTheResultBeforeReturning) {
  session->AnswerProcessJob("job started:5");
  session->AnswerStatus(0, 2);
  session->AnswerStatus(2, 2);
  session->AnswerFetch("<waited/>");
  auto job = NewJob();
  ResultLog log;
  // With the wait flag set, polling, fetch and callback are all over when Run returns, and the
  // queue is not needed for any of it.
  job->Run(true, log.Proc());
  EXPECT_EQ(log.calls, 1);
  EXPECT_EQ(log.thread, std::this_thread::get_id());
  EXPECT_EQ(log.lastResult, "<waited/>");
  EXPECT_FALSE(job->IsRunning());
  // Nothing was queued for the main thread by a waiting run.
  mainThread->ProcessMessages();
  EXPECT_EQ(log.calls, 1);
}

TEST_F(NServerJobTest, WaitBlocksUntilTheBackgroundTaskHasFinished) {
  session->AnswerProcessJob("job started:8");
  session->AnswerStatus(0, 1);
  session->AnswerStatus(1, 1);
  session->AnswerFetch("<late/>");
  auto job = NewJob();
  ResultLog log;
  job->Run(false, log.Proc());
  // Wait covers the background work but not the callback: afterwards the result data is there
  // while the log still shows no call. Code that depends on the callback has to serve the queue as
  // well.
  job->Wait();
  EXPECT_FALSE(job->IsRunning());
  EXPECT_EQ(job->GetResultData(), "<late/>");
  // The result handling of a run that did not wait still goes through the queue.
  EXPECT_EQ(log.calls, 0);
  RunUntilResult(log);
  EXPECT_EQ(log.lastResult, "<late/>");
  job->Wait();  // nothing left to wait for
}

TEST_F(NServerJobTest, CancelTellsTheServerAndPollingGoesOn) {
  session->AnswerProcessJob("job started:21");
  // Atomic because the test thread sets it while the pool thread reads it in the status answer.
  std::atomic<bool> cancelled{false};
  // The job stays incomplete until the server has been told to cancel it.
  session->AnswerStatus([&] {
    TNServerJobStatus status;
    status.globalWorkAmount = 2;
    status.globalCompletionStatus = cancelled ? 2 : 0;
    return status;
  });
  session->AnswerFetch("<cancelled/>");
  auto job = NewJob();
  ResultLog log;
  job->Run(false, log.Proc());
  // The number is known as soon as Run returns because the starting call was made on this thread.
  EXPECT_EQ(job->GetJobID(), 21);
  job->Cancel();
  // Set after Cancel. If the job were allowed to complete first, Cancel could find no background
  // task and send nothing to the server.
  cancelled = true;
  RunUntilResult(log);
  const auto cancels = session->Calls("CancelJob");
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(cancels[0].jobID, 21);
  EXPECT_EQ(cancels[0].thread, mainThread->Thread());
  EXPECT_EQ(log.lastResult, "<cancelled/>");
  job->Cancel();  // no background task any more: nothing happens
  EXPECT_EQ(session->Calls("CancelJob").size(), 1u);
}

// Ctrl-C while the work listens for it ends the polling at the next pause, as it ends a
// request: no further status query, the run ends with an abort.
TEST_F(NServerJobTest, CtrlCEndsThePollingAtItsNextPause) {
  session->AnswerProcessJob("job started:24");
  session->AnswerStatus(0, 2);
  // The scope must exist before the signal is raised, since the default action of SIGINT ends the
  // process.
  platform::InterruptScope interrupts;
  std::raise(SIGINT);
  ASSERT_TRUE(platform::InterruptRequested());
  auto job = NewJob();
  ResultLog log;
  job->Run(false, log.Proc());
  RunUntilResult(log);
  // Cleared only after the result has arrived. The status answer stays at 0 of 2, so without the
  // interrupt the polling would have no reason to stop.
  platform::ClearInterrupt();
  EXPECT_EQ(session->Calls("GetJobStatus").size(), 1u);
  EXPECT_NE(log.lastResult.find("Operation aborted"), std::string::npos) << log.lastResult;
}

// A job the server still completes (and commits) well after the cancel: its
// result is handled as any other, not turned into an abort.
TEST_F(NServerJobTest, CancelledJobThatTheServerCompletesLaterGivesItsResult) {
  session->AnswerProcessJob("job started:23");
  std::atomic<int> queries{0};
  std::atomic<bool> cancelled{false};
  std::atomic<int> queriesAtCancel{0};
  session->AnswerStatus([&] {
    TNServerJobStatus status;
    status.globalWorkAmount = 2;
    ++queries;
    // Ten more queries (4 s of pauses) after the cancel before the job ends.
    status.globalCompletionStatus = cancelled && queries - queriesAtCancel > 10 ? 2 : 0;
    return status;
  });
  session->AnswerFetch("<committed/>");
  auto job = NewJob();
  ResultLog log;
  job->Run(false, log.Proc());
  // Stored before `cancelled` is set: a pool thread that sees the flag then also sees the right
  // count. In the other order it could subtract 0 and end the job too early.
  queriesAtCancel = queries.load();
  cancelled = true;
  job->Cancel();
  RunUntilResult(log);
  EXPECT_EQ(session->Calls("CancelJob").size(), 1u);
  EXPECT_EQ(session->Calls("FetchJob").size(), 1u);
  EXPECT_EQ(log.lastResult, "<committed/>");
}

// A server that never ends a job, not even after the cancel: the polling gives
// up on it after 30 s of pauses and the run ends with an abort as its result.
TEST_F(NServerJobTest, CancelEndsThePollingOfAJobThatNeverFinishes) {
  session->AnswerProcessJob("job started:22");
  session->AnswerStatus(0, 2);
  auto job = NewJob();
  ResultLog log;
  job->Run(false, log.Proc());
  job->Cancel();
  RunUntilResult(log);
  EXPECT_EQ(session->Calls("CancelJob").size(), 1u);
  EXPECT_TRUE(session->Calls("FetchJob").empty());
  EXPECT_NE(log.lastResult.find("Operation aborted"), std::string::npos) << log.lastResult;
  EXPECT_FALSE(job->IsRunning());
  const std::vector<int64_t> sleeps = Sleeps();
  ASSERT_FALSE(sleeps.empty());
  EXPECT_EQ(sleeps.back(), 400);  // short pauses once cancelled
  int64_t afterCancel = 0;
  // Walks back over the unbroken run of 400 ms pauses at the end. The back-off pauses before the
  // cancel start at 500, so the walk stops at them.
  for (auto it = sleeps.rbegin(); it != sleeps.rend() && *it == 400; ++it) afterCancel += *it;
  EXPECT_GE(afterCancel, 30000);
  // 30000 / 400 is 75 pauses. The bounds accept 75 to 77, which leaves room for a pause or two
  // around the moment of the cancel.
  EXPECT_LT(afterCancel, 30000 + 400 * 3);
}

// Without the start flag the starting call moves to the pool thread too, so even a direct reply
// reaches the callback through the main thread's queue.
TEST_F(NServerJobTest, JobWithoutFlagMakesTheStartingCallOnThePoolThread) {
  session->AnswerProcessJob("<pooled/>");
  auto job = NewJob("<TASKDOC/>", 0);
  EXPECT_EQ(job->Flags(), 0);
  ResultLog log;
  job->Run(false, log.Proc());
  RunUntilResult(log);
  const auto sent = session->Calls("ProcessJob");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].thread, mainThread->Thread());
  EXPECT_EQ(log.lastResult, "<pooled/>");
}

TEST_F(NServerJobTest, FailureThatIsNoErrorObjectIsRaisedAgainOnTheMainThread) {
  session->AnswerProcessJob("job started:4");
  // An int is not a std::exception, so no message can be read from it and no result text be made.
  session->AnswerStatus([]() -> TNServerJobStatus { throw 17; });
  auto job = NewJob();
  ResultLog log;
  job->Run(false, log.Proc());
  // Waits for the posted error instead of a result, because the callback is not called in this
  // case and RunUntilResult would time out.
  mainThread->RunUntil([&] { return !mainThread->PostedErrors().empty(); });
  EXPECT_EQ(log.calls, 0);
  try {
    std::rethrow_exception(mainThread->PostedErrors().at(0));
  } catch (int value) {
    EXPECT_EQ(value, 17);
  }
}

TEST_F(NServerJobTest, SetTaskDocReplacesTheDocument) {
  auto job = NewJob("<A/>");
  EXPECT_EQ(job->GetTaskDoc().Name(), "A");
  job->SetTaskDoc(LoadXMLRoot("<B/>"));
  EXPECT_EQ(job->GetTaskDoc().Name(), "B");
  EXPECT_EQ(job->GetServer(), session.get());
  job->SetResultData("text");
  EXPECT_EQ(job->GetResultData(), "text");
}

TEST_F(NServerJobTest, SessionExecJobMakesAJobThatStartsOnTheCaller) {
  session->AnswerProcessJob("<done/>");
  ResultLog log;
  // The run waits, so the callback has finished by the time ExecJob hands back the job.
  INServerJobPtr job = session->ExecJob(LoadXMLRoot("<T/>"), true, log.Proc());
  EXPECT_EQ(log.calls, 1);
  auto concrete = std::dynamic_pointer_cast<TNServerJob>(job);
  ASSERT_NE(concrete, nullptr);
  EXPECT_EQ(concrete->Flags(), kJobFlagStartOnCaller);
  EXPECT_EQ(session->Calls("ProcessJob").at(0).thread, std::this_thread::get_id());
}

}  // namespace
