#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/UpdaterTransaction.h"
#include "jobs/NError.h"
#include "platform/Errors.h"
#include "platform/Files.h"
#include "tests/engine/EngineTestSupport.h"

namespace {

using platform::FileFaultHook;
using platform::FileOperation;

class UpdaterTransactionTest : public etest::EngineFolderTest {
 protected:
  // A file about to be replaced: the original set aside as ".~del", the new
  // one written as ".~new", both recorded.
  void PrepareReplace(const std::string& name) {
    Make("prog/" + name + ".~del", "old " + name);
    Make("prog/" + name + ".~new", "new " + name);
    TUpdaterTransaction::GlobalAddChange(At("prog/" + name + ".~del"), actDelete);
    TUpdaterTransaction::GlobalAddChange(At("prog/" + name + ".~new"), actCopy);
  }
};

TEST_F(UpdaterTransactionTest, RecordingANameTwiceKeepsTheFirstAction) {
  TUpdaterTransaction::GlobalInitInstance();
  TUpdaterTransaction::GlobalAddChange(At("prog/x.dll.~new"), actCopy);
  TUpdaterTransaction::GlobalAddChange(At("prog/X.DLL.~NEW"), actDelete);
  const auto& changes = TUpdaterTransaction::Instance()->Changes();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].FileName, At("prog/x.dll.~new"));
  EXPECT_EQ(changes[0].Action, actCopy);
}

TEST_F(UpdaterTransactionTest, WithoutAnInstanceNothingIsRecordedAndCommitMakesOne) {
  TUpdaterTransaction::GlobalAddChange(At("prog/x.dll.~new"), actCopy);
  EXPECT_EQ(TUpdaterTransaction::Instance(), nullptr);
  TUpdaterTransaction::GlobalCommitChanges();
  ASSERT_NE(TUpdaterTransaction::Instance(), nullptr);
  EXPECT_TRUE(TUpdaterTransaction::Instance()->Changes().empty());
  TUpdaterTransaction::GlobalFreeInstance();
  EXPECT_EQ(TUpdaterTransaction::Instance(), nullptr);
}

TEST_F(UpdaterTransactionTest, CommitMovesInNameOrderThenDeletesReadOnlySetAsideFiles) {
  TUpdaterTransaction::GlobalInitInstance();
  PrepareReplace("B.dll");
  PrepareReplace("a.dll");
  platform::SetFileAttributes(At("prog/a.dll.~del"), platform::kAttributeReadOnly);
  ASSERT_TRUE(platform::GetFileAttributes(At("prog/a.dll.~del")) & platform::kAttributeReadOnly);

  std::vector<std::string> operations;
  FileFaultHook hook([&](FileOperation operation, const std::string& path, const std::string&) {
    operations.push_back(std::string(platform::FileOperationName(operation)) + " " +
                         platform::ExtractFileName(path));
  });
  TUpdaterTransaction::GlobalCommitChanges();

  EXPECT_EQ(operations, (std::vector<std::string>{
                            "Rename a.dll.~new", "Rename B.dll.~new", "SetAttributes a.dll.~del",
                            "Delete a.dll.~del", "SetAttributes B.dll.~del", "Delete B.dll.~del"}));
  EXPECT_EQ(FilesIn("prog"), (std::vector<std::string>{"B.dll", "a.dll"}));
  EXPECT_EQ(Read("prog/a.dll"), "new a.dll");
  EXPECT_EQ(Read("prog/B.dll"), "new B.dll");
  EXPECT_EQ(TUpdaterTransaction::Instance()->CommitedChanges(),
            (std::vector<std::string>{At("prog/a.dll"), At("prog/B.dll")}));
}

