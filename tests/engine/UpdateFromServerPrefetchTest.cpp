#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/XmlHelpers.h"
#include "engine/ChunkPrefetcher.h"
#include "engine/UpdateFromServer.h"
#include "engine/UpdaterTransaction.h"
#include "jobs/NError.h"
#include "platform/Errors.h"
#include "platform/FileFaultHook.h"
#include "tests/engine/ServerEngineTestSupport.h"
#include "ui/Progress.h"

namespace {

using etest::ScriptedTransport;
using Files = std::vector<std::string>;

// Content of `size` bytes that differs from position to position.
std::string Pattern(size_t size, int seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 151 + seed * 11 + (i >> 7)));
  return bytes;
}

// Everything an update run shows of itself.
struct RunRecord {
  std::string error;                         // class and message; empty after a success
  std::vector<std::string> log;              // the lines it logged, without their time stamps
  std::vector<std::string> progress;         // the progress window's events, in order
  std::map<std::string, std::string> files;  // the program folder afterwards: name -> content
  std::vector<std::string> fetches;          // the get_file request texts, sorted
};

class UpdateFromServerPrefetchTest : public etest::ServerEngineTest {
 protected:
  // The master copy: files of 0 bytes, exactly one chunk, two and a half
  // chunks, small ones and one in a subfolder.
  void MakeMaster() {
    Make("master/a.dll", "new a");
    Make("master/big.bin", Pattern(250000, 1));
    Make("master/empty.bin", "");
    Make("master/exact.bin", Pattern(100000, 2));
    Make("master/Sub/n.dat", "new sub file");
  }

  // The program folder before every run: one file to replace, one to
  // delete.
  void ResetProgram() {
    std::filesystem::remove_all(At("prog"));
    Make("prog/a.dll", "old a");
    Make("prog/big.bin", "old big");
    Make("prog/gone.dll", "local only");
  }

  std::map<std::string, std::string> ProgramFiles() const {
    std::map<std::string, std::string> files;
    for (const std::string& name : FilesIn("prog")) files[name] = Read("prog/" + name);
    return files;
  }

  // Runs UpdateFiles on a fresh program folder with the prefetch window
  // given and records what it did.
  RunRecord Run(size_t window) {
    ResetProgram();
    // The window itself, so that a run with window n has n requests in
    // flight from its start.
    FEngineOptions.prefetchWindow = window;
    FEngineOptions.prefetchFollowsLink = false;
    FToolkit->ClearEvents();
    const size_t logStart = LogText().size();
    const size_t fetchStart = FTransport->Tasks("get_file").size();
    RunRecord record;
    try {
      Engine()->UpdateFiles({"CLIENT"});
    } catch (const Exception& error) {
      record.error = std::string(error.ClassName()) + ": " + error.Message();
    }
    EXPECT_EQ(TUpdaterTransaction::Instance(), nullptr);

    static const std::regex stamp(R"(^\d\d\.\d\d\.\d{4}( \d\d:\d\d:\d\d)? )");
    const std::string log = LogText().substr(logStart);
    for (size_t start = 0; start < log.size();) {
      size_t end = log.find("\r\n", start);
      if (end == std::string::npos) end = log.size();
      record.log.push_back(std::regex_replace(log.substr(start, end - start), stamp, ""));
      start = end + 2;
    }
    // The summary's time differs from run to run; its count and bytes stay.
    // The line of the whole update is redrawn as time passes (at most ten
    // times a second), so how often it comes is no part of the record.
    static const std::regex seconds(R"( за \d+,\d с$)");
    for (const ScriptedEvent& event : FToolkit->Events()) {
      if (event.kind == ScriptedEvent::Kind::Overall) continue;
      record.progress.push_back(std::to_string(static_cast<int>(event.kind)) + "|" +
                                std::regex_replace(event.text, seconds, "") + "|" +
                                std::to_string(event.value));
    }
    record.files = ProgramFiles();
    std::vector<XmlNode> fetches = FTransport->Tasks("get_file");
    for (size_t i = fetchStart; i < fetches.size(); ++i) record.fetches.push_back(fetches[i].Xml());
    std::sort(record.fetches.begin(), record.fetches.end());
    return record;
  }

  // The get_file requests for `name` at `offset` sent so far, and how many of
  // them came from the prefetching threads.
  std::pair<int, int> Sent(const std::string& name, const std::string& offset) const {
    auto matches = [&](const XmlNode& task) {
      return task.GetAttribute("file_name") == name && task.GetAttribute("offset") == offset;
    };
    std::vector<XmlNode> all = FTransport->Tasks("get_file");
    std::vector<XmlNode> others = FTransport->TasksFromOtherThreads("get_file");
    return {static_cast<int>(std::count_if(all.begin(), all.end(), matches)),
            static_cast<int>(std::count_if(others.begin(), others.end(), matches))};
  }

  void ExpectSameRun(const RunRecord& prefetched, const RunRecord& sequential) {
    EXPECT_EQ(prefetched.error, sequential.error);
    EXPECT_EQ(prefetched.log, sequential.log);
    EXPECT_EQ(prefetched.progress, sequential.progress);
    EXPECT_EQ(prefetched.files, sequential.files);
  }
};

