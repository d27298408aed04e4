/*
 * Checks the file inventory: BuildFileList turns masks and a root folder into a list of TFileInfo
 * records sorted by key, and ComputeCRCs or CRC32() then adds checksums read from disk. Two files
 * are judged equal by comparing their records, with contents brought in through the shared flag
 * UseCRC, which CompareFilesEquals sets from its last argument and leaves set. A record keeps what
 * it learned earlier, so tests that rewrite or remove a file depend on doing so at the right
 * moment between listing and reading.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/ClientUpdateClasses.h"
#include "platform/Errors.h"
#include "platform/FileQueries.h"
#include "tests/engine/EngineTestSupport.h"

namespace {

using etest::BaseTime;
using etest::PlusMilliseconds;

class FileInventoryTest : public etest::EngineFolderTest {
 protected:
  // Copies the keys out in list order, duplicates included, so one comparison checks both what a
  // list holds and how it is sorted.
  std::vector<std::string> Keys(const TFilesList& list) const {
    std::vector<std::string> keys;
    for (int i = 0; i < list.Count(); ++i) keys.push_back(list.Strings(i));
    return keys;
  }
};

// Both files hold four bytes, so the single millisecond alone decides. FileTime has to keep that
// precision: rounded to seconds, the two records would be equal.
TEST_F(FileInventoryTest, OneMillisecondMakesTwoRecordsDifferent) {
  Make("a.dll", "same", BaseTime());
  Make("b.dll", "same", PlusMilliseconds(BaseTime(), 1));
  TFileInfo a(At("a.dll"));
  TFileInfo b(At("b.dll"));
  EXPECT_EQ(a.Size(), b.Size());
  EXPECT_NE(a.FileTime(), b.FileTime());
  EXPECT_FALSE(a.Equals(&b));
  EXPECT_FALSE(TFileInfo::CompareFilesEquals(At("a.dll"), At("b.dll"), false));
}

// The contents differ while the size and the default time are the same, so only the CRC can
// separate the files. Each check of UseCRC has to follow the comparison it belongs to, since the
// next call sets the flag again.
TEST_F(FileInventoryTest, WithoutCrcEqualSizeAndTimeAreEqualWhateverTheContent) {
  Make("a.dll", "abcd");
  Make("b.dll", "wxyz");
  EXPECT_TRUE(TFileInfo::CompareFilesEquals(At("a.dll"), At("b.dll"), false));
  EXPECT_FALSE(UseCRC);
  EXPECT_FALSE(TFileInfo::CompareFilesEquals(At("a.dll"), At("b.dll"), true));
  EXPECT_TRUE(UseCRC);  // keeps the value it was given
  Make("c.dll", "abcd");
  EXPECT_TRUE(TFileInfo::CompareFilesEquals(At("a.dll"), At("c.dll"), true));
}

// The record of an empty file stays blank, with no name, size 0 and time 0. Two such records match
// although the files' times differ.
TEST_F(FileInventoryTest, EmptyFilesAreEqualWhateverTheirTimes) {
  Make("a.txt", "", BaseTime());
  Make("b.txt", "", BaseTime() + 3);
  EXPECT_TRUE(TFileInfo::CompareFilesEquals(At("a.txt"), At("b.txt"), true));
  TFileInfo empty(At("a.txt"));
  EXPECT_EQ(empty.FileName(), "");
  EXPECT_EQ(empty.Size(), 0);
  EXPECT_EQ(empty.FileTime(), 0);
}

TEST_F(FileInventoryTest, CompareFilesEqualsNeedsTwoExistingNames) {
  Make("a.txt");
  // A blank name on either side or a missing second file gives false, not an exception, so false
  // alone doesn't prove that two existing files differ.
  EXPECT_FALSE(TFileInfo::CompareFilesEquals("", At("a.txt"), false));
  EXPECT_FALSE(TFileInfo::CompareFilesEquals(At("a.txt"), "", false));
  EXPECT_FALSE(TFileInfo::CompareFilesEquals(At("a.txt"), At("missing.txt"), false));
  // Another letter case names the same file.
  EXPECT_TRUE(TFileInfo::CompareFilesEquals(At("a.txt"), At("A.TXT"), false));
}

TEST_F(FileInventoryTest, EqualsOfTheSameObjectAndOfNoObject) {
  // The four-argument constructor takes its values as given, so no file has to exist. FullPath
  // joins folder and name, except that the folder is ignored when the name is already absolute.
  TFileInfo info("x.dll", At(""), 10, BaseTime());
  EXPECT_TRUE(info.Equals(&info));
  EXPECT_FALSE(info.Equals(nullptr));
  EXPECT_EQ(info.FullPath(), At("x.dll"));
  TFileInfo rooted("/abs/x.dll", "/elsewhere", 1, 0);
  EXPECT_EQ(rooted.FullPath(), "/abs/x.dll");
}

// 0xCBF43926 is the well-known check value of CRC-32 for these nine digits. The rewrite comes
// after the first CRC32() call, so an unchanged answer shows that the file was not read again.
TEST_F(FileInventoryTest, Crc32IsTheStandardOneAndComputedOnce) {
  Make("check.txt", "123456789");
  EXPECT_EQ(FileCRC32(At("check.txt")), 0xCBF43926u);
  TFileInfo info(At("check.txt"));
  EXPECT_EQ(info.CRC32(), 0xCBF43926u);
  Make("check.txt", "987654321");
  EXPECT_EQ(info.CRC32(), 0xCBF43926u);  // kept from the first read
  // A record whose file can't be found answers 0, where FileCRC32 throws EOSError. An empty file
  // has the CRC 0 as well, so the value doesn't tell the two apart.
  EXPECT_EQ(TFileInfo("gone.txt", At(""), 9, 0).CRC32(), 0u);
}

TEST_F(FileInventoryTest, Crc32OfEmptyAndOfLargeFiles) {
  Make("empty.bin", "");
  EXPECT_EQ(FileCRC32(At("empty.bin")), 0u);
  // Several read blocks and a partial last one.
  std::string big(3 * 1024 * 1024 + 12345, '\0');
  // The bytes vary with their position; with a constant fill, blocks taken in the wrong order
  // would still give the right CRC.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
  Make("big.bin", big);
  uLong expected = crc32_z(0, reinterpret_cast<const Bytef*>(big.data()), big.size());
  EXPECT_EQ(FileCRC32(At("big.bin")), static_cast<uint32_t>(expected));
  EXPECT_THROW(FileCRC32(At("missing.bin")), EOSError);
}

// File i holds i * 97 copies of one letter, from 0 bytes in f1000.dat to 29003 in f1299.dat. No
// two contents are alike, so a CRC stored with the wrong item shows.
TEST_F(FileInventoryTest, ComputeCRCsGivesEveryItemItsOwnCrc) {
  std::vector<std::string> contents;
  for (int i = 0; i < 300; ++i) {
    contents.push_back(std::string(static_cast<size_t>(i * 97), static_cast<char>('a' + i % 26)));
    Make("root/f" + std::to_string(1000 + i) + ".dat", contents.back());
  }
  Make("root/gone.dat", "soon removed");
  TFilesList list;
  ASSERT_TRUE(list.BuildFileList({"*.dat"}, At("root")));
  // Removed after the listing but before the CRCs are computed, so that ComputeCRCs meets an item
  // without a file and still has to finish the others.
  std::filesystem::remove(At("root/gone.dat"));
  list.ComputeCRCs();
  for (int i = 0; i < 300; ++i) {
    const std::string& bytes = contents[static_cast<size_t>(i)];
    const int index = list.IndexOf("f" + std::to_string(1000 + i) + ".dat");
    ASSERT_GE(index, 0);
    EXPECT_EQ(list.GetData(index)->CRC32(),
              static_cast<uint32_t>(
                  crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size())))
        << i;
  }
  // A file gone since it was listed has no CRC, as CRC32() says.
  EXPECT_EQ(list.GetData(list.IndexOf("gone.dat"))->CRC32(), 0u);
}

// A file is added once for each mask it matches: A.ini fits both *.INI and a.ini. The blank mask
// adds nothing, and a mask without a folder part doesn't descend, which keeps Sub/deep.ini out.
// Lookup ignores case, while the record keeps the spelling on disk.
TEST_F(FileInventoryTest, ListsByMasksSortedWithDuplicatesFromTwoMasks) {
  Make("root/b.INI");
  Make("root/A.ini");
  Make("root/vcl.bpl");
  Make("root/readme.txt");
  Make("root/.hidden.ini");
  Make("root/Sub/deep.ini");
  TFilesList list;
  ASSERT_TRUE(list.BuildFileList({"*.INI", "", "a.ini", "*.BPL"}, At("root")));
  EXPECT_EQ(Keys(list),
            (std::vector<std::string>{".hidden.ini", "A.ini", "A.ini", "b.INI", "vcl.bpl"}));
  EXPECT_TRUE(list.Sorted());
  int found = list.IndexOf("B.ini");
  ASSERT_GE(found, 0);
  const TFileInfo* info = list.GetData(found);
  EXPECT_EQ(info->FileName(), "b.INI");
  EXPECT_EQ(info->Path(), At("root"));
  EXPECT_EQ(info->Size(), 1);
  EXPECT_EQ(info->FileTime(), BaseTime());
  EXPECT_EQ(list.IndexOf("missing.ini"), -1);
}

// The mask * matches any name, so only the exclusion can keep the two journal names out. It
// ignores case and covers the .tmp name too.
TEST_F(FileInventoryTest, TheTransactionJournalAtTheTopIsNeverListed) {
  Make("root/a.dll");
  Make("root/updater.~jnl");
  Make("root/UPDATER.~JNL.tmp");
  // Below the top a file of that name is an ordinary file.
  Make("root/Sub/updater.~jnl");
  TFilesList list;
  ASSERT_TRUE(list.BuildFileList({"*", "Sub\\*"}, At("root")));
  EXPECT_EQ(Keys(list), (std::vector<std::string>{"a.dll", "Sub\\updater.~jnl"}));
}

TEST_F(FileInventoryTest, SubFolderMasksWalkOneLevelPerPart) {
  Make("root/top.dll");
  Make("root/Sub/one.dll");
  Make("root/Sub/one.txt");
  Make("root/Sub/Deeper/two.dll");
  Make("root/Other/three.dll");
  Make("root/Other.dll");

  // The folder part finds Sub in another letter case, and the key takes the spelling on disk.
  // Deeper/two.dll would need a mask of three parts.
  TFilesList folderMask;
  ASSERT_TRUE(folderMask.BuildFileList({"sub\\*.*"}, At("root")));
  EXPECT_EQ(Keys(folderMask), (std::vector<std::string>{"Sub\\one.dll", "Sub\\one.txt"}));

  // The first part also lists the files of the root that match it.
  TFilesList anyFolder;
  ASSERT_TRUE(anyFolder.BuildFileList({"*/*.DLL"}, At("root")));
  EXPECT_EQ(Keys(anyFolder),
            (std::vector<std::string>{"Other.dll", "Other\\three.dll", "Sub\\one.dll", "top.dll"}));

  TFilesList rootOnly;
  ASSERT_TRUE(rootOnly.BuildFileList({"*.dll"}, At("root")));
  EXPECT_EQ(Keys(rootOnly), (std::vector<std::string>{"Other.dll", "top.dll"}));
}

