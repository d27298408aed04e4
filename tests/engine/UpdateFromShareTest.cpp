#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/ClientUpdateClasses.h"
#include "engine/UpdateFromShare.h"
#include "engine/UpdaterTransaction.h"
#include "jobs/NError.h"
#include "launch/KsParamStr.h"
#include "platform/Errors.h"
#include "platform/FileChanges.h"
#include "platform/FileFaultHook.h"
#include "platform/FilePaths.h"
#include "platform/FileQueries.h"
#include "platform/InterruptSignal.h"
#include "platform/NameResolution.h"
#include "tests/engine/EngineTestSupport.h"
#include "ui/Progress.h"

namespace {

using etest::BaseTime;
using etest::PlusMilliseconds;
using platform::FileFaultHook;
using platform::FileOperation;
using Files = std::vector<std::string>;

const char* const kDescription =
    "<RESOURCELIST CAPTION=\"test\"><RESOURCE>"
    "<RESOURCE NAME=\"INI\" REQUIRED=\"0\"><ITEM><ITEM PATH=\"*.INI\"/></ITEM></RESOURCE>"
    "<RESOURCE NAME=\"CLIENT\" REQUIRED=\"1\"><ITEM>"
    "<ITEM PATH=\"VARORURAZADIVO.EXE\"/><ITEM PATH=\"*.DLL\"/><ITEM PATH=\"*.BPL\"/>"
    "<ITEM PATH=\"Sub\\*.*\"/>"
    "</ITEM></RESOURCE>"
    "<RESOURCE NAME=\"TWICE\" REQUIRED=\"0\"><ITEM>"
    "<ITEM PATH=\"*.DLL\"/><ITEM PATH=\"a.dll\"/>"
    "</ITEM></RESOURCE>"
    "<RESOURCE NAME=\"ALL\" REQUIRED=\"0\"><ITEM>"
    "<ITEM PATH=\"*\"/><ITEM PATH=\"*\\*\"/>"
    "</ITEM></RESOURCE>"
    "</RESOURCE></RESOURCELIST>";

class UpdateFromShareTest : public etest::EngineFolderTest {
 protected:
  void SetUp() override {
    EngineFolderTest::SetUp();
    platform::CreateDirectories(At("prog"));
    Make("share/vuruzure.dll", "library");
  }
  void TearDown() override {
    SetShowProgress(false);
    EngineFolderTest::TearDown();
  }

  std::shared_ptr<TUpdateFromShare> Engine(const std::string& share = "share") {
    return std::make_shared<TUpdateFromShare>(share.empty() ? "" : At(share), false, At("prog"),
                                              kDescription, NoPauseOptions());
  }

  // No pause between the tries of a rename.
  static TEngineOptions NoPauseOptions() {
    TEngineOptions options;
    options.retryPause = [](int64_t) {};
    return options;
  }

  // Master and program folder alike: the same names, contents and times.
  void MakeBoth(const std::string& name, const std::string& content = "same") {
    Make("share/" + name, content);
    Make("prog/" + name, content);
  }

