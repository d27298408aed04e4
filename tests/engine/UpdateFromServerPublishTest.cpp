// Releases published on the server while a client fetches them: a master folder written in
// place, and a master link turned to a new release folder.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/UpdateFromServer.h"
#include "jobs/NError.h"
#include "server/NServerMain.h"
#include "tests/engine/ServerEngineTestSupport.h"

namespace {

using etest::BaseTime;
using etest::PlusMilliseconds;
using Files = std::vector<std::string>;

// Two chunks and a half: a file whose first chunk is fetched before the rest.
std::string BigContent(char fill) { return std::string(250000, fill); }

class UpdateFromServerPublishTest : public etest::ServerEngineTest {
 protected:
  // Runs `change` once, just before the first request for a chunk of Big.bin past its first
  // one reaches the server (from whichever thread sends it).
  void ChangeDuringDownload(std::function<void()> change) {
    FTransport->SetHandler(
        [this, change](const XmlNode& task, const etest::ScriptedTransport::Forward& forward) {
          if (task.GetAttribute("action") == "get_file" &&
              task.GetAttribute("file_name") == "Big.bin" && task.GetAttribute("offset") != "0" &&
              !FChanged.exchange(true)) {
            change();
          }
          return forward();
        });
  }

  // The lines of the request log that sum up an update.
  std::vector<std::string> UpdateLines() const {
    std::vector<std::string> lines;
    std::ifstream in(At("requests.log"));
    for (std::string line; std::getline(in, line);) {
      if (line.find(" update ") != std::string::npos) lines.push_back(line);
    }
    return lines;
  }

  std::vector<std::string> LogSwitches() const {
    return {"--log", At("requests.log"), "--log-chunks", "no"};
  }

  // Ends the session as the end of a run does, and opens the next run's.
  void NextRun(AppServerProcess& server) {
    NServer()->Done();
    Connect(server);
  }

  std::atomic<bool> FChanged{false};
};

TEST_F(UpdateFromServerPublishTest, AFileWrittenInPlaceWhileItIsFetchedIsFetchedAgain) {
  Make("master/Big.bin", BigContent('a'));
  Make("master/Small.dll", "small");
  AppServerProcess& server = StartMainServer(LogSwitches());
  Connect(server);
  ChangeDuringDownload(
      [&] { Make("master/Big.bin", BigContent('b'), PlusMilliseconds(BaseTime(), 60000)); });

  EXPECT_NO_THROW(Engine()->UpdateFiles({"CLIENT"}));

  EXPECT_TRUE(FChanged.load());
  EXPECT_TRUE(Read("prog/Big.bin") == BigContent('b'));
  EXPECT_EQ(Read("prog/Small.dll"), "small");
  EXPECT_EQ(FilesIn("prog"), (Files{"Big.bin", "Small.dll"}));
  EXPECT_EQ(FTransport->Tasks("compare_files").size(), 2u);
  EXPECT_NE(LogText().find("загружается снова: Big.bin"), std::string::npos) << LogText();

  NServer()->Done();
  server.Stop();
  const std::vector<std::string> lines = UpdateLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" update user=nobody from=- to=unsigned:master files=2/2 bytes="),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[0].find(" outcome=complete"), std::string::npos) << lines[0];
  // The chunks were left out of the log; the rest of the requests are there.
  std::ifstream in(At("requests.log"));
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(log.find("CLIENTUPDATE.get_file"), std::string::npos) << log;
  EXPECT_NE(log.find("CLIENTUPDATE.compare_files 200"), std::string::npos) << log;
}

