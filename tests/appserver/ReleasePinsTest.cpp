/*
 * Checks how a session is kept on one release of the master folder while a newer one is published,
 * and how the traffic of an update is summed up in one log line. Both fixtures hand their object a
 * clock that reads FNowMs, so time passes only when a test changes that field. The pin tests of
 * the fixture publish by turning a symbolic link and compare what old and new sessions see. The
 * summary tests report an update through Reached, Compared, Sent and Ended, and read the lines
 * that the sink collected.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "AppServerHarness.h"
#include "appserver/ReleasePins.h"
#include "appserver/UpdateSummaries.h"
#include "platform/FileQueries.h"
#include "tests/support/ScratchFolder.h"

namespace {

using test_support::ScratchFolder;

// Shared by the pins and the summaries. Tests step the clock to 1 ms before this limit and then
// onto it, since the limit itself already counts as passed.
constexpr int64_t kGraceMs = 60000;

// Turns the link `master` to `release` in one rename, as a publisher does.
void Publish(const ScratchFolder& folder, const std::string& release) {
  // The new link needs a name of its own because creating a link fails where one exists. The
  // rename then replaces `master` and frees the temporary name for the next call. The target is
  // relative, so it is resolved from the scratch folder.
  std::filesystem::create_directory_symlink(release, folder.Path() + "/master.new");
  std::filesystem::rename(folder.Path() + "/master.new", folder.Path() + "/master");
}

std::vector<std::string> Names(MasterFolder& release) {
  std::vector<std::string> names;
  for (const auto& [key, entry] : release.Inventory({"*.*"})) names.push_back(entry.key);
  return names;
}

class ReleasePinsTest : public ::testing::Test {
 protected:
  // Runs after FPins has been constructed, so the pins are created while `master` does not exist
  // yet. The link must be there by the first call of For.
  void SetUp() override {
    FFolder.Make("rel1/One.dll", "1");
    FFolder.Make("rel2/Two.dll", "2");
    Publish(FFolder, "rel1");
  }

  // Root() is compared with a resolved path, because the scratch folder itself may lie behind a
  // symbolic link.
  std::string Real(const std::string& release) const {
    return platform::RealPath(FFolder.Path() + "/" + release);
  }

  // The order of these fields matters: the initializer of FPins reads FFolder, and its clock reads
  // FNowMs at each call.
  ScratchFolder FFolder;
  int64_t FNowMs = 1000;
  ReleasePins FPins{FFolder.Path() + "/master", true, kGraceMs, [this] { return FNowMs; }};
};

TEST_F(ReleasePinsTest, ASessionStaysOnTheReleaseItBeganWithUntilItEndsOrTheGracePasses) {
  std::shared_ptr<MasterFolder> first = FPins.For(1);
  EXPECT_EQ(first->Root(), Real("rel1"));
  EXPECT_EQ(Names(*first), std::vector<std::string>{"One.dll"});

  Publish(FFolder, "rel2");
  // Sessions of the same release share its folder; a new session gets the new release.
  EXPECT_EQ(FPins.For(1), first);
  // The link already points to rel2 here, so the pinned folder must read its files from the
  // resolved rel1 and not through the link.
  EXPECT_EQ(Names(*FPins.For(1)), std::vector<std::string>{"One.dll"});
  EXPECT_EQ(FPins.For(2)->Root(), Real("rel2"));
  EXPECT_EQ(Names(*FPins.For(2)), std::vector<std::string>{"Two.dll"});
  // The master as configured follows the link at once.
  EXPECT_EQ(Names(FPins.Configured()), std::vector<std::string>{"Two.dll"});

  // Session 1 was pinned at 1000, so it is still on rel1 at 60999 and moves to rel2 at 61000. The
  // call at 60999 does not prolong the pin.
  FNowMs += kGraceMs - 1;
  EXPECT_EQ(FPins.For(1)->Root(), Real("rel1"));
  FNowMs += 1;
  EXPECT_EQ(FPins.For(1)->Root(), Real("rel2"));

  FPins.Forget(2);
  FPins.Forget(1);
  EXPECT_EQ(FPins.PinnedCount(), 0u);
}

TEST_F(ReleasePinsTest, AnEndedSessionIsPinnedAfreshWhenItComesBack) {
  EXPECT_EQ(FPins.For(7)->Root(), Real("rel1"));
  Publish(FFolder, "rel2");
  // The clock stands still in this test, so it is Forget and not the grace time that releases the
  // pin.
  FPins.Forget(7);
  EXPECT_EQ(FPins.For(7)->Root(), Real("rel2"));
  EXPECT_EQ(FPins.PinnedCount(), 1u);
}

TEST(ReleasePins, AMasterThatIsAPlainFolderIsTheOneReleaseOfEverySession) {
  ScratchFolder folder;
  folder.Make("master/One.dll", "1");
  ReleasePins pins(folder.Path() + "/master", true, kGraceMs);
  // The addresses are compared: with no link to follow, For hands out the configured folder itself
  // and not a second object for the same path.
  EXPECT_EQ(pins.For(1).get(), &pins.Configured());
  EXPECT_EQ(pins.For(2).get(), &pins.Configured());
}

// The summary lines an UpdateSummaries writes, for a test to look at.
class UpdateSummariesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FSummaries.SetSink([this](const RequestLog::UpdateLine& line) { FLines.push_back(line); });
  }

  // The release is passed as a callable, and the session id both as number and as text. The user
  // is the same throughout, so tests tell workstations apart by the peer.
  void Begin(int64_t session, const std::string& release, const std::string& peer = "10.0.0.7") {
    FSummaries.Reached(session, std::to_string(session), peer, "alice", [&] { return release; });
  }

  int64_t FNowMs = 0;
  UpdateSummaries FSummaries{kGraceMs, [this] { return FNowMs; }};
  std::vector<RequestLog::UpdateLine> FLines;
};

TEST_F(UpdateSummariesTest, AnUpdateIsSummedUpWhenItsSessionEnds) {
  Begin(1, "7");
  // Two files to copy and one deletion. The deletion is not part of filesChanged, which is 2
  // below.
  FSummaries.Compared(1, {"a.dll", "b.dll"}, 1);
  FNowMs = 1500;
  // The last argument marks the final piece of a file. a.dll comes in two pieces but counts once
  // in filesSent, while the bytes of all pieces add up: 100000 + 20 + 5 = 100025.
  FSummaries.Sent(1, "a.dll", 100000, false);
  FSummaries.Sent(1, "a.dll", 20, true);
  FSummaries.Sent(1, "b.dll", 5, true);
  EXPECT_TRUE(FLines.empty());
  FSummaries.Ended(1);
  ASSERT_EQ(FLines.size(), 1u);
  const RequestLog::UpdateLine& line = FLines[0];
  EXPECT_EQ(line.peer, "10.0.0.7");
  EXPECT_EQ(line.user, "alice");
  EXPECT_EQ(line.from, "-");
  EXPECT_EQ(line.to, "7");
  EXPECT_EQ(line.filesSent, 2u);
  EXPECT_EQ(line.filesChanged, 2u);
  EXPECT_EQ(line.bytes, 100025u);
  EXPECT_EQ(line.milliseconds, 1500);
  EXPECT_EQ(line.outcome, "complete");
  // Ended once: a second end writes nothing.
  FSummaries.Ended(1);
  EXPECT_EQ(FLines.size(), 1u);
  // The workstation's next update starts from where this one ended.
  EXPECT_EQ(FSummaries.ReachedRelease("alice", "10.0.0.7"), "7");
  // A workstation is the user together with the address, so alice at another address has no known
  // release.
  EXPECT_EQ(FSummaries.ReachedRelease("alice", "10.0.0.8"), "-");
}

TEST_F(UpdateSummariesTest, OutcomesAsTheServerSawThem) {
  struct Case {
    std::set<std::string> copies;
    size_t deletions;
    std::vector<std::string> sentToTheEnd;
    const char* outcome;
    const char* from;
  };
  // Nothing to copy or delete means "current", and then the release it came from is known to be
  // the one it reached. Deletions alone are "complete". In the last row a file was sent, but not
  // the one that was needed, so the update stays "partial".
  const Case cases[] = {
      {{}, 0, {}, "current", "8"},
      {{}, 2, {}, "complete", "-"},
      {{"a.dll"}, 0, {"a.dll"}, "complete", "-"},
      {{"a.dll", "b.dll"}, 0, {"a.dll"}, "partial", "-"},
      {{"a.dll"}, 0, {"other.dll"}, "partial", "-"},
  };
  int64_t session = 100;
  for (const Case& c : cases) {
    // Dropping the line of the previous case lets index 0 stand for the present one.
    FLines.clear();
    // Another workstation each time, so that none knows where the last one ended.
    Begin(++session, "8", "10.0.1." + std::to_string(session));
    FSummaries.Compared(session, c.copies, c.deletions);
    for (const std::string& name : c.sentToTheEnd) FSummaries.Sent(session, name, 1, true);
    FSummaries.Ended(session);
    ASSERT_EQ(FLines.size(), 1u);
    EXPECT_EQ(FLines[0].outcome, c.outcome) << session;
    EXPECT_EQ(FLines[0].from, c.from) << session;
  }
}

TEST_F(UpdateSummariesTest, AnUpdateSilentForTheGraceTimeIsAbandonedWhenTheNextOneBegins) {
  Begin(1, "3");
  FSummaries.Compared(1, {"a.dll"}, 0);
  // Session 1 was last heard at 0 and session 2 begins at 30000. When session 3 begins at 60000,
  // session 1 has been silent for exactly the grace time and is written off, while session 2 was
  // heard 1 ms before.
  FNowMs = kGraceMs / 2;
  Begin(2, "3");
  FSummaries.Compared(2, {"x.dll"}, 0);
  FNowMs = kGraceMs - 1;
  FSummaries.Sent(2, "x.dll", 1, false);  // heard from since: not silent
  FNowMs = kGraceMs;
  Begin(3, "3");
  ASSERT_EQ(FLines.size(), 1u);
  EXPECT_EQ(FLines[0].sessionId, "1");
  EXPECT_EQ(FLines[0].outcome, "abandoned");
  EXPECT_EQ(FLines[0].filesSent, 0u);
  EXPECT_EQ(FLines[0].filesChanged, 1u);
  // The only piece of x.dll was not its last, so the file does not count as sent. As the session
  // ended by itself, the outcome is "partial" and not "abandoned".
  FSummaries.Ended(2);
  ASSERT_EQ(FLines.size(), 2u);
  EXPECT_EQ(FLines[1].outcome, "partial");
}

TEST(RequestLog, FormatsTheLineOfAnUpdate) {
  RequestLog::UpdateLine line;
  line.peer = "10.0.0.7";
  line.sessionId = "4711";
  line.user = "bob smith";
  line.from = "6";
  line.to = "unsigned:rel 2";
  line.filesSent = 3;
  line.filesChanged = 4;
  line.bytes = 123456;
  line.milliseconds = 61005;
  line.outcome = "partial";
  constexpr int64_t kTime = 1769850902125;  // 2026-01-31T09:15:02.125Z
  // Spaces inside a value are written as \x20 so that the fields can still be split at spaces; the
  // colon stays as it is. The 61005 ms appear as seconds with three decimals.
  EXPECT_EQ(RequestLog::Format(line, kTime),
            "2026-01-31T09:15:02.125Z 10.0.0.7 session=" + RequestLog::SessionTag("4711") +
                " update user=bob\\x20smith from=6 to=unsigned:rel\\x202 files=3/4 bytes=123456 "
                "seconds=61.005 outcome=partial");
}

}  // namespace