  // Builds a new engine for the call, so a second Update in the same test starts from what is on
  // disk and not from an earlier comparison.
  void Update(const std::vector<std::string>& names = {"CLIENT"}) { Engine()->UpdateFiles(names); }
};

TEST_F(UpdateFromShareTest, IdenticalFoldersNeedNoUpdateAndStayAsTheyAre) {
  MakeBoth("vuruzure.dll", "library");
  MakeBoth("VaroRurazadivo.exe");
  MakeBoth("Sub/x.dat");
  EXPECT_FALSE(Engine()->NeedUpdate());
  Update();
  // The expected lists are in byte order, where capitals come before small letters: "Sub",
  // "VaroRurazadivo.exe", "vuruzure.dll".
  EXPECT_EQ(FilesIn("prog"), (Files{"Sub/x.dat", "VaroRurazadivo.exe", "vuruzure.dll"}));
  EXPECT_EQ(platform::GetLastWriteTime(At("prog/Sub/x.dat")), BaseTime());
  EXPECT_EQ(LogText().find("Копируется"), std::string::npos);
  // A null instance shows that the run left no transaction open behind it.
  EXPECT_EQ(TUpdaterTransaction::Instance(), nullptr);
}

// A user who may only read the program folder: a run with nothing to change
// succeeds without trying a single change there.
TEST_F(UpdateFromShareTest, ANoChangeRunWritesNothingInTheProgramFolder) {
  MakeBoth("vuruzure.dll", "library");
  MakeBoth("a.dll");
  etest::FolderChangeRecorder readOnly(At("prog"), true);

  EXPECT_NO_THROW(Update());

  EXPECT_EQ(readOnly.Changes(), Files{});
  EXPECT_EQ(FilesIn("prog"), (Files{"a.dll", "vuruzure.dll"}));
}

// A master that names an entry of the updater's own, as a file or as a folder
// on the way to one, or one file in two spellings, is refused with a message
// naming it before anything in the program folder changes.
TEST_F(UpdateFromShareTest, AMasterNamingTheUpdatersOwnEntriesOrOneFileTwiceIsRefused) {
  struct Case {
    const char* masterFile;
    const char* message;
  };
  const Case cases[] = {
      {"updater.~jnl", "Недопустимое имя файла (служебный файл обновления): updater.~jnl"},
      {"updater.~jnl.tmp/x.bpl",
       "Недопустимое имя файла (служебный файл обновления): updater.~jnl.tmp"},
      {"Legacy.bpl.~del", "Недопустимое имя файла (служебный файл обновления): Legacy.bpl.~del"},
      {"Sub.~NEW/b.dll", "Недопустимое имя файла (служебный файл обновления): Sub.~NEW\\b.dll"},
      {"A.DLL", "Файл назван в списке изменений дважды: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.masterFile);
    std::filesystem::remove_all(At("share"));
    std::filesystem::remove_all(At("prog"));
    MakeBoth("vuruzure.dll", "library");
    Make("share/a.dll", "new a", PlusMilliseconds(BaseTime(), 60000));
    Make("prog/a.dll", "old a");
    Make(std::string("share/") + c.masterFile, "from the share");
    etest::FolderChangeRecorder recorder(At("prog"), false);
    try {
      Update({"ALL"});
      ADD_FAILURE() << "the update ran";
    } catch (const ENError& error) {
      EXPECT_NE(error.Message().find(c.message), std::string::npos) << error.Message();
    }
    EXPECT_EQ(recorder.Changes(), Files{});
    EXPECT_EQ(FilesIn("prog"), (Files{"a.dll", "vuruzure.dll"}));
    EXPECT_EQ(Read("prog/a.dll"), "old a");
  }
}

// A set-aside file an earlier run left beside a file removed now belongs to
// that removal: removing it too would take the old version from the
// rollback. A commit that fails afterwards brings every file back.
TEST_F(UpdateFromShareTest, ALeftoverSetAsideFileGoesWithTheChangeOfItsFile) {
  MakeBoth("vuruzure.dll", "library");
  Make("share/Core.bpl", "new core", PlusMilliseconds(BaseTime(), 60000));
  Make("prog/Core.bpl", "old core");
  Make("prog/Legacy.bpl", "legacy");
  Make("prog/Legacy.bpl.~del", "stale");
  Make("prog/Zzz.bpl", "last");
  FileFaultHook hook([&](FileOperation operation, const std::string& path, const std::string&) {
    if (operation == FileOperation::Delete && path == At("prog/Zzz.bpl")) {
      throw EOSError(path + ": Operation not permitted", 1);
    }
  });

  EXPECT_THROW(Update({"ALL"}), ENError);

  EXPECT_EQ(Read("prog/Core.bpl"), "old core");
  EXPECT_EQ(Read("prog/Legacy.bpl"), "legacy");
  EXPECT_EQ(Read("prog/Zzz.bpl"), "last");
}

// Deletion needs two things: a mask of an updated resource matches the file, and the master lacks
// it. old.bpl meets both through *.BPL, notes.txt matches no mask, and conf.ini belongs to INI,
// which is not passed to UpdateFiles.
TEST_F(UpdateFromShareTest, RemovesMaskedFilesTheMasterLacksAndNothingElse) {
  MakeBoth("vuruzure.dll", "library");
  Make("prog/old.bpl");
  Make("prog/notes.txt");
  Make("prog/conf.ini");  // its resource is not updated
  auto engine = Engine();
  EXPECT_TRUE(engine->NeedUpdate());
  engine->UpdateFiles({"CLIENT"});
  EXPECT_EQ(FilesIn("prog"), (Files{"conf.ini", "notes.txt", "vuruzure.dll"}));
  EXPECT_NE(LogText().find("Удаляется файл: old.bpl"), std::string::npos);
  EXPECT_FALSE(engine->NeedUpdate());
}

TEST_F(UpdateFromShareTest, AFolderWithoutMaskedFilesGetsEveryMasterFile) {
  // The odd 7 ms shows that the copy keeps the master's time to the millisecond; a time cut to
  // whole seconds would fail the check below.
  Make("share/a.dll", "a", PlusMilliseconds(BaseTime(), 7));
  Make("share/VaroRurazadivo.exe", "client");
  Make("share/Sub/x.dat", "x");
  Make("share/readme.txt", "not masked");
  Make("prog/notes.txt");
  Update();
  EXPECT_EQ(FilesIn("prog"),
            (Files{"Sub/x.dat", "VaroRurazadivo.exe", "a.dll", "notes.txt", "vuruzure.dll"}));
  EXPECT_EQ(Read("prog/a.dll"), "a");
  EXPECT_EQ(platform::GetLastWriteTime(At("prog/a.dll")), PlusMilliseconds(BaseTime(), 7));
  // The sub-folder did not exist locally and was made for the copy.
  EXPECT_EQ(Read("prog/Sub/x.dat"), "x");
}

// Content and size are equal here, so the time alone has to mark the file as changed. The copy
// takes over the master's time, and without that the last NeedUpdate would still report a
// difference.
TEST_F(UpdateFromShareTest, AMasterFileNewerByOneSecondIsCopiedEvenWithTheSameContent) {
  MakeBoth("vuruzure.dll", "library");
  Make("share/a.dll", "same", PlusMilliseconds(BaseTime(), 1000));
  Make("prog/a.dll", "same", BaseTime());
  auto engine = Engine();
  EXPECT_TRUE(engine->NeedUpdate());
  engine->UpdateFiles({"CLIENT"});
  EXPECT_EQ(platform::GetLastWriteTime(At("prog/a.dll")), PlusMilliseconds(BaseTime(), 1000));
  EXPECT_NE(LogText().find("Копируется файл: a.dll"), std::string::npos);
  EXPECT_FALSE(engine->NeedUpdate());
}

// A master's file name may hold a line break; its log line stays one line,
// so the name cannot add a line of its own to the log.
TEST_F(UpdateFromShareTest, ANameWithALineBreakIsLoggedOnOneLine) {
  MakeBoth("vuruzure.dll", "library");
  Make("share/a\r\n01.01.2027 10:00:00 Interrupted update rolled back.dll", "a");
  Update();
  EXPECT_NE(LogText().find(" Копируется файл: a\\x0D\\x0A01.01.2027 10:00:00 Interrupted update "
                           "rolled back.dll\r\n"),
            std::string::npos)
      << LogText();
  EXPECT_EQ(LogText().find("\r\n01.01.2027 10:00:00 Interrupted"), std::string::npos);
}

// Old and new contents have the same length (10 characters for the client, 5 for x.dat) and the
// times are only 5 ms apart, so a comparison by size or by whole seconds would miss the change.
// The local spelling of folder and file survives, and the listing proves that no second file
// appeared beside it on a file system that tells letter case apart.
TEST_F(UpdateFromShareTest, AFileOfAnotherLetterCaseIsReplacedNotDuplicated) {
  MakeBoth("vuruzure.dll", "library");
  Make("share/VARORURAZADIVO.EXE", "new client", PlusMilliseconds(BaseTime(), 5));
  Make("prog/VaroRurazadivo.exe", "old client");
  Make("share/SUB/X.DAT", "new x", PlusMilliseconds(BaseTime(), 5));
  Make("prog/sub/x.dat", "old x");
  Update();
  EXPECT_EQ(FilesIn("prog"), (Files{"VaroRurazadivo.exe", "sub/x.dat", "vuruzure.dll"}));
  EXPECT_EQ(Read("prog/VaroRurazadivo.exe"), "new client");
  EXPECT_EQ(Read("prog/sub/x.dat"), "new x");
}

TEST_F(UpdateFromShareTest, ALeftoverNewFileEqualToTheMasterIsUsedInsteadOfCopyingAgain) {
  MakeBoth("vuruzure.dll", "library");
  TDateTime masterTime = PlusMilliseconds(BaseTime(), 60000);
  Make("share/a.dll", "fresh", masterTime);
  Make("prog/a.dll", "old");
  // Both content and time equal the master's; the next test changes them and expects a fresh copy
  // instead.
  Make("prog/a.dll.~new", "fresh", masterTime);  // from an earlier, rolled-back run

  std::vector<std::string> copied;
  // Only records the copy operations and lets them proceed, so an unwanted copy shows up by name
  // in the failure text.
  FileFaultHook hook([&](FileOperation operation, const std::string& path, const std::string&) {
    if (operation == FileOperation::Copy) copied.push_back(platform::ExtractFileName(path));
  });
  Update();
  // The streamed part is evaluated only when the check fails, so front() is not called on an empty
  // vector.
  EXPECT_TRUE(copied.empty()) << copied.front();
  EXPECT_EQ(FilesIn("prog"), (Files{"a.dll", "vuruzure.dll"}));
  EXPECT_EQ(Read("prog/a.dll"), "fresh");
  EXPECT_FALSE(Engine()->NeedUpdate());
}

TEST_F(UpdateFromShareTest, ALeftoverNewFileThatDiffersIsOverwritten) {
  MakeBoth("vuruzure.dll", "library");
  Make("share/a.dll", "fresh", PlusMilliseconds(BaseTime(), 60000));
  Make("prog/a.dll", "old");
  // The leftover is 16 characters long and the master's file 5, so the exact content check below
  // also catches an overwrite that leaves the old tail in place.
  Make("prog/a.dll.~new", "stale and longer");
  Update();
  EXPECT_EQ(FilesIn("prog"), (Files{"a.dll", "vuruzure.dll"}));
  EXPECT_EQ(Read("prog/a.dll"), "fresh");
}

// The mask "Sub\*.*" makes both .~new files look like local files the master lacks. Treating
// x.dat.~new as such would delete the file that the copy of x.dat is staged in, while
// gone.dat.~new has no copy behind it and has to go.
TEST_F(UpdateFromShareTest, LeftoverNewFilesInAMaskedFolderDoNotUndoTheCopy) {
  MakeBoth("vuruzure.dll", "library");
  Make("share/Sub/x.dat", "fresh", PlusMilliseconds(BaseTime(), 60000));
  Make("prog/Sub/x.dat", "old");
  Make("prog/Sub/x.dat.~new", "stale");     // matched by "Sub\*.*" but the copy's own
  Make("prog/Sub/gone.dat.~new", "stale");  // no file of its own: removed
  Update();
  EXPECT_EQ(FilesIn("prog"), (Files{"Sub/x.dat", "vuruzure.dll"}));
  EXPECT_EQ(Read("prog/Sub/x.dat"), "fresh");
}

// a.dll matches both "*.DLL" and "a.dll" of this resource, yet it has to give one piece of work: a
// second pass would find its .~new file already moved into place.
TEST_F(UpdateFromShareTest, AKeyListedTwiceIsCopiedOnce) {
  MakeBoth("vuruzure.dll", "library");
  Make("share/a.dll", "fresh", PlusMilliseconds(BaseTime(), 60000));
  Make("prog/a.dll", "old");
  Update({"TWICE"});
  EXPECT_EQ(FilesIn("prog"), (Files{"a.dll", "vuruzure.dll"}));
  EXPECT_EQ(Read("prog/a.dll"), "fresh");
}

TEST_F(UpdateFromShareTest, AFileSharedWithANameOutsideTheFolderKeepsItsModeAndContent) {
  namespace fs = std::filesystem;
  MakeBoth("vuruzure.dll", "library");
  Make("share/Shared.bpl", "new shared", PlusMilliseconds(BaseTime(), 60000));
  // Read-only files outside the folder, hard-linked into it: one the master
  // replaces, one it no longer has.
  for (const char* name : {"Shared.bpl", "Gone.bpl"}) {
    Make(std::string("outside/") + name, "outside content");
    fs::permissions(At(std::string("outside/") + name), fs::perms(0444));
    fs::create_hard_link(At(std::string("outside/") + name), At(std::string("prog/") + name));
  }
  Update();
  EXPECT_EQ(FilesIn("prog"), (Files{"Shared.bpl", "vuruzure.dll"}));
  EXPECT_EQ(Read("prog/Shared.bpl"), "new shared");
  for (const char* name : {"Shared.bpl", "Gone.bpl"}) {
    const std::string outside = At(std::string("outside/") + name);
    EXPECT_EQ(fs::status(outside).permissions() & fs::perms::mask, fs::perms(0444)) << name;
    EXPECT_EQ(Read(std::string("outside/") + name), "outside content") << name;
  }
}

// Prepares a run with four pieces of work: three newer libraries to copy, taken in the order a, b,
// c, and old.bpl to delete. vuruzure.dll is equal on both sides and adds none, so the fault
// numbers in the tests count from a.dll.
class UpdateFromShareFailureTest : public UpdateFromShareTest {
 protected:
  void SetUp() override {
    UpdateFromShareTest::SetUp();
    MakeBoth("vuruzure.dll", "library");
    for (const char* name : {"a.dll", "b.dll", "c.dll"}) {
      Make(std::string("share/") + name, std::string("new ") + name,
           PlusMilliseconds(BaseTime(), 60000));
      Make(std::string("prog/") + name, std::string("old ") + name);
    }
    Make("prog/old.bpl", "old bpl");
  }

  // Checks that a failed run changed no original file and closed its transaction. The argument
  // names the further files expected in the folder, chiefly .~new files that a rollback keeps for
  // the next run; the merged list is sorted because FilesIn is compared position by position.
  void ExpectOriginalFiles(const Files& leftovers) {
    Files expected = {"a.dll", "b.dll", "c.dll", "old.bpl", "vuruzure.dll"};
    expected.insert(expected.end(), leftovers.begin(), leftovers.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(FilesIn("prog"), expected);
    for (const char* name : {"a.dll", "b.dll", "c.dll"}) {
      EXPECT_EQ(Read(std::string("prog/") + name), std::string("old ") + name);
    }
    EXPECT_EQ(Read("prog/old.bpl"), "old bpl");
    EXPECT_EQ(TUpdaterTransaction::Instance(), nullptr);
  }

  // Runs the update expecting the system's error with `message`.
  void ExpectUpdateFails(const std::string& message) {
    try {
      Update();
      // FAIL returns from this helper only, so the calling test still goes on to its own checks of
      // the folder.
      FAIL() << "the update passed";
    } catch (const ENError& error) {
      EXPECT_EQ(error.Message(), message);
      EXPECT_EQ(error.Code(), -1);
    }
    EXPECT_NE(LogText().find(message), std::string::npos) << LogText();
  }
};

TEST_F(UpdateFromShareFailureTest, AFailedCopyRollsEverythingBack) {
  {
    FileFaultHook hook([](FileOperation operation, const std::string& from, const std::string&) {
      if (operation == FileOperation::Copy && platform::ExtractFileName(from) == "b.dll") {
        throw EOSError("injected failure: " + from, 5);
      }
    });
    ExpectUpdateFails("Не удалось обновить файл: b.dll");
  }
  // The copies run on threads of their own: the one of c.dll may have been
  // under way when b.dll's failed, and then ended. A new file made stays for
  // the next run, whole.
  Files leftovers = {"a.dll.~new"};
  if (Exists("prog/c.dll.~new")) {
    EXPECT_EQ(Read("prog/c.dll.~new"), "new c.dll");
    leftovers.push_back("c.dll.~new");
  }
  ExpectOriginalFiles(leftovers);
  EXPECT_EQ(Read("prog/a.dll.~new"), "new a.dll");
}

TEST_F(UpdateFromShareFailureTest, AFailedCopyIsLoggedWhenItFailsAndEndsTheRunAtTheNextStep) {
  // b.dll's copy fails only once the run has gone on to the removals, while
  // the removal of old.bpl waits until the failure is in the log.
  Make("prog/older.bpl", "older bpl");
  const std::string failure = "Не удалось обновить файл: b.dll";
  auto logged = [&] { return LogText().find(failure) != std::string::npos; };
  auto waitFor = [](const std::function<bool()>& done) {
    for (int i = 0; i < 10000 && !done(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  std::atomic<bool> removing = false;
  {
    FileFaultHook hook([&](FileOperation operation, const std::string& path, const std::string&) {
      const std::string name = platform::ExtractFileName(path);
      if (operation == FileOperation::Copy && name == "b.dll") {
        waitFor([&] { return removing.load(); });
        throw EOSError("injected failure: " + path, 5);
      }
      if (operation == FileOperation::Link && name == "old.bpl") {
        removing = true;
        waitFor(logged);
      }
    });
    ExpectUpdateFails(failure);
  }
  // The lines of files and failures, in the order of the log.
  std::vector<std::string> lines;
  const std::string log = LogText();
  for (size_t start = 0, end = 0; start < log.size(); start = end + 2) {
    end = log.find("\r\n", start);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(start, end - start);
    if (line.find("файл") != std::string::npos || line.find("injected") != std::string::npos) {
      lines.push_back(line);
    }
  }
  // The system's reason and message come right after the step during which
  // the copy failed; the next step is never begun.
  ASSERT_GE(lines.size(), 3u) << LogText();
  EXPECT_NE(lines[lines.size() - 3].find("Удаляется файл: old.bpl"), std::string::npos);
  EXPECT_NE(lines[lines.size() - 2].find("injected failure"), std::string::npos);
  EXPECT_NE(lines.back().find(failure), std::string::npos);
  EXPECT_EQ(LogText().find("Удаляется файл: older.bpl"), std::string::npos);
  EXPECT_EQ(Read("prog/old.bpl"), "old bpl");
  EXPECT_EQ(Read("prog/older.bpl"), "older bpl");
}

TEST_F(UpdateFromShareTest, AFolderThatCannotBeMadeFailsTheRunNamingTheFile) {
  MakeBoth("vuruzure.dll", "library");
  Make("share/Sub/x.dat", "new x");
  Make("prog/Sub", "a file where the master has a folder");
  try {
    Update();
    FAIL() << "the update passed";
  } catch (const ENError& error) {
    EXPECT_EQ(error.Message(), "Не удалось обновить файл: Sub\\x.dat");
    EXPECT_EQ(error.Code(), -1);
  }
  EXPECT_EQ(Read("prog/Sub"), "a file where the master has a folder");
}

TEST_F(UpdateFromShareFailureTest, AFailedCommitRollsEverythingBack) {
  // Files are set aside by second names (links): the second rename is the
  // commit's move of b.dll.
  {
    FileFaultHook hook(FileFaultHook::FailNth(FileOperation::Rename, 2));
    ExpectUpdateFails("Не удалось скопировать файл: " + At("prog") + "/b.dll");
  }
  // By the time b.dll fails, a.dll has already been moved into place. The rollback therefore has
  // to bring back the old a.dll and also return the new one to a.dll.~new.
  ExpectOriginalFiles({"a.dll.~new", "b.dll.~new", "c.dll.~new"});
  // The next run reuses the new files and succeeds.
  Update();
  EXPECT_EQ(FilesIn("prog"), (Files{"a.dll", "b.dll", "c.dll", "vuruzure.dll"}));
  EXPECT_EQ(Read("prog/b.dll"), "new b.dll");
}

TEST_F(UpdateFromShareFailureTest, ALockedLocalFileRollsEverythingBack) {
  {
    FileFaultHook hook([](FileOperation operation, const std::string& path, const std::string&) {
      // The hook throws at each attempt to link old.bpl, so retrying cannot get past it. The three
      // .~new files expected below show that the copies come before this step.
      if (operation == FileOperation::Link && platform::ExtractFileName(path) == "old.bpl") {
        throw EOSError("busy: " + path, 16);
      }
    });
    ExpectUpdateFails("Не удалось обновить файл: " + At("prog") + "/old.bpl");
  }
  ExpectOriginalFiles({"a.dll.~new", "b.dll.~new", "c.dll.~new"});
}

// The executable exists only in "prog" and matches a CLIENT mask, so by the ordinary rule it would
// be deleted like old.bpl. The engine stops the run instead, after the copies are staged, as the
// three .~new files show.
TEST_F(UpdateFromShareFailureTest, AMasterWithoutTheClientExecutableIsRefusedAndRolledBack) {
  Make("prog/VaroRurazadivo.exe", "client");
  ExpectUpdateFails("Обновление удаляет файл клиента: VaroRurazadivo.exe");
  ExpectOriginalFiles({"VaroRurazadivo.exe", "a.dll.~new", "b.dll.~new", "c.dll.~new"});
  EXPECT_EQ(Read("prog/VaroRurazadivo.exe"), "client");
}

TEST_F(UpdateFromShareFailureTest, CtrlCDuringTheCopiesLeavesTheFolderAsItWas) {
  // Without this scope the raised SIGINT would end the test process by default; with it the update
  // ends in EAbort.
  platform::InterruptScope interrupts;
  {
    FileFaultHook hook([](FileOperation operation, const std::string&, const std::string&) {
      if (operation == FileOperation::Copy) raise(SIGINT);
    });
    EXPECT_THROW(Update(), EAbort);
  }
  // Unlike after a failed copy, no .~new file is expected here.
  ExpectOriginalFiles({});
  EXPECT_NE(LogText().find("Update cancelled: interrupt (Ctrl-C)"), std::string::npos) << LogText();
}

TEST_F(UpdateFromShareTest, AnUnusableMasterFolderIsReportedAndNothingIsTouched) {
  Make("prog/a.dll", "old");
  Make("empty/readme.txt");
  Make("nolib/a.dll", "new");
  struct Case {
    std::string share;
    std::vector<std::string> names;
    std::string message;
  };
  // The first folder does not exist. The second has a.dll, which CLIENT matches, but lacks
  // vuruzure.dll. The third has the library, but the INI masks select nothing from it, so the
  // files chosen by the resource count and not merely those present.
  const Case cases[] = {
      {"nowhere", {"CLIENT"}, "Указанный путь: " + NormalizePath(At("nowhere")) + " не доступен. "},
      {"nolib",
       {"CLIENT"},
       "Папка: " + NormalizePath(At("nolib")) + " не содержит необходимых файлов."},
      {"share",
       {"INI"},
       "Папка: " + NormalizePath(At("share")) + " не содержит необходимых файлов."},
  };
  for (const Case& c : cases) {
    auto engine = Engine(c.share);
    try {
      engine->UpdateFiles(c.names);
      // ADD_FAILURE does not leave the test, so the remaining cases still run.
      ADD_FAILURE() << c.share << ": the update passed";
    } catch (const ENError& error) {
      EXPECT_EQ(error.Message(), c.message);
    }
    // NeedUpdate compares the required resources, here CLIENT.
    if (c.names == std::vector<std::string>{"CLIENT"}) {
      EXPECT_THROW(engine->NeedUpdate(), ENError) << c.share;
    }
    EXPECT_NE(LogText().find(c.message), std::string::npos) << c.message;
    EXPECT_EQ(FilesIn("prog"), (Files{"a.dll"}));
    EXPECT_EQ(Read("prog/a.dll"), "old");
  }
}

// An empty path must not be taken for an empty master, since a.dll would then count as a file the
// master lacks and be deleted.
TEST_F(UpdateFromShareTest, WithoutAMasterFolderNothingHappens) {
  Make("prog/a.dll", "old");
  auto engine = Engine("");
  EXPECT_FALSE(engine->NeedUpdate());
  engine->UpdateFiles({"CLIENT"});
  EXPECT_EQ(FilesIn("prog"), (Files{"a.dll"}));
}

TEST_F(UpdateFromShareTest, TheProgressWindowShowsEveryStep) {
  MakeBoth("vuruzure.dll", "library");
  Make("share/a.dll", "new", PlusMilliseconds(BaseTime(), 60000));
  Make("prog/old.bpl");
  SetShowProgress(true);
  auto engine = Engine();
  EXPECT_TRUE(engine->NeedUpdate());
  // Comparing alone opens no window, even with progress switched on; only UpdateFiles does.
  EXPECT_TRUE(FToolkit->Events(ScriptedEvent::Kind::WindowCreated).empty());
  engine->UpdateFiles({"CLIENT"});
  EXPECT_EQ(engine->ProgForm(), nullptr);

  auto captions = FToolkit->Events(ScriptedEvent::Kind::Caption);
  ASSERT_FALSE(captions.empty());
  EXPECT_EQ(captions.back().text, "Обновление файлов программы");
  std::vector<std::string> statuses;
  for (const auto& event : FToolkit->Events(ScriptedEvent::Kind::StatusText)) {
    statuses.push_back(event.text);
  }
  ASSERT_FALSE(statuses.empty());
  // Only the last three texts are compared, so earlier status lines do not matter. They also show
  // that the copy is reported before the deletion.
  EXPECT_EQ(std::vector<std::string>(statuses.end() - 3, statuses.end()),
            (std::vector<std::string>{"Процесс обновления..", "Копируется файл: a.dll",
                                      "Удаляется файл: old.bpl"}));
  auto maxima = FToolkit->Events(ScriptedEvent::Kind::Max);
  ASSERT_FALSE(maxima.empty());
  // One copy (a.dll) and one deletion (old.bpl) make 2 steps; the unchanged vuruzure.dll is not
  // counted, and the last position reaches the same 2.
  EXPECT_EQ(maxima.back().value, 2);
  auto positions = FToolkit->Events(ScriptedEvent::Kind::Position);
  ASSERT_FALSE(positions.empty());
  EXPECT_EQ(positions.back().value, 2);
  EXPECT_FALSE(FToolkit->Events(ScriptedEvent::Kind::Shown).empty());
  EXPECT_FALSE(FToolkit->Events(ScriptedEvent::Kind::Painted).empty());
  EXPECT_EQ(FToolkit->Events(ScriptedEvent::Kind::WindowDestroyed).size(), 1u);
}

TEST_F(UpdateFromShareTest, EngineParamsNameTheNormalisedMasterFolderAsOneArgument) {
  auto engine = Engine();
  EXPECT_EQ(engine->GetEngineParams(), "/UPDATESHAREPATH:" + NormalizePath(At("share")));
  EXPECT_EQ(engine->UpdatePath(), NormalizePath(At("share")));
  // The space would split the parameter in two if it were not quoted, and the trailing slash has
  // to vanish in normalising. Splitting the text as a command line and getting one element checks
  // both.
  TUpdateFromShare spaced(At("my share") + "/", true, At("prog"), kDescription);
  EXPECT_TRUE(spaced.ExShare());
  EXPECT_EQ(SplitCommandLine(spaced.GetEngineParams()),
            (std::vector<std::string>{"/UPDATESHAREPATH:" + NormalizePath(At("my share"))}));
}

// A link planted where a new file, a set-aside copy or a client file should be,
// or on the way to a folder: nothing reaches its target, and the run fails
// naming the file.
TEST_F(UpdateFromShareFailureTest, NothingIsWrittenThroughALinkInTheFolder) {
  struct Case {
    const char* link;   // below prog/, pointing outside
    const char* named;  // below prog/, the path the error names
    bool folder;        // the link stands for a folder
  } cases[] = {
      {"b.dll.~new", "b.dll.~new", false},
      {"b.dll.~del", "b.dll.~del", false},
      {"b.dll", "b.dll", false},
      {"Sub", "Sub/y.dat", true},
  };
  // Two files in the linked folder: the second one meets the link too.
  Make("share/Sub/y.dat", "new y");
  Make("share/Sub/z.dat", "new z");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    std::filesystem::remove_all(At("outside"));
    Make("outside/victim", "outside");
    std::filesystem::permissions(At("outside/victim"), std::filesystem::perms::owner_read);
    const std::string link = At(std::string("prog/") + c.link);
    if (c.folder) {
      std::filesystem::create_directory_symlink(At("outside"), link);
    } else {
      std::filesystem::remove(link);
      std::filesystem::create_symlink(At("outside/victim"), link);
    }
    try {
      Update();
      FAIL() << "the update passed";
    } catch (const ENError& error) {
      EXPECT_EQ(error.Message(), "Символическая ссылка в папке программы: " +
                                     platform::ResolvePath(At(std::string("prog/") + c.named)));
    }
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    std::filesystem::remove(link);
    if (std::string(c.link) == "b.dll") Make("prog/b.dll", "old b.dll");
    for (const char* name : {"a.dll", "b.dll", "c.dll"}) {
      EXPECT_EQ(Read(std::string("prog/") + name), std::string("old ") + name);
    }
    EXPECT_EQ(Read("prog/old.bpl"), "old bpl");
    EXPECT_EQ(TUpdaterTransaction::Instance(), nullptr);
    EXPECT_EQ(FilesIn("outside"), (Files{"victim"}));
    EXPECT_EQ(Read("outside/victim"), "outside");
    EXPECT_EQ(std::filesystem::status(At("outside/victim")).permissions(),
              std::filesystem::perms::owner_read);
  }
  // Without links the same update goes through.
  Update();
  EXPECT_EQ(Read("prog/Sub/z.dat"), "new z");
}

}  // namespace
