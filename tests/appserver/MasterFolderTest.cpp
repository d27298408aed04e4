#include <gtest/gtest.h>
#include <zlib.h>

#include "AppServerHarness.h"
#include "appserver/ErrorDocument.h"
#include "appserver/MasterFolder.h"
#include "common/XmlHelpers.h"

namespace {

using test_support::ScratchFolder;

TEST(MasterFolder, RefusesNamesOutsideTheFolder) {
  ScratchFolder folder;
  MasterFolder master(folder.Path());
  // Parent steps count by where they end: "a\..\..\x" enters one folder and leaves two. Drive
  // letters, server shares and rooted paths are refused with either kind of slash.
  for (const char* name : {"..\\x", "a\\..\\..\\x", "..", "C:\\x", "c:x", "\\\\server\\share\\x",
                           "//server/x", "/etc/passwd", "", "a/../../x"}) {
    for (bool resolve : {true, false}) {
      try {
        // Both branches of the conditional must have the same type, so the path from Resolve is
        // cast to void.
        resolve ? static_cast<void>(master.Resolve(name)) : master.CheckName(name);
        ADD_FAILURE() << (resolve ? "Resolve" : "CheckName") << " accepted " << name;
      } catch (const ETaskRefused& refused) {
        EXPECT_EQ(refused.Error().code, refusal::kFileRefused) << name;
      }
    }
  }
  // The length is given because a plain literal would end at the zero byte and test just "a".
  EXPECT_THROW(master.Resolve(std::string("a\0b", 3)), ETaskRefused);
  EXPECT_THROW(master.CheckName(std::string("a\0b", 3)), ETaskRefused);
  // Names inside pass whether or not the file exists.
  for (const char* name : {"x.dll", "\\Sub\\NEW.DLL", "a..b\\c.dll", "sub/x"}) {
    EXPECT_NO_THROW(master.CheckName(name)) << name;
  }
  EXPECT_THROW(MasterFolder("").CheckName("x"), ETaskRefused);
}

TEST(MasterFolder, ResolvesNamesWithoutRegardToCase) {
  ScratchFolder folder;
  std::string file = folder.Make("Sub/Client.DLL", "x");
  MasterFolder master(folder.Path());
  // The result carries the spelling found on disk, not the one asked for.
  EXPECT_EQ(master.Resolve("SUB\\CLIENT.dll"), file);
  EXPECT_EQ(master.Resolve("\\sub\\client.DLL"), file);  // one leading backslash is relative
  // The existing folder takes its spelling from disk, while the missing file keeps the requested
  // one.
  EXPECT_EQ(master.Resolve("sub/new.dll"), folder.Path() + "/Sub/new.dll");
  EXPECT_THROW(MasterFolder("").Resolve("x"), ETaskRefused);
}

TEST(MasterFolder, InventoryWalksMasksLevelByLevel) {
  ScratchFolder folder;
  folder.Make("Client.ini", "ini");
  folder.Make("Updater.exe", "u");
  folder.Make("Lib/a.dll", "a");
  folder.Make("Lib/b.txt", "b");
  folder.Make("Lib/Deep/c.dll", "c");
  folder.Make("Other/d.dll", "d");
  MasterFolder master(folder.Path());
  auto keys = [&](const std::vector<std::string>& masks) {
    std::vector<std::string> found;
    // The map is ordered by the folded name, so the expected lists are alphabetical without regard
    // to case.
    for (const auto& [folded, entry] : master.Inventory(masks)) found.push_back(entry.key);
    return found;
  };
  using Keys = std::vector<std::string>;
  // Client.ini matches two of the masks and is still listed once.
  EXPECT_EQ(keys({"*.INI", "UPDATER.EXE", "client.ini"}), (Keys{"Client.ini", "Updater.exe"}));
  // The mask has two parts, so the walk stops at Lib and Deep's file is not listed.
  EXPECT_EQ(keys({"lib\\*.*"}), (Keys{"Lib\\a.dll", "Lib\\b.txt"}));
  // A file matching an intermediate part is taken at its level.
  EXPECT_EQ(keys({"*\\*.dll"}), (Keys{"Client.ini", "Lib\\a.dll", "Other\\d.dll", "Updater.exe"}));
  // No file is called x, but both top-level files match the intermediate "*".
  EXPECT_EQ(keys({"*\\x"}), (Keys{"Client.ini", "Updater.exe"}));
  EXPECT_EQ(keys({"Lib\\Deep\\*.DLL"}), Keys{"Lib\\Deep\\c.dll"});
  EXPECT_TRUE(keys({"*.none"}).empty());
  // A master that is not there has no files to compare with: the walk refuses instead of
  // reporting an empty master, whose comparison would delete every file of the client.
  EXPECT_THROW(MasterFolder(folder.Path() + "/missing").Inventory({"*.*"}), ETaskRefused);
  EXPECT_THROW(MasterFolder("").Inventory({"*.*"}), ETaskRefused);
}

TEST(MasterFolder, CrcIsZlibsAndFollowsChanges) {
  ScratchFolder folder;
  std::string content(300000, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  folder.Make("big.bin", content);
  folder.Make("empty.bin", "");
  MasterFolder master(folder.Path());
  auto inventory = master.Inventory({"*.bin"});
  uint32_t expected = static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size())));
  EXPECT_EQ(master.Crc(inventory.at("big.bin")), expected);
  EXPECT_EQ(master.Crc(inventory.at("empty.bin")), 0u);
  // The file is rewritten under the same name, so a checksum remembered from the first call must
  // not be returned for the new entry.
  folder.Make("big.bin", "other");
  auto changed = master.Inventory({"big.bin"});
  EXPECT_EQ(master.Crc(changed.at("big.bin")),
            static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>("other"), 5)));
}