TEST_F(UpdateFromServerPrefetchTest, FetchesAheadWithTheSameRequestsLogAndProgressAsOneAtATime) {
  MakeMaster();
  Connect(StartMainServer());
  SetShowProgress(true);

  const RunRecord sequential = Run(0);
  EXPECT_TRUE(FTransport->TasksFromOtherThreads("get_file").empty());
  const RunRecord prefetched = Run(4);

  EXPECT_EQ(sequential.error, "");
  ExpectSameRun(prefetched, sequential);
  EXPECT_EQ(prefetched.files,
            (std::map<std::string, std::string>{{"Sub/n.dat", "new sub file"},
                                                {"a.dll", "new a"},
                                                {"big.bin", Pattern(250000, 1)},
                                                {"empty.bin", ""},
                                                {"exact.bin", Pattern(100000, 2)}}));
  // The same requests, stamps included, and not one more: the compare reply
  // tells the sizes, so no request goes past the end of a file.
  EXPECT_EQ(prefetched.fetches, sequential.fetches);
  EXPECT_EQ(Offsets("empty.bin"), (std::vector<int64_t>{0, 0}));
  EXPECT_EQ(Offsets("exact.bin"), (std::vector<int64_t>{0, 0}));
  EXPECT_EQ(Offsets("big.bin"), (std::vector<int64_t>{0, 0, 100000, 100000, 200000, 200000}));
  // After the first chunk of the run, every request went ahead.
  EXPECT_EQ(FTransport->TasksFromOtherThreads("get_file").size(), prefetched.fetches.size() - 1);
}

TEST_F(UpdateFromServerPrefetchTest,
       FilesOfUnknownSizeAreFetchedAheadAndWhatLiesPastTheEndIsDropped) {
  MakeMaster();
  Make("master/large.bin", Pattern(450000, 3));
  Connect(StartMainServer());
  // A server that does not tell the sizes.
  FTransport->SetHandler([](const XmlNode& task, const ScriptedTransport::Forward& forward) {
    std::string reply = forward();
    if (task.GetAttribute("action") != "compare_files") return reply;
    XmlNode root = LoadXMLRoot(reply);
    for (XmlNode change : ChildElements(root)) change.RemoveAttribute("SIZE");
    return root.Xml();
  });
  SetShowProgress(true);

  const RunRecord sequential = Run(0);
  const RunRecord prefetched = Run(6);

  EXPECT_EQ(sequential.error, "");
  ExpectSameRun(prefetched, sequential);
  EXPECT_EQ(prefetched.files.at("large.bin"), Pattern(450000, 3));
  // Every chunk of the large file after the first went ahead.
  for (const char* offset : {"100000", "200000", "300000", "400000"}) {
    EXPECT_EQ(Sent("large.bin", offset), (std::pair<int, int>{2, 1})) << offset;
  }
}

// One way for a request sent ahead to go wrong.
struct PrefetchFailure {
  const char* name;
  // The reply a prefetching thread gets for big.bin at 100000; may throw.
  std::function<std::string(const XmlNode& task, const INServerConnectionPtr& dropping)> reply;
};

std::ostream& operator<<(std::ostream& out, const PrefetchFailure& failure) {
  return out << failure.name;
}

class UpdateFromServerPrefetchFailureTest : public UpdateFromServerPrefetchTest,
                                            public ::testing::WithParamInterface<PrefetchFailure> {
};

