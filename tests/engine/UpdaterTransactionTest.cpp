/*
 * Drives the update transaction on files in a test folder: recording changes, committing them,
 * rolling them back, and recovering from the journal of an interrupted run. Tests record ".~new"
 * names with actCopy and ".~del" names with actDelete on one shared instance, then commit or roll
 * back and compare the names and contents left in the folder. FileFaultHook callbacks run before
 * file operations; throwing from one fails that operation or stands for the death of the process.
 * Recovery tests free the instance first, so that RecoverTransaction has just the folder and its
 * journal to work from.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "engine/TransactionJournal.h"
#include "engine/TransactionRecovery.h"
#include "engine/UpdaterTransaction.h"
#include "jobs/NError.h"
#include "platform/DurableFiles.h"
#include "platform/Errors.h"
#include "platform/FileChanges.h"
#include "platform/FileFaultHook.h"
#include "platform/FilePaths.h"
#include "platform/FileQueries.h"
#include "platform/FileStreams.h"
#include "tests/engine/EngineTestSupport.h"

namespace {

using platform::FileFaultHook;
using platform::FileOperation;

// Both helpers need GlobalInitInstance to have run, because GlobalAddChange drops a change when
// there is no instance. They write the files either way, so a forgotten call leaves companions on
// disk that no commit knows of.
class UpdaterTransactionTest : public etest::EngineFolderTest {
 protected:
  // A file about to be replaced: the original keeps its name and gets the
  // second name ".~del", the new one is written as ".~new", both recorded.
  void PrepareReplace(const std::string& name) {
    // Leaves two records per file, the ".~del" one first: for a.dll the list gets a.dll.~del with
    // actDelete, then a.dll.~new with actCopy. The commit does not follow this order; it makes all
    // moves before the first delete.
    PrepareRemove(name);
    Make("prog/" + name + ".~new", "new " + name);
    TUpdaterTransaction::GlobalAddChange(At("prog/" + name + ".~new"), actCopy);
  }

  // A file about to be removed: set aside under its second name only.
  void PrepareRemove(const std::string& name) {
    Make("prog/" + name, "old " + name);
    // A hard link gives the old content a second name without copying it. Moving the new file onto
    // the original name then drops only that name, and the old bytes stay reachable through
    // ".~del" for a rollback.
    platform::CreateHardLink(At("prog/" + name), At("prog/" + name + ".~del"));
    TUpdaterTransaction::GlobalAddChange(At("prog/" + name + ".~del"), actDelete);
  }
};

TEST_F(UpdaterTransactionTest, RecordingANameTwiceKeepsTheFirstAction) {
  TUpdaterTransaction::GlobalInitInstance();
  TUpdaterTransaction::GlobalAddChange(At("prog/x.dll.~new"), actCopy);
  // Differs from the first name in letter case and in its action, so it shows that names are
  // matched without regard to case and that the earlier spelling and action both win.
  TUpdaterTransaction::GlobalAddChange(At("prog/X.DLL.~NEW"), actDelete);
  const auto& changes = TUpdaterTransaction::Instance()->Changes();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].FileName, At("prog/x.dll.~new"));
  EXPECT_EQ(changes[0].Action, actCopy);
}

TEST_F(UpdaterTransactionTest, WithoutAnInstanceNothingIsRecordedAndCommitMakesOne) {
  TUpdaterTransaction::GlobalAddChange(At("prog/x.dll.~new"), actCopy);
  EXPECT_EQ(TUpdaterTransaction::Instance(), nullptr);
  // A commit without an instance makes an empty one instead of failing. That instance then lives
  // on until GlobalFreeInstance, which sets the pointer back to null.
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
  // The commit has to clear this attribute before it can delete the file, which is why
  // SetAttributes is expected ahead of each Delete below.
  platform::SetFileAttributes(At("prog/a.dll.~del"), platform::kAttributeReadOnly);
  // Checks that the attribute really took hold; otherwise the test would pass without a read-only
  // file ever being involved.
  ASSERT_TRUE(platform::GetFileAttributes(At("prog/a.dll.~del")) & platform::kAttributeReadOnly);

  std::vector<std::string> operations;
  // For a rename the second argument is the source, so the moves show up in the list as ".~new"
  // names and not as their targets.
  FileFaultHook hook([&](FileOperation operation, const std::string& path, const std::string&) {
    operations.push_back(std::string(platform::FileOperationName(operation)) + " " +
                         platform::ExtractFileName(path));
  });
  TUpdaterTransaction::GlobalCommitChanges();

  // B.dll was recorded first, yet a.dll is moved first: the order ignores letter case, since in
  // byte order "B" (66) would come before "a" (97). Both renames precede the first delete, so a
  // failing move still finds every old file under its ".~del" name.
  EXPECT_EQ(operations, (std::vector<std::string>{
                            "Rename a.dll.~new", "Rename B.dll.~new", "SetAttributes a.dll.~del",
                            "Delete a.dll.~del", "SetAttributes B.dll.~del", "Delete B.dll.~del"}));
  // This listing is in plain byte order, so B.dll comes first here, unlike in the commit's own
  // order.
  EXPECT_EQ(FilesIn("prog"), (std::vector<std::string>{"B.dll", "a.dll"}));
  EXPECT_EQ(Read("prog/a.dll"), "new a.dll");
  EXPECT_EQ(Read("prog/B.dll"), "new B.dll");
  // The list holds the final target names without the ".~new" suffix, in the order in which they
  // were moved.
  EXPECT_EQ(TUpdaterTransaction::Instance()->CommitedChanges(),
            (std::vector<std::string>{At("prog/a.dll"), At("prog/B.dll")}));
}

TEST_F(UpdaterTransactionTest, ThirdOfFiveMovesFailingIsRolledBackAsAWhole) {
  TUpdaterTransaction::GlobalInitInstance();
  for (const char* name : {"t1.dll", "t2.dll", "t3.dll", "t4.dll", "t5.dll"}) {
    PrepareReplace(name);
  }
  PrepareRemove("removed.ocx");

  {
    // All five files share one folder and are moved in name order, so the third rename is the one
    // of t3.dll: t1 and t2 are already in place, t4 and t5 are not yet touched.
    FileFaultHook hook(FileFaultHook::FailNth(FileOperation::Rename, 3));
    try {
      TUpdaterTransaction::GlobalCommitChanges();
      FAIL() << "the commit passed";
    } catch (const ENError& error) {
      // The message names the target, not the ".~new" source that the rename started from.
      EXPECT_EQ(error.Message(), "Не удалось скопировать файл: " + At("prog/t3.dll"));
      EXPECT_EQ(error.Code(), -1);
    }
  }
  EXPECT_NE(LogText().find("ENError: Не удалось скопировать файл: " + At("prog/t3.dll")),
            std::string::npos)
      << LogText();
  // Nothing was deleted: the copies come first.
  EXPECT_TRUE(Exists("prog/removed.ocx"));
  EXPECT_TRUE(Exists("prog/removed.ocx.~del"));
  // A failed commit does not undo itself. The files already moved stay new until the caller asks
  // for the rollback.
  EXPECT_EQ(Read("prog/t1.dll"), "new t1.dll");

  // The hook ended with its block, so the renames made by the rollback run without injected
  // failures.
  TUpdaterTransaction::GlobalRollbackChanges();

  // Rollback brings back the old files, keeps the new ones as ".~new" and leaves no ".~del" name:
  // removed.ocx plus two names for each of five files, 11 in all. The list is sorted to match what
  // FilesIn returns.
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

// The moves of a commit into different folders run side by side; one that
// fails stops the commit, and whatever was moved before it or beside it is
// undone by the rollback like the rest.
TEST_F(UpdaterTransactionTest, AFailedMoveInOneOfManyFoldersIsRolledBackAsAWhole) {
  // The failing move is tried in the first, a middle and the last of eight folders. Each round
  // commits 8 x 10 = 80 replacements in a freshly emptied program folder.
  for (const char* failing : {"f0/t0.dll", "f3/t5.dll", "f7/t9.dll"}) {
    SCOPED_TRACE(failing);
    std::filesystem::remove_all(At("prog"));
    TUpdaterTransaction::GlobalInitInstance();
    std::vector<std::string> names;
    for (int folder = 0; folder < 8; ++folder) {
      for (int file = 0; file < 10; ++file) {
        names.push_back("f" + std::to_string(folder) + "/t" + std::to_string(file) + ".dll");
        PrepareReplace(names.back());
      }
    }
    const std::string failingNew = At(std::string("prog/") + failing + ".~new");
    {
      // Picks the failing move by its source path instead of by a count, because moves running
      // side by side have no fixed order. The callback writes no shared state, as several moves
      // may call it at once.
      FileFaultHook hook([&](FileOperation operation, const std::string& from, const std::string&) {
        if (operation == FileOperation::Rename && from == failingNew) {
          throw EOSError("injected failure: " + from, 5);
        }
      });
      try {
        TUpdaterTransaction::GlobalCommitChanges();
        FAIL() << "the commit passed";
      } catch (const ENError& error) {
        EXPECT_EQ(error.Message(),
                  "Не удалось скопировать файл: " + At(std::string("prog/") + failing));
      }
    }
    // Every file moved is known to the rollback, and nothing else.
    const std::vector<std::string>& committed = TUpdaterTransaction::Instance()->CommitedChanges();
    // Which files got moved before the commit stopped can differ between runs, so no fixed set is
    // expected. What must hold is agreement: a name in CommitedChanges has new content on disk,
    // any other name still has the old one.
    for (const std::string& name : names) {
      const bool moved =
          std::find(committed.begin(), committed.end(), At("prog/" + name)) != committed.end();
      EXPECT_EQ(Read("prog/" + name), (moved ? "new " : "old ") + name) << name;
      if (name == failing) EXPECT_FALSE(moved);
    }
    TUpdaterTransaction::GlobalRollbackChanges();
    for (const std::string& name : names) {
      EXPECT_EQ(Read("prog/" + name), "old " + name);
      EXPECT_EQ(Read("prog/" + name + ".~new"), "new " + name);
    }
    // Drops this round's records, so that the next round starts from an empty list.
    TUpdaterTransaction::GlobalFreeInstance();
  }
}

TEST_F(UpdaterTransactionTest, ASetAsideFileThatCannotBeMadeWritableStopsTheCommit) {
  TUpdaterTransaction::GlobalInitInstance();
  PrepareReplace("a.dll");
  {
    // The first SetAttributes comes after the move of a.dll and before the delete of a.dll.~del,
    // so the commit stops with the new file in place and the old one still set aside.
    FileFaultHook hook(FileFaultHook::FailNth(FileOperation::SetAttributes, 1));
    EXPECT_THROW(TUpdaterTransaction::GlobalCommitChanges(), EOSError);
  }
  // The move stays until the caller's rollback.
  EXPECT_EQ(Read("prog/a.dll"), "new a.dll");
  EXPECT_TRUE(Exists("prog/a.dll.~del"));
  TUpdaterTransaction::GlobalRollbackChanges();
  // The moved file goes back to its ".~new" name and the old content returns to a.dll, which uses
  // up the ".~del" name.
  EXPECT_EQ(FilesIn("prog"), (std::vector<std::string>{"a.dll", "a.dll.~new"}));
  EXPECT_EQ(Read("prog/a.dll"), "old a.dll");
}

TEST_F(UpdaterTransactionTest, AMoveOntoAnExistingTargetFails) {
  TUpdaterTransaction::GlobalInitInstance();
  Make("prog/kept.dll", "kept");
  Make("prog/kept.dll.~new", "new");
  // Unlike in PrepareReplace, there is no ".~del" name here, so a move over kept.dll would destroy
  // its only copy. The commit has to refuse and leave both files as they were.
  TUpdaterTransaction::GlobalAddChange(At("prog/kept.dll.~new"), actCopy);
  EXPECT_THROW(TUpdaterTransaction::GlobalCommitChanges(), ENError);
  EXPECT_EQ(Read("prog/kept.dll"), "kept");
  EXPECT_EQ(Read("prog/kept.dll.~new"), "new");
}

TEST_F(UpdaterTransactionTest, RollbackSkipsWhatIsMissingAndNeverThrows) {
  TUpdaterTransaction::GlobalInitInstance();
  // Neither file of none.dll exists. The rollback must pass over both records and still reach
  // here.dll.~del, which is recorded last and has to get its old name back.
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
  // The folder keeps the spelling found on disk, "Lib", while the file takes the recorded one:
  // Core.DLL.~new ends up as core.dll.
  EXPECT_EQ(FilesIn("prog"), (std::vector<std::string>{"Lib/core.dll"}));
}

TEST_F(UpdaterTransactionTest, CommitRemovesATargetThatOnlyHasItsSetAsideName) {
  TUpdaterTransaction::GlobalInitInstance();
  // Only an actDelete record exists for this file, so the commit must remove gone.ocx as well as
  // gone.ocx.~del. For kept.dll the new file has taken over the original name, and only the
  // ".~del" name goes.
  PrepareRemove("gone.ocx");
  PrepareReplace("kept.dll");
  TUpdaterTransaction::GlobalCommitChanges();
  EXPECT_EQ(FilesIn("prog"), (std::vector<std::string>{"kept.dll"}));
  EXPECT_EQ(Read("prog/kept.dll"), "new kept.dll");
}

TEST_F(UpdaterTransactionTest, JournalFormatRoundTripsAnyNameAndDistrustsAPartialText) {
  // A percent sign, a line feed and a carriage return could be mistaken for part of the journal's
  // own text, so Format and Parse together must give these names back unchanged.
  const std::vector<TUpdaterTransaction::Change> changes = {
      {"/p/100%.dll.~new", actCopy}, {"/p/line\nbreak\r.dll.~del", actDelete}};
  std::string text = TTransactionJournal::Format(TTransactionJournal::State::Commit, changes);
  TTransactionJournal::Content content = TTransactionJournal::Parse(text);
  EXPECT_EQ(content.JournalState, TTransactionJournal::State::Commit);
  ASSERT_EQ(content.Changes.size(), 2u);
  EXPECT_EQ(content.Changes[0].FileName, "/p/100%.dll.~new");
  EXPECT_EQ(content.Changes[0].Action, actCopy);
  EXPECT_EQ(content.Changes[1].FileName, "/p/line\nbreak\r.dll.~del");
  EXPECT_EQ(content.Changes[1].Action, actDelete);

  // Text that is cut short or makes no sense does not throw: it reads as Prepare with no changes.
  // A journal that said Commit but lost its last four characters is therefore never taken for a
  // commit to be finished.
  for (const std::string& damaged :
       {text.substr(0, text.size() - 4), std::string("garbage"), std::string()}) {
    TTransactionJournal::Content parsed = TTransactionJournal::Parse(damaged);
    EXPECT_EQ(parsed.JournalState, TTransactionJournal::State::Prepare) << damaged;
    EXPECT_TRUE(parsed.Changes.empty()) << damaged;
  }
}

TEST_F(UpdaterTransactionTest, RecoveryWithoutAJournalTouchesNothing) {
  // Without a journal a ".~new" file is no sign of an interrupted run, so recovery must not clean
  // it up.
  Make("prog/a.dll.~new", "kept for the next run");
  EXPECT_EQ(RecoverTransaction(At("prog")), TRecoveryOutcome::None);
  EXPECT_EQ(FilesIn("prog"), (std::vector<std::string>{"a.dll.~new"}));
  EXPECT_EQ(LogText().find("Interrupted update"), std::string::npos);
}

TEST_F(UpdaterTransactionTest, RecoveryOfAPreparationUndoesEveryCompanionOfTheTree) {
  std::filesystem::create_directories(At("prog"));
  // Giving the instance a folder turns the journal on. As the check below shows, it is already on
  // disk while changes are being recorded, before any commit.
  TUpdaterTransaction::GlobalInitInstance(At("prog"));
  PrepareReplace("x.dll");
  ASSERT_TRUE(Exists(std::string("prog/") + TTransactionJournal::kJournalFileName));
  // This file and z.dll.~del are not recorded in the journal. Recovery of a preparation must find
  // them by their suffix, in sub-folders too.
  Make("prog/sub/y.dll.~new", "half");
  // An older run's set-aside file whose target was moved away.
  Make("prog/z.dll.~del", "old z.dll");
  // Frees the instance without commit or rollback and leaves the journal behind, as a process that
  // ended during the preparation would.
  TUpdaterTransaction::GlobalFreeInstance();

  EXPECT_EQ(RecoverTransaction(At("prog")), TRecoveryOutcome::Undone);
  // The half-written sub/y.dll.~new is deleted, z.dll.~del gets its old name back, and x.dll loses
  // both of its companions.
  EXPECT_EQ(FilesIn("prog"), (std::vector<std::string>{"x.dll", "z.dll"}));
  EXPECT_EQ(Read("prog/x.dll"), "old x.dll");
  EXPECT_EQ(Read("prog/z.dll"), "old z.dll");
  EXPECT_NE(LogText().find("Interrupted update rolled back"), std::string::npos) << LogText();
}

// A journal that names what no transaction of the program folder records
// (a name outside it, reached through ".." or a link, no new or set-aside
// file, the journal itself) is set aside unread, whatever its state.
TEST_F(UpdaterTransactionTest, AForgedJournalIsSetAsideAndNothingItNamesIsTouched) {
  using Changes = std::vector<TUpdaterTransaction::Change>;
  struct Case {
    const char* name;
    Changes changes;
  };
  const Case cases[] = {
      {"OutsideTheFolder",
       {{At("outside/victim.dll.~del"), actDelete}, {At("outside/other.dll.~new"), actCopy}}},
      {"UpThroughDotDot", {{At("prog/../outside/victim.dll.~del"), actDelete}}},
      {"ThroughALink", {{At("prog/link/victim.dll.~del"), actDelete}}},
      {"NoSetAsideFile", {{At("prog/a.dll"), actDelete}}},
      {"TheJournalAsTarget", {{At("prog/updater.~jnl.~new"), actCopy}}},
  };
  // The files named by the cases really exist, so a recovery that followed the names would visibly
  // change or remove them.
  Make("outside/victim.dll", "outside");
  Make("outside/victim.dll.~del", "outside, set aside");
  Make("outside/other.dll.~new", "outside, new");
  Make("prog/a.dll", "program file");
  std::filesystem::create_directory_symlink(At("outside"), At("prog/link"));
  const std::string journal = std::string("prog/") + TTransactionJournal::kJournalFileName;
  for (const Case& c : cases) {
    // Both states are tried because they lead recovery different ways: a commit would be finished,
    // a preparation undone. Neither may start before the names have been checked.
    for (auto state : {TTransactionJournal::State::Commit, TTransactionJournal::State::Prepare}) {
      SCOPED_TRACE(std::string(c.name) + (state == TTransactionJournal::State::Commit
                                              ? " in a commit"
                                              : " in a preparation"));
      // Format writes the text, so it parses without trouble and the names alone must cause the
      // refusal.
      const std::string text = TTransactionJournal::Format(state, c.changes);
      platform::WriteWholeFile(At(journal), text);

      EXPECT_EQ(RecoverTransaction(At("prog")), TRecoveryOutcome::SetAside);

      EXPECT_EQ(FilesIn("outside"),
                (std::vector<std::string>{"other.dll.~new", "victim.dll", "victim.dll.~del"}));
      EXPECT_EQ(Read("outside/victim.dll"), "outside");
      EXPECT_EQ(Read("prog/a.dll"), "program file");
      EXPECT_FALSE(Exists(journal));
      // The text is kept unchanged under the other name. Each round finds its own text there, so a
      // journal set aside earlier gives way to the newer one.
      EXPECT_EQ(Read(std::string("prog/") + kUntrustedJournalName), text);
      EXPECT_NE(LogText().find("Untrusted update journal set aside"), std::string::npos);
    }
  }
}

// The end of a process killed by SIGKILL, as seen by the file layer: the
// operation at the kill point and every one after it never happen.
struct Killed {};

// Adds a journaled update of five files and a way to stop it at a chosen operation. The tests
// judge the result with Versions: after recovery the list must equal All("old") or All("new"),
// never a mixture.
class KilledTransactionTest : public UpdaterTransactionTest {
 protected:
  // Three files replaced (one in a sub-folder), one removed, one added.
  void PrepareUpdate() {
    // The kill tests call this once per round, so whatever the round before left in the folder has
    // to go first.
    std::filesystem::remove_all(At("prog"));
    std::filesystem::create_directories(At("prog"));
    TUpdaterTransaction::GlobalInitInstance(At("prog"));
    for (const char* name : kReplaced) PrepareReplace(name);
    PrepareRemove("gone.ocx");
    // An added file has no old version and so no ".~del" record. Three replacements with two
    // records each, one removal and this one make 3 x 2 + 1 + 1 = 8 changes for five files.
    Make("prog/added.dll.~new", "new added.dll");
    TUpdaterTransaction::GlobalAddChange(At("prog/added.dll.~new"), actCopy);
  }

  // "old" or "new" for each client file, "missing" for a file that has
  // neither version.
  std::vector<std::string> Versions() const {
    std::vector<std::string> versions;
    for (const char* name : kReplaced) {
      std::string path = std::string("prog/") + name;
      std::string content = Exists(path) ? Read(path) : std::string();
      versions.push_back(content == std::string("old ") + name   ? "old"
                         : content == std::string("new ") + name ? "new"
                                                                 : "missing");
    }
    // For these two files presence alone tells the version: gone.ocx is "new" once it is absent,
    // added.dll once it is there. They can therefore never count as "missing".
    versions.push_back(Exists("prog/gone.ocx") ? "old" : "new");
    versions.push_back(Exists("prog/added.dll") ? "new" : "old");
    return versions;
  }

  static std::vector<std::string> All(const char* version) {
    // One entry for each replaced file plus gone.ocx and added.dll, 3 + 2 = 5, to match the length
    // of Versions.
    return std::vector<std::string>(std::size(kReplaced) + 2, version);
  }

  // A hook that lets `survive` operations pass and kills the process at the
  // next one.
  FileFaultHook::Callback KillAfter(int survive, int& seen, bool& killed) {
    // The counter and the flag are captured by reference, so both must outlive the hook that holds
    // this callback.
    return [survive, &seen, &killed](FileOperation, const std::string&, const std::string&) {
      // The flag stays set, so code that catches the exception and carries on cannot do any more
      // file work. With survive = 2, operations 1 and 2 pass, the third sets the flag and throws,
      // and so does every later one.
      if (killed || ++seen > survive) {
        killed = true;
        throw Killed{};
      }
    };
  }

  static constexpr const char* kReplaced[] = {"a.dll", "c.exe", "sub/b.dll"};
};

TEST_F(KilledTransactionTest, EveryClientFileIsOldOrNewBeforeEveryOperationOfTheCommit) {
  PrepareUpdate();
  int operations = 0;
  {
    FileFaultHook hook([&](FileOperation, const std::string&, const std::string&) {
      ++operations;
      // A failed ASSERT leaves only this callback; the commit itself runs on.
      for (const std::string& version : Versions()) ASSERT_NE(version, "missing");
    });
    TUpdaterTransaction::GlobalCommitChanges();
  }
  // Guards against a hook that was hardly called, in which case the check inside it would prove
  // nothing.
  EXPECT_GT(operations, 5);
  EXPECT_EQ(Versions(), All("new"));
  EXPECT_EQ(FilesIn("prog"),
            (std::vector<std::string>{"a.dll", "added.dll", "c.exe", "sub/b.dll"}));
}

TEST_F(KilledTransactionTest, ACommitKilledAtAnyOperationIsFinishedOrUndoneAtTheNextStart) {
  int points = 0;
  bool sawFinished = false, sawUndone = false;
  // Moves the kill point one operation further each round until a commit gets through unharmed.
  // The bound of 200 only keeps the loop from running forever.
  for (int survive = 0; survive < 200; ++survive) {
    PrepareUpdate();
    int seen = 0;
    bool killed = false;
    {
      FileFaultHook hook(KillAfter(survive, seen, killed));
      try {
        TUpdaterTransaction::GlobalCommitChanges();
      } catch (const Killed&) {
      }
    }
    // The next start has no instance in memory, so recovery must manage with the journal and the
    // files alone.
    TUpdaterTransaction::GlobalFreeInstance();
    // Leaves the folder of the completed commit in place for the checks after the loop.
    if (!killed) break;
    ++points;
    for (const std::string& version : Versions()) {
      ASSERT_NE(version, "missing") << "killed after " << survive << " operations";
    }
    TRecoveryOutcome outcome = RecoverTransaction(At("prog"));
    // The journal exists since the preparation, so even a kill at the very first operation must
    // give recovery something to do.
    ASSERT_NE(outcome, TRecoveryOutcome::None) << survive;
    if (outcome == TRecoveryOutcome::Finished) {
      sawFinished = true;
      EXPECT_EQ(Versions(), All("new")) << "killed after " << survive << " operations";
      EXPECT_EQ(FilesIn("prog"),
                (std::vector<std::string>{"a.dll", "added.dll", "c.exe", "sub/b.dll"}))
          << survive;
    } else {
      sawUndone = true;
      // Undoing at the next start also removes the ".~new" files, so neither added.dll nor any
      // companion is left.
      EXPECT_EQ(Versions(), All("old")) << "killed after " << survive << " operations";
      EXPECT_EQ(FilesIn("prog"),
                (std::vector<std::string>{"a.dll", "c.exe", "gone.ocx", "sub/b.dll"}))
          << survive;
    }
  }
  // The commit of five changes has a kill point at each of its operations,
  // before and after the journal says "commit".
  EXPECT_GT(points, 10);
  EXPECT_TRUE(sawFinished);
  EXPECT_TRUE(sawUndone);
  // The last round ran to its end and left no journal.
  EXPECT_FALSE(Exists(std::string("prog/") + TTransactionJournal::kJournalFileName));
  EXPECT_EQ(Versions(), All("new"));
}

TEST_F(KilledTransactionTest, ARollbackKilledAtAnyOperationIsUndoneAtTheNextStart) {
  int points = 0;
  for (int survive = 0; survive < 200; ++survive) {
    PrepareUpdate();
    // The second move fails, so the first is in place when the rollback runs.
    {
      FileFaultHook hook(FileFaultHook::FailNth(FileOperation::Rename, 2));
      ASSERT_THROW(TUpdaterTransaction::GlobalCommitChanges(), ENError);
    }
    int seen = 0;
    bool killed = false;
    {
      FileFaultHook hook(KillAfter(survive, seen, killed));
      // Needs no try block although the hook throws: the rollback lets no exception out, and the
      // flag makes the operations it still attempts fail as well.
      TUpdaterTransaction::GlobalRollbackChanges();
    }
    TUpdaterTransaction::GlobalFreeInstance();
    for (const std::string& version : Versions()) {
      ASSERT_NE(version, "missing") << "killed after " << survive << " operations";
    }
    if (!killed) {
      // The whole rollback: the new files stay for the next run.
      EXPECT_EQ(Versions(), All("old"));
      EXPECT_FALSE(Exists(std::string("prog/") + TTransactionJournal::kJournalFileName));
      EXPECT_TRUE(Exists("prog/a.dll.~new"));
      break;
    }
    ++points;
    // Killed before the journal said "rollback", the commit is finished
    // instead: either way the folder is one release.
    const TRecoveryOutcome outcome = RecoverTransaction(At("prog"));
    if (outcome == TRecoveryOutcome::Finished) {
      // Only a kill at the rollback's first operation may still end in a finished commit. Once one
      // operation has passed, recovery has to undo.
      EXPECT_EQ(survive, 0);
      EXPECT_EQ(Versions(), All("new"));
      continue;
    }
    EXPECT_EQ(outcome, TRecoveryOutcome::Undone) << survive;
    EXPECT_EQ(Versions(), All("old")) << "killed after " << survive << " operations";
    EXPECT_EQ(FilesIn("prog"),
              (std::vector<std::string>{"a.dll", "c.exe", "gone.ocx", "sub/b.dll"}))
        << survive;
  }
  EXPECT_GT(points, 4);
}

// A folder stands where the master has a file: a commit killed there cannot
// be finished at the next start, so it is undone as a whole instead of being
// retried at every start over a mixed folder.
TEST_F(KilledTransactionTest, ACommitKilledThatCannotBeFinishedIsUndoneAsAWhole) {
  PrepareUpdate();
  // The target of the added file is now a folder that is not empty, so added.dll.~new can never be
  // moved onto it, neither by the commit nor by recovery.
  Make("prog/added.dll/user.txt", "a folder of the user");
  bool killed = false;
  {
    FileFaultHook hook([&](FileOperation operation, const std::string&, const std::string& target) {
      // Strikes when the blocked move is about to start, whatever its number, and from then on
      // stops every further operation.
      if (operation == FileOperation::Rename && target == At("prog/added.dll")) killed = true;
      if (killed) throw Killed{};
    });
    EXPECT_THROW(TUpdaterTransaction::GlobalCommitChanges(), Killed);
  }
  TUpdaterTransaction::GlobalFreeInstance();
  ASSERT_TRUE(killed);
  ASSERT_EQ(Read("prog/a.dll"), "new a.dll");  // moved before the kill

  EXPECT_EQ(RecoverTransaction(At("prog")), TRecoveryOutcome::Undone);

  for (const char* name : kReplaced) {
    EXPECT_EQ(Read(std::string("prog/") + name), std::string("old ") + name) << name;
  }
  EXPECT_EQ(Read("prog/gone.ocx"), "old gone.ocx");
  EXPECT_EQ(Read("prog/added.dll/user.txt"), "a folder of the user");
  for (const std::string& name : FilesIn("prog")) EXPECT_FALSE(name.ends_with(".~del")) << name;
  EXPECT_FALSE(Exists(std::string("prog/") + TTransactionJournal::kJournalFileName));
  EXPECT_NE(LogText().find("Interrupted update could not be completed and was rolled back"),
            std::string::npos)
      << LogText();
  // The undo removed the journal, so a second start finds nothing to do and does not try the
  // commit again.
  EXPECT_EQ(RecoverTransaction(At("prog")), TRecoveryOutcome::None);
}

// A file the master no longer has cannot be removed when a killed commit is
// finished: no old file has gone by then, so the commit is undone whole.
TEST_F(KilledTransactionTest, AFinishThatCannotRemoveAFileLeavesEveryOldFileForTheUndo) {
  PrepareUpdate();
  // Writes the commit state by hand, which gives the folder of a process killed right after that
  // write and before its first move. The changes come from the instance, so it is freed only
  // afterwards.
  TTransactionJournal(At("prog"))
      .Write(TTransactionJournal::State::Commit, TUpdaterTransaction::Instance()->Changes());
  TUpdaterTransaction::GlobalFreeInstance();
  // Stays active through the whole recovery and refuses just the delete of gone.ocx under its own
  // name, so the moves of the new files can still succeed before it.
  FileFaultHook stuck([&](FileOperation operation, const std::string& path, const std::string&) {
    if (operation == FileOperation::Delete && path == At("prog/gone.ocx")) {
      throw EOSError(path + ": Operation not permitted", 1);
    }
  });

  EXPECT_EQ(RecoverTransaction(At("prog")), TRecoveryOutcome::Undone);

  EXPECT_EQ(Versions(), All("old"));
  for (const std::string& name : FilesIn("prog")) EXPECT_FALSE(name.ends_with(".~del")) << name;
}

// An immutable file: neither it nor its set-aside name can be renamed or
// removed. It already holds its old content, so the undo of a rollback left
// half-done counts it as done instead of failing every later start.
TEST_F(KilledTransactionTest, AFileThatAlreadyHoldsItsOldContentCountsAsUndone) {
  PrepareUpdate();
  const TUpdaterTransaction::Change replaced{At("prog/a.dll.~del"), actDelete};
  // A rollback state with no move made: a.dll still has its old content, so nothing needs
  // restoring for it.
  TTransactionJournal(At("prog"))
      .Write(TTransactionJournal::State::Rollback, TUpdaterTransaction::Instance()->Changes());
  TUpdaterTransaction::GlobalFreeInstance();
  FileFaultHook immutable(
      [&](FileOperation operation, const std::string& path, const std::string& target) {
        if (operation == FileOperation::Link) return;
        // Checks both ends, so an operation fails when a.dll or its ".~del" name is the source and
        // also when it is the target.
        if (path == replaced.FileName || target == replaced.FileName || path == At("prog/a.dll") ||
            target == At("prog/a.dll")) {
          throw EOSError(path + ": Operation not permitted", 1);
        }
      });

  EXPECT_EQ(RecoverTransaction(At("prog")), TRecoveryOutcome::Undone);

  EXPECT_EQ(Versions(), All("old"));
  EXPECT_FALSE(Exists(std::string("prog/") + TTransactionJournal::kJournalFileName));
  // The second name that cannot go stays, harmless, for a later run.
  EXPECT_EQ(FilesIn("prog"),
            (std::vector<std::string>{"a.dll", "a.dll.~del", "c.exe", "gone.ocx", "sub/b.dll"}));
}

TEST_F(KilledTransactionTest, DiscardingNewFilesAfterARollbackLeavesTheFolderAsItWas) {
  PrepareUpdate();
  TUpdaterTransaction::GlobalRollbackChanges();
  // Rollback alone keeps the ".~new" files for the next run. This call removes them, and it must
  // come before the instance is freed.
  TUpdaterTransaction::Instance()->DiscardNewFiles();
  EXPECT_EQ(FilesIn("prog"), (std::vector<std::string>{"a.dll", "c.exe", "gone.ocx", "sub/b.dll"}));
  EXPECT_EQ(Versions(), All("old"));
}

}  // namespace
