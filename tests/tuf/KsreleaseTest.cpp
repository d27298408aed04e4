// ksrelease as the publisher runs it: a real process in a sandbox whose
// machine settings (KS_HKLM_PATH) and user settings are its own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "common/tuf/Metadata.h"
#include "tests/support/ProgramSandbox.h"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;
using updater_test::ProgramResult;

const std::string kKsrelease = std::string(KS_BIN_DIR) + "/ksrelease";

class KsreleaseTest : public updater_test::ProgramSandbox {
 protected:
  void SetUp() override {
    ProgramSandbox::SetUp();
    Make("master/VaroRurazadivo.exe", "client");
    Make("master/Sub/Lib.dll", "library");
    Make("master/Orv2Clnt.ini", "[server]");
    fs::permissions(Master() + "/VaroRurazadivo.exe", fs::perms(0755));
  }
  std::string Master() const { return Root() + "/master"; }
  std::string Keys() const { return Root() + "/keys"; }
  ProgramResult Ksrelease(const std::vector<std::string>& args) { return Run(kKsrelease, args); }
  void InitAndPublish() {
    ASSERT_EQ(Ksrelease({"init", "--master", Master(), "--keys", Keys()}).exitCode, 0);
    ProgramResult published = Ksrelease({"publish", "--master", Master(), "--keys", Keys()});
    ASSERT_EQ(published.exitCode, 0) << published.err;
  }
  nlohmann::json Signed(const std::string& name) {
    return nlohmann::json::parse(Read(Master() + "/.tuf/" + name))["signed"];
  }
};

TEST_F(KsreleaseTest, PublishesTargetsWithLengthHashAndModeAndKeepsKeysPrivate) {
  InitAndPublish();
  for (const char* name : {"1.root.json", "targets.json", "snapshot.json", "timestamp.json"})
    EXPECT_TRUE(Exists(Master() + "/.tuf/" + name)) << name;
  const nlohmann::json targets = Signed("targets.json")["targets"];
  ASSERT_EQ(targets.size(), 3u);
  EXPECT_EQ(targets["Sub/Lib.dll"]["length"], 7);
  EXPECT_EQ(targets["VaroRurazadivo.exe"]["custom"]["mode"], "0755");
  EXPECT_EQ(Signed("1.root.json")["roles"]["root"]["threshold"], 2);
  EXPECT_EQ(Signed("1.root.json")["roles"]["root"]["keyids"].size(), 3u);
  // Every key is a file of its owner alone.
  EXPECT_EQ(fs::status(Keys()).permissions(), fs::perms(0700));
  // Beside them, as private, the files of the releases kept for patches.
  size_t keys = 0;
  for (const auto& entry : fs::directory_iterator(Keys())) {
    if (entry.path().filename() == "history") {
      EXPECT_EQ(entry.status().permissions(), fs::perms(0700));
      continue;
    }
    EXPECT_EQ(entry.status().permissions(), fs::perms(0600)) << entry.path();
    ++keys;
  }
  EXPECT_EQ(keys, 6u);

  // Publishing again raises every version; a timestamp renews only itself.
  ASSERT_EQ(Ksrelease({"publish", "--master", Master(), "--keys", Keys()}).exitCode, 0);
  ASSERT_EQ(Ksrelease({"timestamp", "--master", Master(), "--keys", Keys()}).exitCode, 0);
  EXPECT_EQ(Signed("targets.json")["version"], 2);
  EXPECT_EQ(Signed("snapshot.json")["version"], 2);
  EXPECT_EQ(Signed("timestamp.json")["version"], 3);
  EXPECT_EQ(Signed("timestamp.json")["meta"]["snapshot.json"]["version"], 2);
}

// A library of `release`: 200 KB of noise, a few bytes of the release changed.
std::string Library(int release) {
  std::mt19937 noise(3);
  std::string bytes(200000, '\0');
  for (char& c : bytes) c = static_cast<char>(noise());
  bytes.replace(100000, 10, "release " + std::to_string(release) + ".");
  return bytes;
}

size_t FilesIn(const std::string& folder) {
  size_t count = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    count += entry.is_regular_file() ? 1 : 0;
  return count;
}