// A CRC read before stands only while the file keeps its identity and change
// times: a file put in place under the same name, size and last-write time is
// read again, and so is one changed too recently to be told from a later write
// within the same timestamp.
TEST(MasterFolder, CrcIsReadAgainUnlessSizeIdentityAndTimesAllStay) {
  auto crcOf = [](const std::string& text) {
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
  };
  ScratchFolder folder;
  folder.Make("a.bin", "first");
  MasterFolder master(folder.Path());
  const MasterFolder::Entry listed = master.Inventory({"a.bin"}).at("a.bin");
  // The marks of a file last changed long ago, as a listing gives them.
  MasterFolder::Entry settled = listed;
  settled.marks.modifyTime = settled.marks.changeTime = 1'000'000'000;
  EXPECT_EQ(master.Crc(settled), crcOf("first"));

  folder.Make("a.bin", "other");
  const struct {
    const char* what;
    void (*change)(MasterFolder::Entry&);
    bool readAgain;
  } cases[] = {
      {"nothing changed", [](MasterFolder::Entry&) {}, false},
      {"another inode", [](MasterFolder::Entry& e) { ++e.marks.inode; }, true},
      {"another status-change time", [](MasterFolder::Entry& e) { ++e.marks.changeTime; }, true},
      {"another modification time", [](MasterFolder::Entry& e) { ++e.marks.modifyTime; }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MasterFolder::Entry entry = settled;
    c.change(entry);
    EXPECT_EQ(master.Crc(entry), crcOf(c.readAgain ? "other" : "first"));
  }

  // Just written: never kept, so the next change in the same tick is seen.
  MasterFolder fresh(folder.Path());
  const MasterFolder::Entry recent = fresh.Inventory({"a.bin"}).at("a.bin");
  EXPECT_EQ(fresh.Crc(recent), crcOf("other"));
  folder.Make("a.bin", "third");
  EXPECT_EQ(fresh.Crc(recent), crcOf("third"));
}

}  // namespace
