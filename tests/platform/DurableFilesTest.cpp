/*
 * Runs hard links, replacing renames, atomic whole-file writes and the sync calls against real
 * files, each test in a ScratchFolder of its own. Failures are expected as EOSError, and the state
 * left on disk is then checked through names, contents and the number of directory entries. The
 * fault-hook test depends on scope: constructing a FileFaultHook installs it, so the operation
 * under test has to run while that object lives.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/DurableFiles.h"
#include "platform/Errors.h"
#include "platform/Files.h"
#include "tests/platform/ScratchFolder.h"

namespace {

using platform::FileFaultHook;
using platform::FileOperation;
using ptest::ScratchFolder;

TEST(DurableFilesTest, AHardLinkIsASecondNameOfTheSameContent) {
  ScratchFolder folder;
  std::string file = folder.Make("a.dll", "old");
  platform::CreateHardLink(file, folder / "a.dll.~del");
  EXPECT_TRUE(std::filesystem::equivalent(file, folder / "a.dll.~del"));
  EXPECT_EQ(platform::ReadWholeFile(folder / "a.dll.~del"), "old");
  // An existing name is never replaced.
  folder.Make("b.dll", "b");
  EXPECT_THROW(platform::CreateHardLink(file, folder / "b.dll"), EOSError);
  EXPECT_EQ(platform::ReadWholeFile(folder / "b.dll"), "b");
  // A failure that means "no second names here" is told apart.
  try {
    // The missing source must give an error of another kind than a file system without hard links,
    // or a caller that falls back to another method would hide a real failure.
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
  // POSIX rename does nothing when both names already belong to the same file, so a bare rename
  // would leave a.dll.~del behind.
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
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::FileOperationName(c.operation));
    // Built anew for each case, so the count starts again and the first operation of that kind
    // fails.
    FileFaultHook hook(FileFaultHook::FailNth(c.operation, 1));
    EXPECT_THROW(c.run(), EOSError);
  }
  // One entry rules out the link, j and any leftover temporary file. A completed rename would also
  // leave one entry, so the content under the old name is read too.
  EXPECT_EQ(platform::ListDirectory(folder.Path()).size(), 1u);
  EXPECT_EQ(platform::ReadWholeFile(file), "a");
}

TEST(DurableFilesTest, AnAtomicWriteReplacesTheWholeContentAndLeavesNoTemporaryFile) {
  ScratchFolder folder;
  // Longer than the new text, so remains of an overwrite in place would show.
  std::string file = folder.Make("journal", "first state, rather long");
  platform::WriteFileAtomically(file, "second");
  EXPECT_EQ(platform::ReadWholeFile(file), "second");
  EXPECT_EQ(platform::ListDirectory(folder.Path()).size(), 1u);
  EXPECT_NO_THROW(platform::SyncFile(file));
  EXPECT_NO_THROW(platform::SyncDirectory(folder.Path()));
  EXPECT_THROW(platform::SyncFile(folder / "missing"), EOSError);
}

}  // namespace
