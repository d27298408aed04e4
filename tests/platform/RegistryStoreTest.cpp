/*
 * Tests a registry kept in SQLite files, one per hive, through keys, typed values, tree copies and
 * deletions. The fixture points both hives into a scratch folder that starts without any store, so
 * creation on first use is exercised as well. Later tests fork writers that run at the same time,
 * are killed midway or hold a lock, and check that the file stays whole. The last ones damage a
 * store and expect it to be moved aside with its bytes unchanged.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/Errors.h"
#include "platform/Registry.h"
#include "tests/support/ScratchFolder.h"

using namespace platform;

namespace {

// Points both hives at a temporary folder of the test's own.
class RegistryStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FScratch.emplace("ks-registry-store");
    FRoot = FScratch->Path();
    // Remembering has to come before the two setenv calls, or TearDown would restore the test's
    // own paths.
    Remember("XDG_CONFIG_HOME");
    Remember("KS_HKLM_PATH");
    // Neither folder exists yet, so the store has to create them on its first write.
    setenv("XDG_CONFIG_HOME", (FRoot + "/config").c_str(), 1);
    setenv("KS_HKLM_PATH", (FRoot + "/machine/hklm.db").c_str(), 1);
  }
  void TearDown() override {
    // A variable that was unset is removed again, while one that was set to an empty text gets the
    // empty text back.
    for (const auto& [name, value] : FSaved) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    FScratch.reset();
  }
  void Remember(const std::string& name) {
    const char* value = getenv(name.c_str());
    FSaved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
  }

  // Opens the key with full access and creates what is missing on the way. Tests also call it just
  // to make a key exist and drop the handle at once.
  static std::unique_ptr<RegistryKey> Create(const std::string& path,
                                             RegistryHive hive = RegistryHive::CurrentUser) {
    return RegistryKey::Open(hive, path, kKeyAllAccess, true);
  }
  static RegValue Str(const std::string& text) {
    return RegValue{RegValueKind::String, RegStringData(text)};
  }
  static RegValue DWord(uint32_t value) {
    return RegValue{RegValueKind::DWord, RegDWordData(value)};
  }

  std::optional<test_support::ScratchFolder> FScratch;
  std::string FRoot;
  std::vector<std::pair<std::string, std::optional<std::string>>> FSaved;
};

TEST_F(RegistryStoreTest, StringDataIsUtf16WithTerminatingZero) {
  // The lengths are given explicitly because the data contains zero bytes. "abc" takes three units
  // of two bytes plus a two-byte terminator, 8 bytes in all, with the low byte of each unit first.
  struct Case {
    std::string text;
    std::string data;
  } cases[] = {
      {"", std::string("\0\0", 2)},
      {"abc", std::string("a\0b\0c\0\0\0", 8)},
      {"Ж", std::string("\x16\x04\0\0", 4)},
      {"\xF0\x9F\x98\x80", std::string("\x3D\xD8\x00\xDE\0\0", 6)},  // U+1F600, a surrogate pair
      {"a\xFFz", std::string("a\0\xFD\xFFz\0\0\0", 8)},              // invalid byte -> U+FFFD
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RegStringData(c.text), c.data) << c.text;
  }
  for (const Case& c : cases) {
    // The invalid byte was replaced by U+FFFD when written, so its original text cannot come back
    // and the case is left out of the reverse check.
    if (c.text.find('\xFF') == std::string::npos) {
      EXPECT_EQ(RegDataString(c.data), c.text);
    }
  }
}

TEST_F(RegistryStoreTest, StringDataReadsUpToTheFirstZeroAndToleratesOddForms) {
  // The unit "c" follows the first zero unit and is therefore not part of the text.
  EXPECT_EQ(RegDataString(std::string("a\0b\0\0\0c\0", 8)), "ab");
  EXPECT_EQ(RegDataString(std::string("a\0b\0", 4)), "ab");                  // no terminator
  EXPECT_EQ(RegDataString(std::string("a\0b", 3)), "a");                     // odd last byte
  // The unit D800 opens a surrogate pair, but "z" cannot complete it. The lone half becomes
  // U+FFFD, in UTF-8 EF BF BD, and the "z" is kept.
  EXPECT_EQ(RegDataString(std::string("\x00\xD8z\0", 4)), "\xEF\xBF\xBDz");  // lone surrogate
  // Numbers are stored with the lowest byte first, so 0x01020304 becomes 04 03 02 01.
  EXPECT_EQ(RegDWordData(0x01020304), std::string("\x04\x03\x02\x01", 4));
  EXPECT_EQ(RegQWordData(0x0102030405060708ULL),
            std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8));
}

TEST_F(RegistryStoreTest, HiveFilesFollowTheEnvironment) {
  EXPECT_EQ(RegistryHiveFile(RegistryHive::CurrentUser),
            FRoot + "/config/ZodeveVirevud/registry-hkcu.db");
  EXPECT_EQ(RegistryHiveFile(RegistryHive::LocalMachine), FRoot + "/machine/hklm.db");
  // The path must follow the environment at each call; one kept from the call above would still
  // name the scratch folder. TearDown puts the variable back.
  unsetenv("KS_HKLM_PATH");
  EXPECT_EQ(RegistryHiveFile(RegistryHive::LocalMachine),
            "/var/lib/ZodeveVirevud/registry-hklm.db");
  EXPECT_STREQ(RegistryHiveName(RegistryHive::CurrentUser), "HKEY_CURRENT_USER");
  EXPECT_STREQ(RegistryHiveName(RegistryHive::LocalMachine), "HKEY_LOCAL_MACHINE");
}

TEST_F(RegistryStoreTest, OpeningAMissingKeyWithoutCreateCreatesNothing) {
  EXPECT_EQ(RegistryKey::Open(RegistryHive::CurrentUser, "Software\\X", kKeyRead, false), nullptr);
  // Full access alone does not create anything; only the last argument does.
  EXPECT_EQ(RegistryKey::Open(RegistryHive::CurrentUser, "Software\\X", kKeyAllAccess, false),
            nullptr);
  EXPECT_FALSE(RegistryKeyExists(RegistryHive::CurrentUser, "Software"));
  EXPECT_FALSE(std::filesystem::exists(RegistryHiveFile(RegistryHive::CurrentUser)));
  // Deleting from a hive that has no file must report that nothing was there, and must not create
  // the file in doing so.
  EXPECT_FALSE(RegistryDeleteKey(RegistryHive::CurrentUser, "Software"));
  EXPECT_FALSE(std::filesystem::exists(RegistryHiveFile(RegistryHive::CurrentUser)));
}

TEST_F(RegistryStoreTest, FilesAreCreatedWithTheirPermissionsAndAWriteAheadJournal) {
  Create("\\Software\\Tarnel\\")->WriteValue("A", DWord(1));
  Create("Software", RegistryHive::LocalMachine)->WriteValue("A", DWord(1));
  // The user's hive and its folders are closed to others, while the machine's hive can be read by
  // everyone and written by its owner. Folders created on the way count too.
  struct Case {
    std::string path;
    mode_t mode;
  } cases[] = {
      {FRoot + "/config", 0700},
      {FRoot + "/config/ZodeveVirevud", 0700},
      {RegistryHiveFile(RegistryHive::CurrentUser), 0600},
      {FRoot + "/machine", 0755},
      {RegistryHiveFile(RegistryHive::LocalMachine), 0644},
  };
  for (const Case& c : cases) {
    struct stat info {};
    ASSERT_EQ(stat(c.path.c_str(), &info), 0) << c.path;
    EXPECT_EQ(info.st_mode & 0777, c.mode) << c.path;
  }
  // Read through a plain SQLite connection: the write-ahead mode is recorded in the database file,
  // so a new connection reports it without setting it.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(RegistryHiveFile(RegistryHive::CurrentUser).c_str(), &db), SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &statement, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)), "wal");
  // The statement has to be finalized first, since sqlite3_close refuses to close a connection
  // that still has one.
  sqlite3_finalize(statement);
  sqlite3_close(db);
}

TEST_F(RegistryStoreTest, KeyPathsIgnoreCaseAndKeepTheFirstSpelling) {
  // Backslashes at either end are dropped from the path that the key reports.
  auto key = Create("\\Software\\Tarnel\\ZodeveVirevud\\7.3\\");
  EXPECT_EQ(key->Path(), "Software\\Tarnel\\ZodeveVirevud\\7.3");
  auto again = Create("SOFTWARE\\tarnel\\ZODEVEVIREVUD\\7.3\\Updater");
  // Components that exist keep their stored spelling whatever the caller wrote; only "Updater" is
  // new and takes the spelling given here.
  EXPECT_EQ(again->Path(), "Software\\Tarnel\\ZodeveVirevud\\7.3\\Updater");
  EXPECT_TRUE(RegistryKeyExists(RegistryHive::CurrentUser, "software\\TARNEL"));
  // A doubled backslash counts as one separator, and the empty path below means the root of the
  // hive.
  EXPECT_TRUE(RegistryKeyExists(RegistryHive::CurrentUser, "Software\\\\Tarnel\\"));
  EXPECT_TRUE(RegistryKeyExists(RegistryHive::CurrentUser, ""));
  // Names must match whole: "Tarne" is only the beginning of an existing name.
  EXPECT_FALSE(RegistryKeyExists(RegistryHive::CurrentUser, "Software\\Tarne"));
  // Cyrillic names compare without regard to case too.
  Create("Software\\Настройки");
  EXPECT_TRUE(RegistryKeyExists(RegistryHive::CurrentUser, "SOFTWARE\\НАСТРОЙКИ"));
  // The hives are separate stores, so what was created for the user does not appear for the
  // machine.
  EXPECT_FALSE(RegistryKeyExists(RegistryHive::LocalMachine, "Software"));
}

TEST_F(RegistryStoreTest, SubKeysAreListedWithoutRegardToCase) {
  auto root = Create("Software");
  for (const char* name : {"beta", "Alpha", "GAMMA", "alpha2"}) {
    root->OpenSubKey(name, kKeyAllAccess, true);
  }
  // Sorted by name without case. A comparison of bytes would put GAMMA before alpha2, because
  // capitals come first there.
  EXPECT_EQ(root->SubKeyNames(), (std::vector<std::string>{"Alpha", "alpha2", "beta", "GAMMA"}));
  auto sub = root->OpenSubKey("BETA\\Deeper", kKeyAllAccess, true);
  EXPECT_EQ(sub->Path(), "Software\\beta\\Deeper");
  EXPECT_EQ(root->OpenSubKey("Missing", kKeyRead, false), nullptr);
}

TEST_F(RegistryStoreTest, ValuesKeepKindBytesAndFirstSpelling) {
  auto key = Create("Software\\App");
  key->WriteValue("Name", Str("first"));
  key->WriteValue("Count", DWord(7));
  key->WriteValue("", Str("default value"));
  // The first byte is zero, so the length is given explicitly; data cut at a zero would come back
  // empty.
  key->WriteValue("Blob", RegValue{RegValueKind::Binary, std::string("\0\1\2", 3)});
  key->WriteValue("NAME", Str("second"));  // replaces, keeps "Name"
  // The number 1 << 40 does not fit into 32 bits, so it needs the eight-byte kind.
  key->WriteValue("big", RegValue{RegValueKind::QWord, RegQWordData(1ULL << 40)});

  // Values are listed in the order of their first writing, not sorted like subkeys. Writing "NAME"
  // replaced the data but left "Name" in first place.
  EXPECT_EQ(key->ValueNames(), (std::vector<std::string>{"Name", "Count", "", "Blob", "big"}));
  EXPECT_EQ(key->ReadValue("name"), Str("second"));
  EXPECT_EQ(key->ReadValue("COUNT"), DWord(7));
  EXPECT_EQ(key->ReadValue(""), Str("default value"));
  EXPECT_EQ(key->ReadValue("blob")->Data, std::string("\0\1\2", 3));
  EXPECT_EQ(key->ReadValue("Big")->Kind, RegValueKind::QWord);
  EXPECT_FALSE(key->ReadValue("Missing").has_value());
  EXPECT_TRUE(key->ValueExists("bLoB"));

  EXPECT_TRUE(key->DeleteValue("BLOB"));
  // The result tells whether a value was there to delete, so the second attempt gives false.
  EXPECT_FALSE(key->DeleteValue("Blob"));
  EXPECT_FALSE(key->ValueExists("Blob"));

  // A second handle (and a new connection) sees the same.
  auto other = RegistryKey::Open(RegistryHive::CurrentUser, "software\\app", kKeyRead, false);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->ReadValue("Name"), Str("second"));
}

TEST_F(RegistryStoreTest, AccessRightsOfTheHandleAreEnforced) {
  Create("Software\\App")->WriteValue("A", DWord(1));
  auto reader = RegistryKey::Open(RegistryHive::CurrentUser, "Software\\App", kKeyRead, false);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->ReadValue("A"), DWord(1));
  EXPECT_THROW(reader->WriteValue("A", DWord(2)), EOSError);
  EXPECT_THROW(reader->DeleteValue("A"), EOSError);
  // Creating a subkey changes the parent, so the parent's handle needs the right to write even if
  // the new key is wanted for reading only.
  EXPECT_THROW(reader->OpenSubKey("New", kKeyRead, true), EOSError);
  // The value is still 1, so the refused write and the refused deletion had no effect.
  EXPECT_EQ(reader->ReadValue("A"), DWord(1));

  auto writer = RegistryKey::Open(RegistryHive::CurrentUser, "Software\\App", kKeyWrite, false);
  ASSERT_NE(writer, nullptr);
  writer->WriteValue("B", DWord(2));
  // The right to write does not include reading, not even of a value this handle has just written.
  EXPECT_THROW(writer->ReadValue("B"), EOSError);
  EXPECT_THROW(writer->SubKeyNames(), EOSError);
  // The reader was opened before B was written, so a handle reads the present state of the store
  // and not that of its opening.
  EXPECT_EQ(reader->ReadValue("B"), DWord(2));
}

TEST_F(RegistryStoreTest, DeletingAKeyTakesItsTreeAndOrphansOpenHandles) {
  // This handle stays open while an ancestor of its key is deleted below.
  auto key = Create("Software\\App\\Sub\\Deeper");
  key->WriteValue("V", DWord(1));
  Create("Software\\App")->WriteValue("W", DWord(2));
  Create("Software\\Other")->WriteValue("X", DWord(3));

  EXPECT_TRUE(RegistryDeleteKey(RegistryHive::CurrentUser, "SOFTWARE\\APP"));
  EXPECT_FALSE(RegistryKeyExists(RegistryHive::CurrentUser, "Software\\App"));
  EXPECT_FALSE(RegistryKeyExists(RegistryHive::CurrentUser, "Software\\App\\Sub"));
  // A sibling beside the deleted key must survive.
  EXPECT_TRUE(RegistryKeyExists(RegistryHive::CurrentUser, "Software\\Other"));
  EXPECT_FALSE(RegistryDeleteKey(RegistryHive::CurrentUser, "Software\\App"));
  EXPECT_FALSE(RegistryDeleteKey(RegistryHive::CurrentUser, ""));  // the root stays

  // The old handle reads nothing and cannot write, even once a key of the
  // same path exists again.
  Create("Software\\App\\Sub\\Deeper")->WriteValue("V", DWord(9));
  // The new key of the same path has a V of 9, yet the old handle finds none: it belongs to the
  // deleted key and not to the path.
  EXPECT_FALSE(key->ValueExists("V"));
  EXPECT_THROW(key->WriteValue("V", DWord(5)), EOSError);
  EXPECT_THROW(key->OpenSubKey("Child", kKeyAllAccess, true), EOSError);
  // Still 9 and not 5, so the refused write did not land in the new key.
  EXPECT_EQ(Create("Software\\App\\Sub\\Deeper")->ReadValue("V"), DWord(9));
}

TEST_F(RegistryStoreTest, CopyTreeMergesValuesAndSubKeys) {
  auto source = Create("Software\\Tarnel\\App\\7.2");
  source->WriteValue("Kind", DWord(1));
  // The backslashes belong to the value's data, where they are not separators and must be copied
  // unchanged.
  source->OpenSubKey("Updater", kKeyAllAccess, true)->WriteValue("Path", Str("\\\\srv\\share"));
  source->OpenSubKey("Updater\\Deep", kKeyAllAccess, true)->WriteValue("", Str("d"));
  auto target = Create("Software\\Tarnel\\App\\7.3");
  target->WriteValue("Kind", DWord(5));
  target->WriteValue("Own", DWord(6));
  // Prepared in capitals so that the copy meets an existing subkey whose spelling differs from the
  // source's.
  target->OpenSubKey("UPDATER", kKeyAllAccess, true);

  ASSERT_TRUE(RegistryCopyTree(RegistryHive::CurrentUser, "Software\\Tarnel\\App\\7.2",
                               RegistryHive::CurrentUser, "Software\\Tarnel\\App\\7.3"));
  // Where both sides have a value the source wins, so 5 becomes 1. Values found only in the
  // target, such as Own, stay.
  EXPECT_EQ(target->ReadValue("Kind"), DWord(1));
  EXPECT_EQ(target->ReadValue("Own"), DWord(6));
  auto updater = target->OpenSubKey("Updater", kKeyRead, false);
  ASSERT_NE(updater, nullptr);
  EXPECT_EQ(updater->Path(), "Software\\Tarnel\\App\\7.3\\UPDATER");  // existing spelling stays
  EXPECT_EQ(updater->ReadValue("path"), Str("\\\\srv\\share"));
  EXPECT_EQ(target->OpenSubKey("Updater\\Deep", kKeyRead, false)->ReadValue(""), Str("d"));
  // The source is unchanged.
  EXPECT_EQ(source->ReadValue("Kind"), DWord(1));
  EXPECT_FALSE(source->ValueExists("Own"));

  // Without a source the copy returns false and leaves no empty target behind.
  EXPECT_FALSE(RegistryCopyTree(RegistryHive::CurrentUser, "Software\\Missing",
                                RegistryHive::CurrentUser, "Software\\Target"));
  EXPECT_FALSE(RegistryKeyExists(RegistryHive::CurrentUser, "Software\\Target"));
}

TEST_F(RegistryStoreTest, CopyTreeIntoItsOwnSubKeyAndAcrossHives) {
  Create("Software\\A")->WriteValue("V", DWord(1));
  Create("Software\\A\\B")->WriteValue("W", DWord(2));
  // The target lies inside the tree being copied. The copy must work from the source as it was at
  // the start, or it would find its own output and go on copying it.
  ASSERT_TRUE(RegistryCopyTree(RegistryHive::CurrentUser, "Software\\A", RegistryHive::CurrentUser,
                               "Software\\A\\B\\Copy"));
  auto copy = RegistryKey::Open(RegistryHive::CurrentUser, "Software\\A\\B\\Copy", kKeyRead, false);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->ReadValue("V"), DWord(1));
  EXPECT_EQ(copy->SubKeyNames(), std::vector<std::string>{"B"});
  // The copied B has no subkey "Copy", which shows that the new tree was not taken for part of the
  // source.
  EXPECT_EQ(copy->OpenSubKey("B", kKeyRead, false)->SubKeyNames(), std::vector<std::string>{});

  ASSERT_TRUE(RegistryCopyTree(RegistryHive::CurrentUser, "Software\\A", RegistryHive::LocalMachine,
                               "Software\\FromUser"));
  // Only the target's hive differs here; the subkey B must arrive in the other file with its
  // value.
  auto machine =
      RegistryKey::Open(RegistryHive::LocalMachine, "Software\\FromUser\\B", kKeyRead, false);
  ASSERT_NE(machine, nullptr);
  EXPECT_EQ(machine->ReadValue("W"), DWord(2));
}

// Two processes writing values into one key at the same moment, starting on
// a hive that does not exist yet: each keeps every one of its values.
TEST_F(RegistryStoreTest, TwoProcessesWritingAtOnceKeepBothTheirValues) {
  constexpr int kValues = 60;
  // Both children wait until the parent closes this pipe, then start together.
  int start[2];
  ASSERT_EQ(pipe(start), 0);
  std::vector<pid_t> children;
  for (int process = 0; process < 2; ++process) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child's own copy of the write end has to go, or its read below would never see the end
      // of the pipe.
      close(start[1]);
      char ignored;
      (void)!read(start[0], &ignored, 1);
      int status = 0;
      // No exception may travel on into the test framework in the forked child, which would then
      // run as a second copy of the test program. A failure becomes exit status 1 instead.
      try {
        // The key is opened anew for each value, so the two processes also compete in creating the
        // file and the shared key.
        for (int i = 0; i < kValues; ++i) {
          auto key =
              RegistryKey::Open(RegistryHive::CurrentUser, "Software\\Shared", kKeyAllAccess, true);
          // The process number is in both name and number: process 1 writes P1_5 with 1005, so a
          // value that ended up under the other's name would be noticed.
          key->WriteValue("P" + std::to_string(process) + "_" + std::to_string(i),
                          DWord(static_cast<uint32_t>(process * 1000 + i)));
          Create("Software\\Shared\\P" + std::to_string(process) + "\\K" + std::to_string(i));
        }
      } catch (...) {
        status = 1;
      }
      // _exit leaves without the exit handlers and stream buffers copied from the parent, which
      // belong to the parent alone.
      _exit(status);
    }
    children.push_back(pid);
  }
  close(start[0]);
  // With the last write end closed, both waiting reads return at once and the children start.
  close(start[1]);
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // WEXITSTATUS has a meaning only for a child that ended normally, so this has to be checked
    // first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  auto key = RegistryKey::Open(RegistryHive::CurrentUser, "Software\\Shared", kKeyRead, false);
  // Two processes with 60 values each make 120; a smaller count would mean that one writer undid
  // the other's work.
  EXPECT_EQ(key->ValueNames().size(), 2u * kValues);
  for (int process = 0; process < 2; ++process) {
    for (int i = 0; i < kValues; ++i) {
      EXPECT_EQ(key->ReadValue("P" + std::to_string(process) + "_" + std::to_string(i)),
                DWord(static_cast<uint32_t>(process * 1000 + i)));
    }
    EXPECT_EQ(key->OpenSubKey("P" + std::to_string(process), kKeyRead, false)->SubKeyNames().size(),
              static_cast<size_t>(kValues));
  }
}

// A writer killed at an arbitrary moment of a loop of writes leaves a store
// that opens and reads, with every transaction either whole or absent: the
// target tree is replaced by a copy of a fixed source in each step.
TEST_F(RegistryStoreTest, AWriterKilledMidWriteLeavesAWholeStore) {
  // Forty values of 3000 bytes make about 120 kB for each copy, so a transaction spreads over many
  // pages and a kill has a chance to land inside it.
  constexpr int kSourceValues = 40;
  auto source = Create("Software\\Source");
  // Each value is filled with a byte equal to its number, so the check after the kill can tell
  // which value it reads.
  for (int i = 0; i < kSourceValues; ++i) {
    source->WriteValue("V" + std::to_string(i),
                       RegValue{RegValueKind::Binary, std::string(3000, static_cast<char>(i))});
  }
  // A SQLite connection must not be carried across a fork, so the handle is released before the
  // children start.
  source.reset();
  for (int round = 0; round < 6; ++round) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(ready[0]);
      for (long step = 0;; ++step) {
        // Deleting and copying are two separate transactions, so a kill between them leaves no
        // target at all.
        RegistryDeleteKey(RegistryHive::CurrentUser, "Software\\Target");
        RegistryCopyTree(RegistryHive::CurrentUser, "Software\\Source", RegistryHive::CurrentUser,
                         "Software\\Target");
        Create("Software\\Counter")->WriteValue("Step", DWord(static_cast<uint32_t>(step)));
        // The signal comes after the third full pass, so the counter has been written before the
        // parent may kill the child.
        if (step == 2) (void)!write(ready[1], "x", 1);
      }
    }
    close(ready[1]);
    char signal_byte;
    ASSERT_EQ(read(ready[0], &signal_byte, 1), 1);
    close(ready[0]);
    // The delay grows from 0 to 35 ms over the six rounds, so that the kills fall at different
    // points of the loop.
    usleep(static_cast<useconds_t>(round * 7000));
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The loop has no end, so a child that was not ended by the signal must have failed on its
    // own.
    ASSERT_TRUE(WIFSIGNALED(status));

    auto counter =
        RegistryKey::Open(RegistryHive::CurrentUser, "Software\\Counter", kKeyAllAccess, false);
    // Three counter writes had finished before the kill, and a finished write must not be lost.
    ASSERT_NE(counter, nullptr) << "round " << round;
    EXPECT_EQ(counter->ReadValue("Step")->Data.size(), 4u);
    auto target = RegistryKey::Open(RegistryHive::CurrentUser, "Software\\Target", kKeyRead, false);
    // A missing target is allowed, but one that exists must hold all 40 values with their full
    // data.
    if (target) {
      std::vector<std::string> names = target->ValueNames();
      ASSERT_EQ(names.size(), static_cast<size_t>(kSourceValues)) << "round " << round;
      for (int i = 0; i < kSourceValues; ++i) {
        EXPECT_EQ(target->ReadValue("V" + std::to_string(i))->Data,
                  std::string(3000, static_cast<char>(i)));
      }
    }
    // The store still takes writes.
    counter->WriteValue("After", DWord(1));
    EXPECT_EQ(counter->ReadValue("After"), DWord(1));
  }
}

// A store written straight through SQLite with a rollback journal, so that
// its pages are in the file itself; `rows` rows of some size fill a few pages.
void WriteRawStore(const std::string& file, int rows) {
  std::filesystem::create_directories(std::filesystem::path(file).parent_path());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  // The index keeps a second copy of the texts on pages of its own, which makes the file larger
  // and gives a check something to compare.
  std::string sql = "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT); CREATE INDEX tv ON t(v);";
  for (int i = 0; i < rows; ++i) {
    // The row number at the end makes each text different even though the letters repeat after 26
    // rows.
    sql += "INSERT INTO t(v) VALUES('" + std::string(200, static_cast<char>('a' + i % 26)) +
           std::to_string(i) + "');";
  }
  // An assertion in a helper returns from the helper only; the calling test goes on, though it is
  // marked as failed.
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

// Lists the files beside the store whose names start with the store's name followed by
// ".damaged-".
std::vector<std::string> DamagedCopies(const std::string& file) {
  std::vector<std::string> found;
  std::filesystem::path path(file);
  // Iterating over a missing folder would throw, and before the first write the folder may not
  // exist.
  if (!std::filesystem::exists(path.parent_path())) return found;
  for (const auto& entry : std::filesystem::directory_iterator(path.parent_path())) {
    std::string name = entry.path().filename().string();
    if (name.rfind(path.filename().string() + ".damaged-", 0) == 0) {
      found.push_back(entry.path().string());
    }
  }
  return found;
}

TEST_F(RegistryStoreTest, ADamagedStoreIsMovedAsideAndASoundOneStays) {
  const std::string file = RegistryHiveFile(RegistryHive::CurrentUser);
  // With no file there is nothing to move, and that is not an error.
  EXPECT_EQ(SetAsideDamagedRegistryStore(RegistryHive::CurrentUser), std::nullopt);

  struct Case {
    const char* name;
    std::function<void()> make;
    bool damaged;
  } cases[] = {
      {"not a database",
       [&] {
         std::filesystem::create_directories(std::filesystem::path(file).parent_path());
         // Five thousand letters without SQLite's header, so the file cannot be taken for a
         // database.
         std::ofstream(file, std::ios::binary) << std::string(5000, 'x');
       },
       true},
      {"malformed page",
       [&] {
         WriteRawStore(file, 200);
         // Opening for both reading and writing keeps the existing content; an output stream alone
         // would empty the file.
         std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
         // With pages of 4096 bytes this is byte 12304, 16 bytes into the fourth page. The first
         // page with the header stays intact, so the damage shows only when the content is
         // examined. The 200 rows make the file far longer than that.
         out.seekp(3 * 4096 + 16);
         out << std::string(600, '\xA5');
       },
       true},
      {"sound raw store", [&] { WriteRawStore(file, 50); }, false},
      {"sound store of this layer", [&] { Create("Software\\Tarnel")->WriteValue("A", DWord(7)); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without the store and without the damaged copies of the case before, so the
    // comparisons below see only its own files.
    for (const std::string& old : DamagedCopies(file)) std::filesystem::remove(old);
    std::filesystem::remove(file);
    c.make();
    std::string before;
    {
      // The bytes are read in a scope of their own, so the stream is closed before the store is
      // examined and possibly moved.
      std::ifstream in(file, std::ios::binary);
      before.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::optional<std::string> moved = SetAsideDamagedRegistryStore(RegistryHive::CurrentUser);
    if (c.damaged) {
      ASSERT_TRUE(moved.has_value());
      // There must be exactly one copy, and the returned path must be the one that names it.
      EXPECT_EQ(DamagedCopies(file), std::vector<std::string>{*moved});
      EXPECT_FALSE(std::filesystem::exists(file));
      std::ifstream in(*moved, std::ios::binary);
      // The damaged file is kept byte for byte, so whatever can still be recovered from it remains
      // available.
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
                before);
      // The next write starts an empty store.
      Create("Software\\Tarnel")->WriteValue("B", DWord(1));
      EXPECT_TRUE(RegistryKeyExists(RegistryHive::CurrentUser, "Software\\Tarnel"));
    } else {
      EXPECT_EQ(moved, std::nullopt);
      // For a sound store neither a copy nor a move may happen, and the file must still be in its
      // place.
      EXPECT_TRUE(DamagedCopies(file).empty());
      EXPECT_TRUE(std::filesystem::exists(file));
    }
  }
}

TEST_F(RegistryStoreTest, AStoreLockedByAnotherProcessIsWaitedForNotMoved) {
  const std::string file = RegistryHiveFile(RegistryHive::CurrentUser);
  // The store is written before the fork, so parent and child work on the same sound file.
  WriteRawStore(file, 20);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    // With a rollback journal an exclusive transaction keeps readers out as well, so the parent
    // cannot examine the file while it lasts.
    sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
    char byte = 1;
    // Sent only once the transaction has begun, so the parent does not look before the lock is in
    // place.
    [[maybe_unused]] ssize_t written = write(ready[1], &byte, 1);
    // The lock lasts another 700 ms, long enough for the parent's check to run into it.
    usleep(700 * 1000);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  close(ready[1]);
  // A locked database is busy and not damaged. The check has to outlast the holder and then find
  // the store sound, so it returns no path.
  EXPECT_EQ(SetAsideDamagedRegistryStore(RegistryHive::CurrentUser), std::nullopt);
  int status = 0;
  // Reaps the holder, so that no ended child is left behind for later tests.
  waitpid(holder, &status, 0);
  EXPECT_TRUE(DamagedCopies(file).empty());
  EXPECT_TRUE(std::filesystem::exists(file));
}

}  // namespace