// A server whose file never matches its CRC: compared and fetched again twice, then the run
// fails; what it fetched in full stays for the next run, which does not fetch it again.
TEST_F(UpdateFromServerPublishTest, AFileThatNeverMatchesFailsTheRunAfterTwoMoreTries) {
  Make("master/a.dll", "new a");
  Make("master/Big.bin", BigContent('b'));
  Make("prog/a.dll", "old a");
  AppServerProcess& server = StartMainServer();
  Connect(server);
  std::atomic<bool> damage{true};
  FTransport->SetHandler(
      [&](const XmlNode& task, const etest::ScriptedTransport::Forward& forward) {
        std::string reply = forward();
        if (damage && task.GetAttribute("file_name") == "Big.bin") {
          // One base64 letter of the file's bytes changed: the chunk keeps its size.
          const size_t letter = reply.find("YmJi");
          if (letter != std::string::npos) reply.replace(letter, 4, "Y2Ni");
        }
        return reply;
      });

  try {
    Engine()->UpdateFiles({"CLIENT"});
    FAIL() << "the update succeeded";
  } catch (const ENError& error) {
    EXPECT_EQ(error.Message(),
              "Контрольная сумма файла не совпадает с переданной сервером: Big.bin");
  }
  EXPECT_EQ(FTransport->Tasks("compare_files").size(), 3u);
  EXPECT_EQ(Read("prog/a.dll"), "old a");
  EXPECT_EQ(FilesIn("prog"), (Files{"a.dll", "a.dll.~new"}));
  EXPECT_EQ(Read("prog/a.dll.~new"), "new a");

  damage = false;
  NextRun(server);
  EXPECT_NO_THROW(Engine()->UpdateFiles({"CLIENT"}));
  EXPECT_EQ(FilesIn("prog"), (Files{"Big.bin", "a.dll"}));
  EXPECT_EQ(Read("prog/a.dll"), "new a");
  EXPECT_TRUE(Read("prog/Big.bin") == BigContent('b'));
  for (const XmlNode& task : FTransport->Tasks("get_file")) {
    EXPECT_NE(task.GetAttribute("file_name"), "a.dll");
  }
}

TEST_F(UpdateFromServerPublishTest, AReleasePublishedDuringTheDownloadWaitsForTheNextRun) {
  std::filesystem::remove_all(At("master"));
  Make("rel1/Big.bin", BigContent('1'));
  Make("rel1/Small.dll", "one");
  Make("rel2/Big.bin", BigContent('2'));
  Make("rel2/Small.dll", "two");
  std::filesystem::create_directory_symlink("rel1", At("master"));
  AppServerProcess& server = StartMainServer(LogSwitches());
  Connect(server);
  // As a publisher switches it: a new link renamed over the old one.
  ChangeDuringDownload([&] {
    std::filesystem::create_directory_symlink("rel2", At("master.new"));
    std::filesystem::rename(At("master.new"), At("master"));
  });

  EXPECT_NO_THROW(Engine()->UpdateFiles({"CLIENT"}));

  EXPECT_TRUE(FChanged.load());
  EXPECT_TRUE(Read("prog/Big.bin") == BigContent('1'));
  EXPECT_EQ(Read("prog/Small.dll"), "one");
  EXPECT_EQ(FTransport->Tasks("compare_files").size(), 1u);

  NextRun(server);
  EXPECT_NO_THROW(Engine()->UpdateFiles({"CLIENT"}));

  EXPECT_TRUE(Read("prog/Big.bin") == BigContent('2'));
  EXPECT_EQ(Read("prog/Small.dll"), "two");
  EXPECT_EQ(FilesIn("prog"), (Files{"Big.bin", "Small.dll"}));

  NextRun(server);
  EXPECT_NO_THROW(Engine()->UpdateFiles({"CLIENT"}));
  NServer()->Done();
  server.Stop();
  const std::vector<std::string> lines = UpdateLines();
  ASSERT_EQ(lines.size(), 3u);
  const char* const expected[] = {
      " from=- to=unsigned:rel1 files=2/2 bytes=250003 ",
      " from=unsigned:rel1 to=unsigned:rel2 files=2/2 bytes=250003 ",
      " from=unsigned:rel2 to=unsigned:rel2 files=0/0 bytes=0 ",
  };
  const char* const outcomes[] = {"outcome=complete", "outcome=complete", "outcome=current"};
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_NE(lines[i].find(expected[i]), std::string::npos) << lines[i];
    EXPECT_NE(lines[i].find(outcomes[i]), std::string::npos) << lines[i];
  }
}

}  // namespace
