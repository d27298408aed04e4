#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "jobs/MainThread.h"
#include "jobs/NServerJobs.h"
#include "jobs/NServerSession.h"
#include "jobs/StatusFormIntf.h"
#include "platform/Errors.h"

// A main thread for tests: the thread that made it. Posted and sent work
// waits in a queue until the test lets it run (ProcessMessages, RunUntil).
// Errors that escape posted work are kept for the test to look at.
class TestMainThread : public IMainThread {
 public:
  TestMainThread() : FThread(std::this_thread::get_id()) {}

  void Post(TWork work) override {
    {
      std::lock_guard lock(FLock);
      FQueue.push_back({std::move(work), nullptr});
    }
    FChanged.notify_all();
  }

  void Send(const TWork& work) override {
    if (std::this_thread::get_id() == FThread) {
      work();
      return;
    }
    auto state = std::make_shared<SendState>();
    {
      std::lock_guard lock(FLock);
      FQueue.push_back({work, state});
    }
    FChanged.notify_all();
    std::unique_lock lock(FLock);
    FChanged.wait(lock, [&] { return state->done; });
    if (state->error) std::rethrow_exception(state->error);
  }

  void ProcessMessages() override {
    while (true) {
      Item item;
      {
        std::lock_guard lock(FLock);
        if (FQueue.empty()) return;
        item = std::move(FQueue.front());
        FQueue.pop_front();
      }
      std::exception_ptr error;
      try {
        item.work();
      } catch (...) {
        error = std::current_exception();
      }
      if (item.sent) {
        std::lock_guard lock(FLock);
        item.sent->error = error;
        item.sent->done = true;
      } else if (error) {
        std::lock_guard lock(FLock);
        FPostedErrors.push_back(error);
      }
      FChanged.notify_all();
    }
  }

  // Blocks until work is queued. A generous limit turns a hang into a
  // failure instead of a stuck test run; nothing depends on how long it takes.
  void WaitMessage() override {
    std::unique_lock lock(FLock);
    const bool woken =
        FChanged.wait_for(lock, std::chrono::seconds(60), [&] { return !FQueue.empty(); });
    if (!woken) throw Exception("TestMainThread: nothing arrived");
  }

  // Serves the queue until `done` holds.
  void RunUntil(const std::function<bool()>& done) {
    ProcessMessages();
    while (!done()) {
      WaitMessage();
      ProcessMessages();
    }
  }

  std::vector<std::exception_ptr> PostedErrors() {
    std::lock_guard lock(FLock);
    return FPostedErrors;
  }
  std::thread::id Thread() const { return FThread; }

 private:
  struct SendState {
    bool done = false;
    std::exception_ptr error;
  };
  struct Item {
    TWork work;
    std::shared_ptr<SendState> sent;
  };

  const std::thread::id FThread;
  std::mutex FLock;
  std::condition_variable FChanged;
  std::deque<Item> FQueue;
  std::vector<std::exception_ptr> FPostedErrors;
};

// One call a FakeSession received.
struct SessionCall {
  std::string operation;  // "ProcessJob", "GetJobStatus", "FetchJob", "CancelJob"
  std::string text;       // the task text of ProcessJob
  int32_t jobID = 0;
  std::thread::id thread;
};

// A session for task and job tests: answers as the test tells it and
// records every call. Callable from any thread.
class FakeSession : public INServerSession {
 public:
  using TextAnswer = std::function<std::string(const std::string& task)>;
  using StatusAnswer = std::function<TNServerJobStatus()>;

  // Answers to ProcessJob, used in order; the last one repeats.
  void AnswerProcessJob(TextAnswer answer) {
    std::lock_guard lock(FLock);
    FProcessAnswers.push_back(std::move(answer));
  }
  void AnswerProcessJob(const std::string& reply) {
    AnswerProcessJob([reply](const std::string&) { return reply; });
  }
  // Answers to GetJobStatus, used in order; the last one repeats.
  void AnswerStatus(StatusAnswer answer) {
    std::lock_guard lock(FLock);
    FStatusAnswers.push_back(std::move(answer));
  }
  void AnswerStatus(int32_t done, int32_t amount, const std::string& taskName = "") {
    AnswerStatus([=] {
      TNServerJobStatus status;
      status.globalCompletionStatus = done;
      status.globalWorkAmount = amount;
      status.globalTaskName = taskName;
      return status;
    });
  }
  void AnswerFetch(const std::string& result) {
    std::lock_guard lock(FLock);
    FFetchResult = result;
  }