TEST_F(UpdaterTransactionTest, ThirdOfFiveMovesFailingIsRolledBackAsAWhole) {
  TUpdaterTransaction::GlobalInitInstance();
  for (const char* name : {"t1.dll", "t2.dll", "t3.dll", "t4.dll", "t5.dll"}) {
    PrepareReplace(name);
  }
  Make("prog/removed.ocx.~del", "old removed.ocx");
  TUpdaterTransaction::GlobalAddChange(At("prog/removed.ocx.~del"), actDelete);

  {
    FileFaultHook hook(FileFaultHook::FailNth(FileOperation::Rename, 3));
    try {
      TUpdaterTransaction::GlobalCommitChanges();
      FAIL() << "the commit passed";
    } catch (const ENError& error) {
      EXPECT_EQ(error.Message(), "Не удалось скопировать файл: " + At("prog/t3.dll"));
      EXPECT_EQ(error.Code(), -1);
    }
  }
  EXPECT_NE(LogText().find("ENError: Не удалось скопировать файл: " + At("prog/t3.dll")),
            std::string::npos)
      << LogText();
  // Nothing was deleted: the copies come first.
  EXPECT_TRUE(Exists("prog/removed.ocx.~del"));
  EXPECT_EQ(Read("prog/t1.dll"), "new t1.dll");

  TUpdaterTransaction::GlobalRollbackChanges();

  std::vector<std::string> expected = {"removed.ocx"};
  for (const char* name : {"t1.dll", "t2.dll", "t3.dll", "t4.dll", "t5.dll"}) {
    expected.push_back(name);
    expected.push_back(std::string(name) + ".~new");
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(FilesIn("prog"), expected);
  for (const char* name : {"t1.dll", "t2.dll", "t3.dll", "t4.dll", "t5.dll"}) {
    EXPECT_EQ(Read(std::string("prog/") + name), std::string("old ") + name);
    EXPECT_EQ(Read(std::string("prog/") + name + ".~new"), std::string("new ") + name);
  }
  EXPECT_EQ(Read("prog/removed.ocx"), "old removed.ocx");
}

TEST_F(UpdaterTransactionTest, ASetAsideFileThatCannotBeMadeWritableStopsTheCommit) {
  TUpdaterTransaction::GlobalInitInstance();
  PrepareReplace("a.dll");
  {
    FileFaultHook hook(FileFaultHook::FailNth(FileOperation::SetAttributes, 1));
    EXPECT_THROW(TUpdaterTransaction::GlobalCommitChanges(), EOSError);
  }
  // The move stays until the caller's rollback.
  EXPECT_EQ(Read("prog/a.dll"), "new a.dll");
  EXPECT_TRUE(Exists("prog/a.dll.~del"));
  TUpdaterTransaction::GlobalRollbackChanges();
  EXPECT_EQ(FilesIn("prog"), (std::vector<std::string>{"a.dll", "a.dll.~new"}));
  EXPECT_EQ(Read("prog/a.dll"), "old a.dll");
}

TEST_F(UpdaterTransactionTest, AMoveOntoAnExistingTargetFails) {
  TUpdaterTransaction::GlobalInitInstance();
  Make("prog/kept.dll", "kept");
  Make("prog/kept.dll.~new", "new");
  TUpdaterTransaction::GlobalAddChange(At("prog/kept.dll.~new"), actCopy);
  EXPECT_THROW(TUpdaterTransaction::GlobalCommitChanges(), ENError);
  EXPECT_EQ(Read("prog/kept.dll"), "kept");
  EXPECT_EQ(Read("prog/kept.dll.~new"), "new");
}

TEST_F(UpdaterTransactionTest, RollbackSkipsWhatIsMissingAndNeverThrows) {
  TUpdaterTransaction::GlobalInitInstance();
  TUpdaterTransaction::GlobalAddChange(At("prog/none.dll.~del"), actDelete);
  TUpdaterTransaction::GlobalAddChange(At("prog/none.dll.~new"), actCopy);
  Make("prog/here.dll.~del", "old");
  TUpdaterTransaction::GlobalAddChange(At("prog/here.dll.~del"), actDelete);
  EXPECT_NO_THROW(TUpdaterTransaction::GlobalRollbackChanges());
  EXPECT_EQ(Read("prog/here.dll"), "old");
}

TEST_F(UpdaterTransactionTest, NamesOfAnotherLetterCaseResolveToTheExistingFiles) {
  TUpdaterTransaction::GlobalInitInstance();
  Make("prog/Lib/Core.DLL.~new", "new");
  TUpdaterTransaction::GlobalAddChange(At("prog/lib/core.dll.~new"), actCopy);
  TUpdaterTransaction::GlobalCommitChanges();
  EXPECT_EQ(FilesIn("prog"), (std::vector<std::string>{"Lib/core.dll"}));
}

}  // namespace
