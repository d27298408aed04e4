// Runs the built ksreg program against the test's own hives.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "SettingsSandbox.h"
#include "platform/Process.h"
#include "platform/Registry.h"

using namespace settings_test;
using platform::RegistryHive;
using platform::RegistryKey;
using platform::RegValue;
using platform::RegValueKind;

namespace {

const std::string kProgram = std::string(KS_BIN_DIR) + "/ksreg";

// Runs ksreg as a child process, checks its exit status and then reads the hives directly, so that
// both the command line and the stored result are covered. Each run is a separate process, so
// whatever one command leaves for the next has to pass through the stored hives.
class KsregProgramTest : public SettingsSandbox {
 protected:
  void SetUp() override {
    SettingsSandbox::SetUp();
    // A fatal failure in SetUp keeps gtest from running the test body, so a program that was not
    // built gives this one message instead of a row of puzzling statuses.
    ASSERT_TRUE(std::filesystem::exists(kProgram)) << kProgram << " is not built";
  }

  // The exit status of ksreg with these arguments (it inherits the test's
  // environment, hence its hives).
  static int Ksreg(const std::vector<std::string>& args) {
    // Waits for the program to end, so commands never overlap and the hives can be read as soon as
    // this returns.
    return platform::WaitForChildExit(platform::StartProcess(kProgram, args));
  }

