/*
 * Exercises the file operations that an update relies on to survive an interruption: second names
 * made by hard links, renames that replace their target, atomic writes, syncing, owner-only access
 * and directory listings. Each test works in its own scratch folder, calls the platform functions
 * there and then reads the result back through other queries. Besides the content, the tests check
 * what is left in the folder, because a stray temporary file or a lost source name would mislead
 * later steps. One test installs a fault hook to show that a refused operation changes nothing.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/DurableFiles.h"
#include "platform/Errors.h"
#include "platform/FileChanges.h"
#include "platform/FileFaultHook.h"
#include "platform/FileQueries.h"
#include "platform/FileStreams.h"
#include "tests/support/ScratchFolder.h"

namespace {

using platform::FileFaultHook;
using platform::FileOperation;
using test_support::ScratchFolder;

TEST(DurableFilesTest, AHardLinkIsASecondNameOfTheSameContent) {
  ScratchFolder folder;
  std::string file = folder.Make("a.dll", "old");
  platform::CreateHardLink(file, folder / "a.dll.~del");
  // Compares the identity of the files, not their bytes, so a plain copy would fail here although
  // it reads the same.
  EXPECT_TRUE(std::filesystem::equivalent(file, folder / "a.dll.~del"));
  EXPECT_EQ(platform::ReadWholeFile(folder / "a.dll.~del"), "old");
  // An existing name is never replaced.
  folder.Make("b.dll", "b");
  EXPECT_THROW(platform::CreateHardLink(file, folder / "b.dll"), EOSError);
  EXPECT_EQ(platform::ReadWholeFile(folder / "b.dll"), "b");
  // A failure that means "no second names here" is told apart.
  try {
    // The source is missing, which is an ordinary error. If it counted as "links unsupported", a
    // caller could not tell a file system without hard links from a wrong path.
    platform::CreateHardLink(folder / "missing", folder / "c");
    FAIL() << "linked a missing file";
  } catch (const EOSError& error) {
    EXPECT_FALSE(platform::IsLinkUnsupportedError(error));
  }
}

TEST(DurableFilesTest, RenameReplaceSwapsTheContentUnderTheName) {
  ScratchFolder folder;
  std::string target = folder.Make("a.dll", "old");
  folder.Make("a.dll.~new", "new");
  platform::RenameReplace(folder / "a.dll.~new", target);
  EXPECT_EQ(platform::ReadWholeFile(target), "new");
  EXPECT_FALSE(platform::FileExists(folder / "a.dll.~new"));

  // Two names of one file: the source name goes, the target stays.
  platform::CreateHardLink(target, folder / "a.dll.~del");
  // POSIX rename does nothing and reports success when both names already belong to one file,
  // which would leave the source name behind. RenameReplace has to remove it in that case, and the
  // next check depends on this.
  platform::RenameReplace(folder / "a.dll.~del", target);
  EXPECT_FALSE(platform::FileExists(folder / "a.dll.~del"));
  EXPECT_EQ(platform::ReadWholeFile(target), "new");

  // A missing target is created.
  folder.Make("b.dll.~new", "b");
  platform::RenameReplace(folder / "b.dll.~new", folder / "b.dll");
  EXPECT_EQ(platform::ReadWholeFile(folder / "b.dll"), "b");
}

TEST(DurableFilesTest, MutatingOperationsPassTheFaultHook) {
  ScratchFolder folder;
  std::string file = folder.Make("a", "a");
  struct Case {
    FileOperation operation;
    std::function<void()> run;
  } cases[] = {
      {FileOperation::Link, [&] { platform::CreateHardLink(file, folder / "link"); }},
      {FileOperation::Rename, [&] { platform::RenameReplace(file, folder / "b"); }},
      {FileOperation::Write, [&] { platform::WriteFileAtomically(folder / "j", "text"); }},
  };
  // The hook is built anew for each case, so its count starts again and the first operation of
  // that kind is the one that fails. The cases share one file, which works only because no refused
  // operation moves or changes it.
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::FileOperationName(c.operation));
    FileFaultHook hook(FileFaultHook::FailNth(c.operation, 1));
    EXPECT_THROW(c.run(), EOSError);
  }
  // One entry means that only "a" is left: no "link", no "b", no "j", and no temporary file from
  // the refused atomic write.
  EXPECT_EQ(platform::ListDirectory(folder.Path()).size(), 1u);
  EXPECT_EQ(platform::ReadWholeFile(file), "a");
}

TEST(DurableFilesTest, AnAtomicWriteReplacesTheWholeContentAndLeavesNoTemporaryFile) {
  ScratchFolder folder;
  std::string file = folder.Make("journal", "first state, rather long");
  // The new text is shorter than the old one, so writing over the file in place without cutting it
  // would leave a tail of the first state.
  platform::WriteFileAtomically(file, "second");
  EXPECT_EQ(platform::ReadWholeFile(file), "second");
  EXPECT_EQ(platform::ListDirectory(folder.Path()).size(), 1u);
  EXPECT_NO_THROW(platform::SyncFile(file));
  EXPECT_NO_THROW(platform::SyncDirectory(folder.Path()));
  EXPECT_THROW(platform::SyncFile(folder / "missing"), EOSError);
}

}  // namespace

namespace {

// Permissions are masked with perms::all (0777), so the checks compare the read, write and execute
// bits and ignore special bits such as setgid, which a folder may inherit.
TEST(DurableFilesTest, OwnerOnlyFilesAndFoldersAreTheUsersAlone) {
  namespace fs = std::filesystem;
  ScratchFolder folder;
  const std::string cache = folder / "cache/product";
  platform::CreatePrivateDirectory(cache);
  EXPECT_EQ(fs::status(cache).permissions() & fs::perms::all, fs::perms::owner_all);
  // An existing folder of the user loses what others may do in it.
  fs::permissions(cache, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_exec);
  // The folder now has mode 0741 (0700 plus 0040 plus 0001), and the second call has to bring it
  // back to 0700 and not just accept that it exists.
  platform::CreatePrivateDirectory(cache);
  EXPECT_EQ(fs::status(cache).permissions() & fs::perms::all, fs::perms::owner_all);
  // A file or a link under the name is refused.
  folder.Make("file", "x");
  EXPECT_THROW(platform::CreatePrivateDirectory(folder / "file"), EOSError);
  // The link leads to a folder that was accepted above, so the refusal can only come from the link
  // itself.
  fs::create_directory_symlink(cache, folder / "link");
  EXPECT_THROW(platform::CreatePrivateDirectory(folder / "link"), EOSError);

  // A left-over temporary file of any mode does not lend its mode.
  folder.Make("cache/product/a.crc.tmp", "left over");
  fs::permissions(cache + "/a.crc.tmp", fs::perms::all);
  // The mode given to open() applies only to a file that the call creates. Reusing the 0777
  // left-over would carry that mode through the rename to the final name, where 0600 is expected.
  platform::WriteFileAtomically(cache + "/a.crc", "bytes", platform::FileAccess::OwnerOnly);
  EXPECT_EQ(platform::ReadWholeFile(cache + "/a.crc"), "bytes");
  EXPECT_EQ(fs::status(cache + "/a.crc").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(fs::exists(cache + "/a.crc.tmp"));
}

TEST(DurableFilesTest, AListingCarriesTheChangeMarksOfEachFile) {
  ScratchFolder folder;
  const std::string file = folder.Make("a.dll", "content");
  struct stat info {};
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  const std::vector<platform::DirectoryEntry> entries = platform::ListDirectory(folder.Path());
  ASSERT_EQ(entries.size(), 1u);
  const platform::FileChangeMarks& marks = entries[0].marks;
  EXPECT_EQ(marks.device, static_cast<uint64_t>(info.st_dev));
  EXPECT_EQ(marks.inode, static_cast<uint64_t>(info.st_ino));
  // Times are whole nanoseconds since the Unix epoch: 2 s and 5 ns give 2000000005. The LL suffix
  // keeps the factor in 64 bits.
  EXPECT_EQ(marks.modifyTime, info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec);
  EXPECT_EQ(marks.changeTime, info.st_ctim.tv_sec * 1'000'000'000LL + info.st_ctim.tv_nsec);
  // A lookup of the single file must yield the same marks as the listing, or comparing marks from
  // the two sources would report changes that never happened.
  EXPECT_EQ(platform::FindFile(file)->marks, marks);
  EXPECT_EQ(platform::RealPath(folder / "./a.dll"), file);
}

}  // namespace