TEST_P(UpdateFromServerPrefetchFailureTest, IsSentAgainOnTheNormalPathWithTheSameResult) {
  MakeMaster();
  Connect(StartMainServer());
  // A server that closes every connection without an answer.
  INServerConnectionPtr dropping =
      etest::HttpTransport(StartServer("dropping", {"--fault-drop", "*:1000"}).Url());
  const PrefetchFailure failure = GetParam();
  FTransport->SetHandler([&](const XmlNode& task, const ScriptedTransport::Forward& forward) {
    if (!FTransport->OnOwnerThread() && task.GetAttribute("file_name") == "big.bin" &&
        task.GetAttribute("offset") == "100000") {
      return failure.reply(task, dropping);
    }
    return forward();
  });
  SetShowProgress(true);

  const RunRecord sequential = Run(0);
  const RunRecord prefetched = Run(4);

  EXPECT_EQ(sequential.error, "");
  ExpectSameRun(prefetched, sequential);
  // Sent ahead, failed there, then sent by the main thread.
  EXPECT_EQ(Sent("big.bin", "100000"), (std::pair<int, int>{3, 1}));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, UpdateFromServerPrefetchFailureTest,
    ::testing::Values(
        PrefetchFailure{"ErrorAnswer",
                        [](const XmlNode&, const INServerConnectionPtr&) {
                          return std::string(
                              "error:<ERROR code=\"5\"><MESSAGE><![CDATA[Файл занят]]></MESSAGE>"
                              "</ERROR>");
                        }},
        PrefetchFailure{"ServerMessage",
                        [](const XmlNode&, const INServerConnectionPtr&) {
                          return std::string("ORV-0017: занято");
                        }},
        PrefetchFailure{"BackgroundJob",
                        [](const XmlNode&, const INServerConnectionPtr&) {
                          return std::string("job started:99");
                        }},
        PrefetchFailure{"DroppedConnection",
                        [](const XmlNode& task, const INServerConnectionPtr& dropping) {
                          return dropping->ProcessJob(task.Xml(), false);
                        }},
        PrefetchFailure{"TransportError",
                        [](const XmlNode&, const INServerConnectionPtr&) -> std::string {
                          throw Exception("HTTP/1.1 502 Bad Gateway");
                        }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateFromServerPrefetchTest, AFailureEndsTheRunAsBeforeAndNothingIsWrittenAfterIt) {
  Make("master/a.dll", "new a");
  Make("master/big.bin", Pattern(250000, 4));
  Make("master/c.dll", "new c");
  Make("master/d.dll", "new d");
  Connect(StartMainServer());
  std::mutex lock;
  bool recording = false;
  std::vector<std::string> touched;  // paths of file operations during the prefetching run
  bool offMainThread = false;
  const std::thread::id mainThread = std::this_thread::get_id();
  platform::FileFaultHook hook(
      [&](platform::FileOperation, const std::string& path, const std::string& target) {
        std::lock_guard guard(lock);
        if (!recording) return;
        touched.push_back(path + " " + target);
        if (std::this_thread::get_id() != mainThread) offMainThread = true;
      });
  // The middle chunk of big.bin contradicts its size, whoever asks for it;
  // when a prefetching thread asks, c.dll and d.dll are already asked for too.
  FTransport->SetHandler([&](const XmlNode& task, const ScriptedTransport::Forward& forward) {
    const bool middle =
        task.GetAttribute("file_name") == "big.bin" && task.GetAttribute("offset") == "100000";
    if (middle && !FTransport->OnOwnerThread()) {
      for (int i = 0;
           i < 10000 && (Sent("c.dll", "0").second == 0 || Sent("d.dll", "0").second == 0); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    std::string reply = forward();
    return middle ? etest::WithRootAttribute(reply, "part_size", "99999") : reply;
  });

  const RunRecord sequential = Run(0);
  {
    std::lock_guard guard(lock);
    recording = true;
  }
  const RunRecord prefetched = Run(8);
  {
    std::lock_guard guard(lock);
    recording = false;
  }

  EXPECT_EQ(sequential.error,
            "EAssertionFailed: Assertion failure (client\\updater\\src\\ClientUpdateUtils, line "
            "594)");
  ExpectSameRun(prefetched, sequential);
  // Rolled back: the new files stay only as leftovers for a later run.
  std::map<std::string, std::string> kept = prefetched.files;
  std::erase_if(kept, [](const auto& file) { return file.first.ends_with(".~new"); });
  EXPECT_EQ(kept, (std::map<std::string, std::string>{
                      {"a.dll", "old a"}, {"big.bin", "old big"}, {"gone.dll", "local only"}}));
  // c.dll and d.dll were fetched ahead, yet nothing of them was ever written
  // or set aside, and no file was touched off the main thread.
  EXPECT_EQ(Sent("c.dll", "0").second, 1);
  EXPECT_EQ(Sent("d.dll", "0").second, 1);
  std::lock_guard guard(lock);
  EXPECT_FALSE(offMainThread);
  EXPECT_FALSE(touched.empty());
  for (const std::string& operation : touched) {
    EXPECT_EQ(operation.find("c.dll"), std::string::npos) << operation;
    EXPECT_EQ(operation.find("d.dll"), std::string::npos) << operation;
  }
}

TEST_F(UpdateFromServerPrefetchTest, TheSessionSendsRequestsFromSeveralThreadsAtOnce) {
  Make("master/big.bin", Pattern(400000, 5));
  // Each of the first four get_file requests is held until all four are
  // being served: they pass only if the session sends them side by side.
  Connect(StartMainServer({"--gate", "CLIENTUPDATE.get_file:4", "--gate-ms", "30000"}));
  TNServer* session = NServer();
  std::vector<std::string> replies(4);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < replies.size(); ++i) {
    threads.emplace_back([&replies, session, i] {
      try {
        replies[i] = session->ProcessJob(TUpdateFromServer::StampedGetFileRequest(
            "big.bin", static_cast<int64_t>(i) * 100000, session->ServerCompression()));
      } catch (const std::exception& error) {
        replies[i] = std::string("failed: ") + error.what();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (size_t i = 0; i < replies.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(ChunkPrefetcher::IsPlainReply(replies[i])) << replies[i].substr(0, 300);
    XmlNode root = LoadXMLRoot(replies[i]);
    EXPECT_EQ(root.GetAttribute("part_size"), "100000");
    EXPECT_EQ(root.GetAttribute("finished"), i == 3 ? "true" : "false");
  }
}

}  // namespace