  // Every key below `path`, with its values, as comparable text.
  static std::string Tree(RegistryHive hive, const std::string& path) {
    // With false as the last argument a missing key gives null and is not created, so looking at a
    // tree does not change it.
    auto key = RegistryKey::Open(hive, path, platform::kKeyRead, false);
    if (!key) return "(missing)";
    std::string out;
    // A std::function and not auto, because the lambda calls itself by name for the subkeys.
    std::function<void(const RegistryKey&)> walk = [&](const RegistryKey& k) {
      out += "[" + k.Path() + "]\n";
      for (const std::string& name : k.ValueNames()) {
        RegValue value = *k.ReadValue(name);
        // The kind is part of the text, so two values with equal bytes but different kinds do not
        // compare as equal. A DWord shows as "name=4:" followed by its raw bytes.
        out += name + "=" + std::to_string(static_cast<int>(value.Kind)) + ":" + value.Data + "\n";
      }
      for (const std::string& name : k.SubKeyNames()) {
        walk(*k.OpenSubKey(name, platform::kKeyRead, false));
      }
    };
    walk(*key);
    return out;
  }
};

TEST_F(KsregProgramTest, ExportDeleteImportGivesBackTheSameTree) {
  // The tree gathers what a text format can easily lose: quotes and backslashes, a long binary
  // value, an unnamed default value, non-Latin text and several value types.
  const std::string key = "HKCU\\Software\\Tarnel\\ZodeveVirevud";
  ASSERT_EQ(
      Ksreg({"add", key + "\\7.3\\Updater", "/v", "UpdateKind", "/t", "REG_DWORD", "/d", "2"}), 0);
  ASSERT_EQ(Ksreg({"add", key + "\\7.3\\Updater", "/v", "Path", "/d", "\\\\srv\\\"share\""}), 0);
  ASSERT_EQ(Ksreg({"add", key + "\\7.3\\Updater", "/v", "Bin", "/t", "REG_BINARY", "/d",
                   std::string(100, 'a')}),
            0);
  ASSERT_EQ(Ksreg({"add", key + "\\7.3", "/ve", "/d", "по умолчанию"}), 0);
  ASSERT_EQ(Ksreg({"add", key + "\\7.3", "/v", "Q", "/t", "REG_QWORD", "/d", "0x123456789"}), 0);
  ASSERT_EQ(Ksreg({"add", key + "\\7.3", "/v", "E", "/t", "REG_EXPAND_SZ", "/d", "%HOME%\\x"}), 0);
  // A key without values has to survive the round trip as well; in the tree text it is a line with
  // its path alone.
  ASSERT_EQ(Ksreg({"add", key + "\\7.2\\Empty"}), 0);
  const std::string before = Tree(RegistryHive::CurrentUser, "Software\\Tarnel");
  // Makes sure the tree really has content, since two missing or empty trees would compare as
  // equal below.
  ASSERT_NE(before.find("UpdateKind=4:"), std::string::npos);

  const std::string file = Folder() + "/tree.reg";
  // The export names the hive in full and the delete uses the short form; both must reach the same
  // key.
  ASSERT_EQ(Ksreg({"export", "HKEY_CURRENT_USER\\Software\\Tarnel", file}), 0);
  ASSERT_EQ(Ksreg({"delete", "HKCU\\Software\\Tarnel", "/f"}), 0);
  EXPECT_EQ(Tree(RegistryHive::CurrentUser, "Software\\Tarnel"), "(missing)");
  EXPECT_NE(Ksreg({"query", "HKCU\\Software\\Tarnel"}), 0);
  ASSERT_EQ(Ksreg({"import", file}), 0);
  EXPECT_EQ(Tree(RegistryHive::CurrentUser, "Software\\Tarnel"), before);

  // A second export of the imported tree is the same file.
  const std::string again = Folder() + "/again.reg";
  ASSERT_EQ(Ksreg({"export", "HKCU\\Software\\Tarnel", again}), 0);
  EXPECT_EQ(ReadFile(again), ReadFile(file));
}

TEST_F(KsregProgramTest, ValuesAreAddedQueriedAndDeleted) {
  const std::string key = "HKLM\\Software\\Test";
  ASSERT_EQ(Ksreg({"add", key, "/v", "Count", "/t", "reg_dword", "/d", "7"}), 0);
  EXPECT_EQ(StoredValue("Software\\Test", "Count", RegistryHive::LocalMachine), DWord(7));
  // The name is matched without regard to case, so this replaces "Count" and adds no second value;
  // the 0x prefix marks the number as hexadecimal.
  ASSERT_EQ(Ksreg({"add", key, "/v", "COUNT", "/t", "REG_DWORD", "/d", "0x8"}), 0);  // overwrites
  EXPECT_EQ(StoredValue("Software\\Test", "Count", RegistryHive::LocalMachine), DWord(8));
  EXPECT_EQ(Ksreg({"query", key, "/v", "count"}), 0);
  EXPECT_EQ(Ksreg({"query", "HKLM\\Software", "/s"}), 0);
  ASSERT_EQ(Ksreg({"delete", key, "/v", "Count"}), 0);
  EXPECT_FALSE(StoredValue("Software\\Test", "Count", RegistryHive::LocalMachine).has_value());
  // Deleting the last value leaves its key in place.
  EXPECT_TRUE(platform::RegistryKeyExists(RegistryHive::LocalMachine, "Software\\Test"));
}

TEST_F(KsregProgramTest, MissingKeysValuesAndBadInputFail) {
  ASSERT_EQ(Ksreg({"add", "HKCU\\Software\\Here", "/v", "A", "/d", "x"}), 0);
  // Status 1 means that the command was understood but could not be carried out, 2 that the
  // command line itself is wrong. A query of an absent key gives 1 and a query without a key gives
  // 2; an unknown hive or a malformed number still counts as 1.
  struct Case {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"query", "HKCU\\Software\\Nowhere"}, 1},
      {{"query", "HKCU\\Software\\Here", "/v", "B"}, 1},
      {{"delete", "HKCU\\Software\\Nowhere"}, 1},
      {{"delete", "HKCU\\Software\\Here", "/v", "B"}, 1},
      {{"delete", "HKCU"}, 1},
      {{"export", "HKCU\\Software\\Nowhere", "x.reg"}, 1},
      {{"import", "/nonexistent/file.reg"}, 1},
      {{"add", "HKCU\\Software\\Here", "/v", "N", "/t", "REG_DWORD", "/d", "many"}, 1},
      {{"add", "HKXX\\Software"}, 1},
      {{}, 2},
      {{"--help"}, 0},
      {{"/?"}, 0},
      {{"frobnicate"}, 2},
      {{"query"}, 2},
      {{"add", "HKCU\\Software\\Here", "/t", "REG_MULTI_SZ", "/v", "M"}, 2},
      {{"add", "HKCU\\Software\\Here", "/v"}, 2},
      {{"delete", "HKCU\\Software\\Here", "/v", "A", "/ve"}, 2},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& arg : c.args) shown += arg + " ";
    EXPECT_EQ(Ksreg(c.args), c.status) << shown;
  }
  // Nothing of the failed calls reached the store.
  EXPECT_EQ(StoredValue("Software\\Here", "A"), Str("x"));
  EXPECT_FALSE(StoredValue("Software\\Here", "N").has_value());
  // The failed query, delete and export must not have created the key they were looking for.
  EXPECT_FALSE(platform::RegistryKeyExists(RegistryHive::CurrentUser, "Software\\Nowhere"));
}

TEST_F(KsregProgramTest, ImportChecksTheWholeFileBeforeChangingAnything) {
  // The first value is valid and the second is not. An import that wrote line by line would leave
  // the key with "A" in it, so the missing key shows that parsing ends before the first write.
  const std::string file = WriteFile("bad.reg",
                                     "Windows Registry Editor Version 5.00\r\n\r\n"
                                     "[HKEY_CURRENT_USER\\Software\\First]\r\n"
                                     "\"A\"=dword:00000001\r\n"
                                     "\"B\"=dword:notanumber\r\n");
  EXPECT_EQ(Ksreg({"import", file}), 1);
  EXPECT_FALSE(platform::RegistryKeyExists(RegistryHive::CurrentUser, "Software\\First"));
}

}  // namespace
