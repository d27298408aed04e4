// The start-up values that InitVars derives: the registry root from the
// client's file version and the switches, its migration from the previous
// minor versions, and the instance name.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "launch/KsParamStr.h"
#include "launch/StartupValues.h"
#include "platform/Registry.h"
#include "tests/settings/SettingsSandbox.h"
#include "updater/Client_Start.h"

namespace {

using settings_test::SettingsSandbox;

const std::string kBase = "\\Software\\Tarnel\\ZodeveVirevud\\";
const std::string kClient73 = KS_FIXTURE_DIR "/ClientRelease_7_3_0_1";
const std::string kClient71 = KS_FIXTURE_DIR "/ClientRelease_7_1_4_2";
const std::string kClient70 = KS_FIXTURE_DIR "/ClientRelease_7_0_9_3";

class RegistryRootTest : public SettingsSandbox {
 protected:
  void TearDown() override {
    InitSwitches(std::vector<std::string>{});
    SettingsSandbox::TearDown();
  }

  // A tree for version `release` (e.g. "7.1"): a value naming the release and
  // a sub-key with a value of its own.
  static void MakeTree(const std::string& release) {
    StoreValue(kBase + release + "\\Updater", "Path", Str("share of " + release));
    StoreValue(kBase + release + "\\Updater\\Window", "Left", DWord(17));
  }

  static bool KeyExists(const std::string& path) {
    return platform::RegistryKeyExists(platform::RegistryHive::CurrentUser, path);
  }

  // The release whose tree the root of this start holds, or "" when none.
  static std::string CopiedRelease(const std::string& root) {
    auto value = StoredValue(root + "Updater", "Path");
    if (!value) return "";
    EXPECT_EQ(StoredValue(root + "Updater\\Window", "Left"), DWord(17));
    for (const char* release : {"7.2", "7.1", "7.0", "6.9"}) {
      if (*value == Str(std::string("share of ") + release)) return release;
    }
    return "?";
  }
};

TEST_F(RegistryRootTest, MigratesFromTheNearestOfTheTwoPreviousMinorVersions) {
  struct Case {
    std::string client;
    std::vector<std::string> present;  // trees that exist before the start
    std::string root;                  // the root of this start
    std::string copied;                // the release copied into it, "" for none
  };
  const std::vector<Case> cases = {
      {kClient73, {"7.2", "7.1"}, "7.3", "7.2"}, {kClient73, {"7.1"}, "7.3", "7.1"},
      {kClient73, {"7.0"}, "7.3", ""},           {kClient73, {}, "7.3", ""},
      {kClient71, {"7.0"}, "7.1", "7.0"},        {kClient71, {"6.9"}, "7.1", ""},
      {kClient70, {"6.9"}, "7.0", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.client + " with " + std::to_string(c.present.size()) + " trees");
    for (const char* release : {"7.3", "7.2", "7.1", "7.0", "6.9"}) {
      platform::RegistryDeleteKey(platform::RegistryHive::CurrentUser, kBase + release);
    }
    for (const std::string& release : c.present) MakeTree(release);
    InitSwitches(std::vector<std::string>{});

    InitVars(c.client);

    std::string root = kBase + c.root + "\\";
    EXPECT_EQ(StartupValues().RegistryRoot, root);
    EXPECT_EQ(CopiedRelease(root), c.copied);
    if (c.copied.empty()) {
      EXPECT_FALSE(KeyExists(root));
    }
    // The old trees stay as they were.
    for (const std::string& release : c.present) {
      EXPECT_EQ(StoredValue(kBase + release + "\\Updater", "Path"), Str("share of " + release));
    }
  }
}

TEST_F(RegistryRootTest, ExistingRootIsLeftAsItIs) {
  MakeTree("7.2");
  StoreValue(kBase + "7.3\\Updater", "Path", Str("current"));
  InitSwitches(std::vector<std::string>{});
  InitVars(kClient73);
  EXPECT_EQ(StoredValue(kBase + "7.3\\Updater", "Path"), Str("current"));
  EXPECT_FALSE(StoredValue(kBase + "7.3\\Updater\\Window", "Left").has_value());
}

TEST_F(RegistryRootTest, SuffixAndInstanceNameFollowPrefixAndRegistryName) {
  struct Case {
    std::vector<std::string> switches;
    std::string root;      // with the client file present
    std::string bareRoot;  // without it
    std::string instance;
  };
  const std::string mutex = "Tarnel Soft Mutex: ZodeveVirevud_";
  const std::vector<Case> cases = {
      {{}, kBase + "7.3\\", kBase, mutex},
      {{"/PREFIX:ABC"}, kBase + "7.3_ABC\\", kBase + "_ABC\\", mutex + "ABC"},
      {{"/PREFIX:A", "/REGNAME:B"}, kBase + "7.3_A_B\\", kBase + "_A_B\\", mutex + "A"},
      {{"/REGNAME:B"}, kBase + "7.3_B\\", kBase + "_B\\", mutex},
      // A backslash of the prefix becomes an underscore in the instance name
      // only; the registry root keeps it.
      {{"/PREFIX:A\\B"}, kBase + "7.3_A\\B\\", kBase + "_A\\B\\", mutex + "A_B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.root);
    InitSwitches(c.switches);
    InitVars(kClient73);
    EXPECT_EQ(StartupValues().RegistryRoot, c.root);
    EXPECT_EQ(GetInstanceName(), c.instance);

    InitVars(Folder() + "/VaroRurazadivo.exe");
    EXPECT_EQ(StartupValues().RegistryRoot, c.bareRoot);
    EXPECT_EQ(GetInstanceName(), c.instance);
  }
}

TEST_F(RegistryRootTest, SuffixedRootMigratesFromTheSameSuffix) {
  StoreValue(kBase + "7.2\\Updater", "Path", Str("share of 7.2"));
  StoreValue(kBase + "7.1_ABC\\Updater", "Path", Str("share of 7.1 ABC"));
  InitSwitches(std::vector<std::string>{"/PREFIX:ABC"});
  InitVars(kClient73);
  EXPECT_EQ(StartupValues().RegistryRoot, kBase + "7.3_ABC\\");
  EXPECT_EQ(StoredValue(kBase + "7.3_ABC\\Updater", "Path"), Str("share of 7.1 ABC"));
}

TEST_F(RegistryRootTest, FileWithoutVersionBlockGivesTheBareRoot) {
  // A file that exists but carries no version block counts as no version.
  std::string plain = WriteFile("VaroRurazadivo.exe", "not a program");
  MakeTree("7.2");
  InitSwitches(std::vector<std::string>{});
  InitVars(plain);
  EXPECT_EQ(StartupValues().RegistryRoot, kBase);
}

TEST_F(RegistryRootTest, ClientFileInAnotherLetterCaseStillGivesTheVersion) {
  // The program folder holds the client as "varorurazadivo.exe"; the start-up
  // names it "VaroRurazadivo.exe".
  std::filesystem::copy_file(kClient73, Folder() + "/varorurazadivo.exe");
  InitSwitches(std::vector<std::string>{});
  InitVars(Folder() + "/VaroRurazadivo.exe");
  EXPECT_EQ(StartupValues().RegistryRoot, kBase + "7.3\\");
}

}  // namespace