  // While the gate is closed, status queries wait for it to open.
  void CloseGate() {
    std::lock_guard lock(FGateLock);
    FGateOpen = false;
  }
  void OpenGate() {
    {
      std::lock_guard lock(FGateLock);
      FGateOpen = true;
    }
    FGateOpened.notify_all();
  }

  void SetInitialized(bool value) { FInitialized = value; }
  void SetServerCompression(bool value) { FServerCompression = value; }

  std::vector<SessionCall> Calls() {
    std::lock_guard lock(FLock);
    return FCalls;
  }
  std::vector<SessionCall> Calls(const std::string& operation) {
    std::vector<SessionCall> found;
    for (const SessionCall& call : Calls()) {
      if (call.operation == operation) found.push_back(call);
    }
    return found;
  }

  void CheckInit() const override {
    if (!FInitialized) throw Exception("Server connection is not initialized");
  }
  bool Active() const override { return true; }
  bool ServerCompression() const override { return FServerCompression; }

  std::string ProcessJob(const std::string& task) override {
    TextAnswer answer;
    {
      std::lock_guard lock(FLock);
      FCalls.push_back({"ProcessJob", task, 0, std::this_thread::get_id()});
      answer = Next(FProcessAnswers, FProcessIndex);
    }
    if (!answer) return std::string();
    return answer(task);
  }
  TNServerJobStatus GetJobStatus(int32_t jobID) override {
    {
      std::unique_lock lock(FGateLock);
      FGateOpened.wait(lock, [this] { return FGateOpen; });
    }
    StatusAnswer answer;
    {
      std::lock_guard lock(FLock);
      FCalls.push_back({"GetJobStatus", "", jobID, std::this_thread::get_id()});
      answer = Next(FStatusAnswers, FStatusIndex);
    }
    if (!answer) return TNServerJobStatus{1, 1, "", 0, 0, ""};
    return answer();
  }
  std::string FetchJob(int32_t jobID) override {
    std::lock_guard lock(FLock);
    FCalls.push_back({"FetchJob", "", jobID, std::this_thread::get_id()});
    return FFetchResult;
  }
  bool CancelJob(int32_t jobID) override {
    std::lock_guard lock(FLock);
    FCalls.push_back({"CancelJob", "", jobID, std::this_thread::get_id()});
    return true;
  }

  bool AcquireInteractive() override {
    if (FInteractive != 0) return false;
    FInteractive = 1;
    return true;
  }
  void DisableInteractive() override { ++FInteractive; }
  void EnableInteractive() override { --FInteractive; }

 private:
  template <typename T>
  static T Next(const std::vector<T>& answers, size_t& index) {
    if (answers.empty()) return T();
    const T& answer = answers[std::min(index, answers.size() - 1)];
    ++index;
    return answer;
  }

  std::mutex FLock;
  std::mutex FGateLock;
  std::condition_variable FGateOpened;
  bool FGateOpen = true;
  std::vector<SessionCall> FCalls;
  std::vector<TextAnswer> FProcessAnswers;
  size_t FProcessIndex = 0;
  std::vector<StatusAnswer> FStatusAnswers;
  size_t FStatusIndex = 0;
  std::string FFetchResult = "<RESULT/>";
  bool FInitialized = true;
  bool FServerCompression = true;
  int FInteractive = 0;
};

// Installs a test main thread and an instant, recording poll sleep for one
// test, and puts the previous ones back afterwards.
class JobsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    FPreviousMainThread = SetMainThread(mainThread);
    FPreviousSleep = SetJobPollSleep([this](int64_t milliseconds) {
      std::lock_guard lock(FSleepLock);
      FSleeps.push_back(milliseconds);
      return true;
    });
  }
  void TearDown() override {
    SetJobPollSleep(FPreviousSleep);
    SetMainThread(FPreviousMainThread);
  }

  std::vector<int64_t> Sleeps() {
    std::lock_guard lock(FSleepLock);
    return FSleeps;
  }

  std::shared_ptr<TestMainThread> mainThread = std::make_shared<TestMainThread>();
  std::shared_ptr<FakeSession> session = std::make_shared<FakeSession>();

 private:
  IMainThreadPtr FPreviousMainThread;
  TJobPollSleep FPreviousSleep;
  std::mutex FSleepLock;
  std::vector<int64_t> FSleeps;
};