TEST_F(KsreleaseTest, SignsPatchesFromTheVersionsOfTheLastReleasesKept) {
  ASSERT_EQ(Ksrelease({"init", "--master", Master(), "--keys", Keys()}).exitCode, 0);
  for (int release = 1; release <= 4; ++release) {
    Make("master/Big.bpl", Library(release));
    ProgramResult published =
        Ksrelease({"publish", "--master", Master(), "--keys", Keys(), "--keep-releases", "2"});
    ASSERT_EQ(published.exitCode, 0) << published.err;
  }
  // Release 4 has patches from the versions of releases 2 and 3, the two kept before it.
  const nlohmann::json targets = Signed("targets.json")["targets"];
  const nlohmann::json patches = targets["Big.bpl"]["custom"]["delta"];
  ASSERT_EQ(patches.size(), 2u);
  for (const auto& [base, path] : patches.items()) {
    ASSERT_TRUE(targets.contains(path.get<std::string>())) << path;
    const std::string bytes = Read(Master() + "/" + path.get<std::string>());
    EXPECT_EQ(targets[path.get<std::string>()]["length"], bytes.size());
    EXPECT_LT(bytes.size(), 1000u);
  }
  EXPECT_EQ(targets["Big.bpl"]["custom"]["mode"], "0644");
  // Only release 4's patches stay in the master; the small files have none (a patch would
  // not be clearly smaller than the file).
  EXPECT_EQ(FilesIn(Master() + "/.delta"), 2u);
  EXPECT_EQ(targets.size(), 4u + 2u);
  EXPECT_FALSE(targets["Sub/Lib.dll"]["custom"].contains("delta"));
  // Kept: releases 3 and 4, each content once (their three small files are the same).
  EXPECT_EQ(FilesIn(Keys() + "/history/objects"), 3u + 2u);
  ProgramResult verified = Ksrelease({"verify", "--master", Master()});
  EXPECT_EQ(verified.exitCode, 0) << verified.err;

  // A patch changed after publishing is named by verify.
  const std::string path = patches.begin().value().get<std::string>();
  Make("master/" + path, "damaged");
  ProgramResult refused = Ksrelease({"verify", "--master", Master()});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_THAT(refused.err, HasSubstr(path + ": изменён после публикации"));

  // Without kept releases no patch is made, and those of earlier releases go.
  Make("master/Big.bpl", Library(5));
  ASSERT_EQ(Ksrelease({"publish", "--master", Master(), "--keys", Keys(), "--keep-releases", "0"})
                .exitCode,
            0);
  EXPECT_FALSE(Signed("targets.json")["targets"]["Big.bpl"]["custom"].contains("delta"));
  EXPECT_EQ(FilesIn(Master() + "/.delta"), 0u);
}

TEST_F(KsreleaseTest, VerifyNamesEveryFileChangedAfterPublishing) {
  InitAndPublish();
  ProgramResult accepted = Ksrelease({"verify", "--master", Master()});
  EXPECT_EQ(accepted.exitCode, 0) << accepted.err;
  EXPECT_THAT(accepted.out, HasSubstr("a client would accept it: 3 file(s)"));

  Make("master/Sub/Lib.dll", "librarY");
  Make("master/Orv2Clnt.ini", "[server] longer");
  Make("master/Sub/New.ocx", "new");
  fs::remove(Master() + "/VaroRurazadivo.exe");
  ProgramResult refused = Ksrelease({"verify", "--master", Master()});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_THAT(refused.err, HasSubstr("Sub/Lib.dll: изменён после публикации (SHA-256)"));
  EXPECT_THAT(refused.err, HasSubstr("Orv2Clnt.ini: изменён после публикации (длина 15 вместо 8)"));
  EXPECT_THAT(refused.err, HasSubstr("Sub/New.ocx: файла нет в подписанном списке файлов"));
  EXPECT_THAT(refused.err, HasSubstr("VaroRurazadivo.exe: файла нет в мастер-копии"));
}

TEST_F(KsreleaseTest, VerifySaysWhichDocumentFailed) {
  InitAndPublish();
  // Damaged targets no longer match the hash the snapshot lists.
  std::string targets = Read(Master() + "/.tuf/targets.json");
  targets.replace(targets.find("\"length\": 7"), 11, "\"length\": 8");
  Make("master/.tuf/targets.json", targets);
  ProgramResult refused = Ksrelease({"verify", "--master", Master()});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_THAT(refused.err, HasSubstr("targets.json: SHA-256 не тот, что указан в snapshot.json"));
}