// Sorted by their UTF-8 bytes, the capitals Б and В would come before the small а, so the expected
// order needs a comparison by letters.
TEST_F(FileInventoryTest, KeysSortInTheUsersLettersIgnoringCase) {
  Make("root/Б.txt");
  Make("root/а.txt");
  Make("root/В.txt");
  Make("root/b.txt");
  Make("root/A.txt");
  TFilesList list;
  ASSERT_TRUE(list.BuildFileList({"*.txt"}, At("root")));
  std::vector<std::string> keys = Keys(list);
  ASSERT_EQ(keys.size(), 5u);
  // Where one script sorts against the other depends on the locale; within
  // each, letters decide and case does not.
  std::vector<std::string> latin;
  std::vector<std::string> cyrillic;
  // In UTF-8 the first byte of a Cyrillic letter has its high bit set and that of an ASCII letter
  // doesn't. Splitting on it keeps the order within each script.
  for (const std::string& key : keys) (key[0] & 0x80 ? cyrillic : latin).push_back(key);
  EXPECT_EQ(latin, (std::vector<std::string>{"A.txt", "b.txt"}));
  EXPECT_EQ(cyrillic, (std::vector<std::string>{"а.txt", "Б.txt", "В.txt"}));
  int found = list.IndexOf("б.TXT");
  ASSERT_GE(found, 0);
  EXPECT_EQ(list.Strings(found), "Б.txt");
}

