/*
 * Checks the hook that sees file operations before they take effect and can make them fail by
 * throwing. A hook is in force from its construction to the end of its scope, so the tests prepare
 * their files first and then install it. One test records the calls to fix which operation kind
 * and paths each function reports; others throw from the hook and check that the disk is
 * unchanged. Tests that inject failures elsewhere by counting operations depend on these kinds and
 * counts staying as they are.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/Errors.h"
#include "platform/FileChanges.h"
#include "platform/FileCopy.h"
#include "platform/FileFaultHook.h"
#include "platform/FileQueries.h"
#include "platform/FileStreams.h"
#include "tests/support/ScratchFolder.h"

namespace platform {
namespace {

// One recorded hook call. The target stays empty for operations that concern a single path.
struct Call {
  FileOperation operation;
  std::string path;
  std::string target;
  bool operator==(const Call& other) const {
    return operation == other.operation && path == other.path && target == other.target;
  }
};

// GoogleTest finds this operator through the type's namespace and uses it to print readable calls
// when the comparison of two lists fails.
std::ostream& operator<<(std::ostream& out, const Call& call) {
  return out << FileOperationName(call.operation) << "(" << call.path << ", " << call.target << ")";
}

class FileFaultHookTest : public ::testing::Test {
 protected:
  test_support::ScratchFolder folder;
};

TEST_F(FileFaultHookTest, TheNthRenameFailsAndTheOthersPass) {
  std::vector<std::string> names = {"a", "b", "c", "d", "e"};
  for (const std::string& name : names) folder.Make(name + ".~new", name);

  // The count runs over all renames while the hook lives: a is 1, b is 2, c is 3 and fails, d is
  // 4, and the second try for c is 5 and passes.
  FileFaultHook hook(FileFaultHook::FailNth(FileOperation::Rename, 3));
  RenameNoReplace(folder / "a.~new", folder / "a");
  RenameNoReplace(folder / "b.~new", folder / "b");
  try {
    RenameNoReplace(folder / "c.~new", folder / "c");
    FAIL() << "the third rename passed";
  } catch (const EOSError& error) {
    // The error has to name the source path, so that a failed rename can be traced to its file.
    EXPECT_NE(error.Message().find(folder / "c.~new"), std::string::npos) << error.Message();
  }
  EXPECT_TRUE(FileExists(folder / "c.~new"));
  EXPECT_FALSE(FileExists(folder / "c"));
  RenameNoReplace(folder / "d.~new", folder / "d");
  RenameNoReplace(folder / "c.~new", folder / "c");  // only the third one fails
  EXPECT_EQ(test_support::Slurp(folder / "c"), "c");
}

TEST_F(FileFaultHookTest, OtherOperationKindsDoNotCount) {
  folder.Make("x.~new");
  FileFaultHook hook(FileFaultHook::FailNth(FileOperation::Rename, 1));
  // The write, the copy and the deletion come before the rename. If one of them advanced the
  // count, the failure would be used up or thrown here, and the expected exception below would not
  // come from the first rename.
  WriteWholeFile(folder / "w.txt", "w");
  CopyFile(folder / "w.txt", folder / "w2.txt", true);
  DeleteFile(folder / "w2.txt");
  EXPECT_THROW(RenameNoReplace(folder / "x.~new", folder / "x"), EOSError);
}

TEST_F(FileFaultHookTest, EveryMutatingOperationPassesTheHook) {
  std::vector<Call> calls;
  // This hook only records and never throws, so the operations really run and each can use the
  // result of the one before.
  FileFaultHook hook(
      [&calls](FileOperation operation, const std::string& path, const std::string& target) {
        calls.push_back({operation, path, target});
      });
  std::string dir = folder / "d";
  std::string file = folder / "d/f.txt";
  std::string copy = folder / "d/g.txt";
  std::string moved = folder / "d/h.txt";
  CreateDirectories(dir);
  WriteWholeFile(file, "data");
  AppendToFile(file, "more");
  CopyFile(file, copy, true);
  RenameNoReplace(copy, moved);
  SetFileAttributes(moved, kAttributeArchive);
  SetLastWriteTime(moved, 45000.25);
  {
    // This block accounts for three expected calls: opening reports Create even for an existing
    // file, and Write and SetLength each report Write. A test that fails the n-th write must count
    // the length change too.
    FileWriter writer(moved, FileWriter::Mode::OpenExisting);
    writer.Write("x");
    writer.SetLength(1);
  }
  DeleteFile(moved);
  DeleteFile(file);
  RemoveDirectory(dir);
  // Reading changes nothing and passes no hook.
  FileExists(file);
  ListDirectory(folder.Path());

  std::vector<Call> expected = {
      {FileOperation::CreateDirectory, dir, ""},
      {FileOperation::Write, file, ""},
      {FileOperation::Append, file, ""},
      {FileOperation::Copy, file, copy},
      {FileOperation::Rename, copy, moved},
      {FileOperation::SetAttributes, moved, ""},
      {FileOperation::SetLastWriteTime, moved, ""},
      {FileOperation::Create, moved, ""},
      {FileOperation::Write, moved, ""},
      {FileOperation::Write, moved, ""},
      {FileOperation::Delete, moved, ""},
      {FileOperation::Delete, file, ""},
      {FileOperation::RemoveDirectory, dir, ""},
  };
  // Compares order and number as well as content, so an operation that reported itself twice, or
  // through a helper of another kind, would fail here.
  EXPECT_EQ(calls, expected);
}

// All cases share one file and one folder, so each relies on the earlier ones having been refused.
// If the deletion got through, for example, the later content checks would fail as well.
TEST_F(FileFaultHookTest, AFailingHookLeavesTheFileSystemAlone) {
  std::string file = folder.Make("f.txt", "original");
  SetLastWriteTime(file, 45000.5);
  std::string dir = folder.MakeDir("d");
  const struct {
    FileOperation operation;
    std::function<void()> act;
    std::function<bool()> untouched;
  } cases[] = {
      {FileOperation::CreateDirectory, [&] { CreateDirectories(folder / "new"); },
       [&] { return !DirectoryExists(folder / "new"); }},
      {FileOperation::RemoveDirectory, [&] { RemoveDirectory(dir); },
       [&] { return DirectoryExists(dir); }},
      {FileOperation::Rename, [&] { RenameNoReplace(file, folder / "g.txt"); },
       [&] { return FileExists(file) && !FileExists(folder / "g.txt"); }},
      {FileOperation::Delete, [&] { DeleteFile(file); }, [&] { return FileExists(file); }},
      {FileOperation::Copy, [&] { CopyFile(file, folder / "c.txt", false); },
       [&] { return !FileExists(folder / "c.txt"); }},
      {FileOperation::Create, [&] { FileWriter writer(file, FileWriter::Mode::CreateAlways); },
       [&] { return test_support::Slurp(file) == "original"; }},
      {FileOperation::Write, [&] { WriteWholeFile(file, "changed"); },
       [&] { return test_support::Slurp(file) == "original"; }},
      {FileOperation::Append, [&] { AppendToFile(file, "+"); },
       [&] { return test_support::Slurp(file) == "original"; }},
      {FileOperation::SetAttributes, [&] { SetFileAttributes(file, kAttributeReadOnly); },
       [&] { return (GetFileAttributes(file) & kAttributeReadOnly) == 0; }},
      {FileOperation::SetLastWriteTime, [&] { SetLastWriteTime(file, 40000.0); },
       [&] { return GetLastWriteTime(file) == 45000.5; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(FileOperationName(c.operation));
    // Throws at each operation of the case's kind, not just the first, and lets other kinds pass.
    // The hook is still installed while untouched() runs, which works because reading does not
    // pass it.
    FileFaultHook hook([&c](FileOperation operation, const std::string& path, const std::string&) {
      if (operation == c.operation) throw EOSError(path + ": injected", 5);
    });
    EXPECT_THROW(c.act(), EOSError);
    // For Create and Write the old content must still be there, which shows that the hook ran
    // before the file was opened in a way that could empty it.
    EXPECT_TRUE(c.untouched());
  }
}

TEST_F(FileFaultHookTest, HooksNestAndEndWithTheirScope) {
  std::vector<std::string> seen;
  {
    FileFaultHook outer([&seen](FileOperation, const std::string&, const std::string&) {
      seen.push_back("outer");
    });
    {
      // While the inner hook lives it takes the place of the outer one. The refused write of "a"
      // therefore leaves no trace in seen.
      FileFaultHook inner(FileFaultHook::FailNth(FileOperation::Write, 1));
      EXPECT_THROW(WriteWholeFile(folder / "a", "x"), EOSError);
    }
    WriteWholeFile(folder / "b", "x");
  }
  WriteWholeFile(folder / "c", "x");
  // The single entry comes from "b", written after the inner hook had ended and the outer one was
  // back in force. "c" was written with no hook left and adds nothing.
  EXPECT_EQ(seen, std::vector<std::string>{"outer"});
  EXPECT_FALSE(FileExists(folder / "a"));
  EXPECT_TRUE(FileExists(folder / "c"));
}

}  // namespace
}  // namespace platform