TEST_F(KsreleaseTest, RotatesRootKeysOnlyWithTheOldThreshold) {
  InitAndPublish();
  // One owner's folder alone holds too few of the old root keys.
  const std::string single = Root() + "/one-key";
  fs::create_directories(single);
  for (const auto& entry : fs::directory_iterator(Keys())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("root-", 0) != 0 || !fs::is_empty(single)) continue;
    fs::copy_file(entry.path(), single + "/" + name);
  }
  ProgramResult refused = Ksrelease({"rotate", "--master", Master(), "--keys", single, "--new-keys",
                                     Root() + "/new", "--role", "root"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_THAT(refused.err, HasSubstr("2.root.json: ключей роли root в данных папках 1 из 2"));
  EXPECT_FALSE(Exists(Master() + "/.tuf/2.root.json"));

  ProgramResult rotated = Ksrelease({"rotate", "--master", Master(), "--keys", Keys(), "--new-keys",
                                     Root() + "/new", "--role", "root", "--role", "targets"});
  ASSERT_EQ(rotated.exitCode, 0) << rotated.err;
  EXPECT_EQ(Signed("2.root.json")["version"], 2);
  EXPECT_EQ(Signed("targets.json")["version"], 2);
  // The old keys alone no longer sign targets; both folders together do.
  EXPECT_EQ(Ksrelease({"publish", "--master", Master(), "--keys", Keys()}).exitCode, 1);
  ProgramResult published =
      Ksrelease({"publish", "--master", Master(), "--keys", Keys(), "--keys", Root() + "/new"});
  EXPECT_EQ(published.exitCode, 0) << published.err;
  ProgramResult verified = Ksrelease({"verify", "--master", Master()});
  EXPECT_EQ(verified.exitCode, 0) << verified.err;
}

TEST_F(KsreleaseTest, TrustInstallsAWellFormedRootBesideTheSettingsStores) {
  InitAndPublish();
  const std::string root = Master() + "/.tuf/1.root.json";
  ProgramResult machine = Ksrelease({"trust", root});
  ASSERT_EQ(machine.exitCode, 0) << machine.err;
  EXPECT_EQ(Read(Root() + "/machine/trusted-root.json"), Read(root));
  ProgramResult user = Ksrelease({"trust", root, "--user"});
  ASSERT_EQ(user.exitCode, 0) << user.err;
  EXPECT_EQ(Read(Root() + "/config/ZodeveVirevud/trusted-root.json"), Read(root));

  // A root whose signatures do not carry its own threshold is not installed.
  std::string forged = Read(root);
  forged.replace(forged.find("\"version\": 1"), 12, "\"version\": 7");
  const std::string forgedFile = Make("forged.root.json", forged);
  fs::remove(Root() + "/machine/trusted-root.json");
  ProgramResult refused = Ksrelease({"trust", forgedFile});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_THAT(refused.err, HasSubstr("trusted-root.json: недостаточно действительных подписей"));
  EXPECT_FALSE(Exists(Root() + "/machine/trusted-root.json"));
  EXPECT_EQ(Ksrelease({"trust", Make("not-json", "{")}).exitCode, 1);
}

TEST_F(KsreleaseTest, FailsWithStatusOneAndAReason) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"publish", "--master", Root() + "/master", "--keys", Root()},
       "корня нет: сначала ksrelease init"},
      {{"frobnicate"}, "frobnicate"},
      {{"publish"}, "--master is required"},
      {{"init", "--master", Root() + "/master", "--keys", Root() + "/k", "--root-keys", "2",
        "--threshold", "3"},
       "порог 3 из 2 ключей невозможен"},
      {{"verify", "--master", Root() + "/missing"}, "Directory does not exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    ProgramResult result = Ksrelease(c.args);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_THAT(result.err + result.out, HasSubstr(c.message));
  }
  ProgramResult help = Ksrelease({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_THAT(help.out, HasSubstr("publish"));
  EXPECT_THAT(help.out, Not(HasSubstr("error")));
}

// A release published into a folder of its own and switched to in the same command: the
// link an update server serves turns to it in one rename; a folder is never replaced.
TEST_F(KsreleaseTest, PublishSwitchesTheServedLinkToTheNewRelease) {
  InitAndPublish();
  const std::string link = Root() + "/served";
  ProgramResult first =
      Ksrelease({"publish", "--master", Master(), "--keys", Keys(), "--switch", link});
  ASSERT_EQ(first.exitCode, 0) << first.err;
  EXPECT_EQ(fs::read_symlink(link), fs::path("master"));

  fs::copy(Master(), Root() + "/rel2", fs::copy_options::recursive);
  Make("rel2/Sub/Lib.dll", "library 2");
  ProgramResult second =
      Ksrelease({"publish", "--master", Root() + "/rel2", "--keys", Keys(), "--switch", link});
  ASSERT_EQ(second.exitCode, 0) << second.err;
  EXPECT_EQ(fs::read_symlink(link), fs::path("rel2"));
  EXPECT_EQ(Read(link + "/Sub/Lib.dll"), "library 2");
  EXPECT_FALSE(fs::exists(fs::symlink_status(link + ".new")));

  ProgramResult refused =
      Ksrelease({"publish", "--master", Root() + "/rel2", "--keys", Keys(), "--switch", Master()});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_THAT(refused.err, HasSubstr("не символическая ссылка"));
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(Master())));
  // Refused before anything was signed.
  EXPECT_THAT(refused.out, Not(HasSubstr("signed")));
}

}  // namespace