TEST_F(FileInventoryTest, NothingFoundGivesFalseAndNoList) {
  Make("root/a.txt");
  TFilesList list;
  EXPECT_FALSE(list.BuildFileList({"*.dll"}, At("root")));
  EXPECT_EQ(list.Count(), 0);
  EXPECT_FALSE(list.BuildFileList({"*.txt"}, At("no-such-folder")));

  // The static form works on the caller's pointer: it becomes null when nothing is found, even if
  // it held a list, and a null pointer receives a new list when something is.
  std::unique_ptr<TFilesList> made = std::make_unique<TFilesList>();
  EXPECT_FALSE(TFilesList::BuildFileList({"*.dll"}, At("root"), made));
  EXPECT_EQ(made, nullptr);
  EXPECT_TRUE(TFilesList::BuildFileList({"*.TXT"}, At("ROOT"), made));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->Count(), 1);
}

// The masks differ between the two builds, so a.txt left over from the first would show in the
// keys.
TEST_F(FileInventoryTest, BuildingAgainStartsFromAnEmptyList) {
  Make("root/a.txt");
  Make("root/b.dll");
  TFilesList list;
  ASSERT_TRUE(list.BuildFileList({"*.txt"}, At("root")));
  ASSERT_TRUE(list.BuildFileList({"*.dll"}, At("root")));
  EXPECT_EQ(Keys(list), (std::vector<std::string>{"b.dll"}));
}

}  // namespace
