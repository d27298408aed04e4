/*
 * Checks that resolving names without regard to case gives the same answers with a FolderNameCache
 * alive as without one, and that folders are not read more often than needed. The cache is never
 * passed to ResolvePath: a living one is used by itself, which is why the tests only declare it.
 * It reads a folder at the first look-up there and then follows the kernel's change notifications,
 * so the tests change folders between look-ups. FolderReads tells whether an answer came from the
 * kept listing or from another read.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/DurableFiles.h"
#include "platform/FileChanges.h"
#include "platform/FileQueries.h"
#include "platform/FolderNameCache.h"
#include "platform/FolderWatch.h"
#include "platform/NameResolution.h"
#include "tests/support/ScratchFolder.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// The answer ResolvePath gives without a cache: a resolver of its own reads every folder
// afresh.
std::string FreshAnswer(const std::string& path) { return PathResolver().Resolve(path); }

// The cache depends on change notifications, so the tests make sense only on a file system that
// sends them. GTEST_SKIP in SetUp also keeps the test body from running.
class FolderNameCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ChangesAreNotified(folder.Path())) {
      GTEST_SKIP() << "the temporary folder's file system does not notify its changes";
    }
  }

  test_support::ScratchFolder folder;
};

// The rules of resolution while a cache lives. Each case makes its entries, lets the cache
// read the folder through a first look-up, changes the folder without the cache taking part
// (it only learns of changes from the kernel), and looks a name up again: the answer is the
// one a fresh read gives, and the folders were read only as often as the case says.
TEST_F(FolderNameCacheTest, AnswersAsAFreshReadWhateverChangesTheFolder) {
  struct Case {
    const char* what;
    std::vector<const char*> files;  // made before the cache reads anything
    const char* first;               // looked up before the change
    // Empty for the cases that only look up names and change nothing in between.
    std::function<void(const test_support::ScratchFolder&)> change;
    const char* name;      // looked up after it
    const char* expected;  // relative to the scratch folder
    // A 1 stands for "Sub" alone: a folder spelled as it exists is found without reading the
    // folder above it. A 2 means that a new or replaced folder, or a parent, had to be read as
    // well.
    size_t reads;          // folders read in all
  };
  // Three rules decide the answers: an entry spelled as asked wins; otherwise the first match in
  // byte order does, so "A.txt" (0x41) comes before "a.txt" (0x61); and a name without a match
  // comes back as it was asked.
  const Case cases[] = {
      {"existing in another case",
       {"Sub/File.Dll"},
       "Sub/file.dll",
       nullptr,
       "Sub/FILE.DLL",
       "Sub/File.Dll",
       1},
      {"a new name keeps its spelling",
       {"Sub/Old.dll"},
       "Sub/x.dll",
       nullptr,
       "Sub/New.DLL",
       "Sub/New.DLL",
       1},
      {"an earlier spelling in byte order wins",
       {"Sub/a.txt", "Sub/b.txt", "Sub/A.txt"},
       "Sub/x",
       nullptr,
       "Sub/A.TXT",
       "Sub/A.txt",
       1},
      {"an entry spelled as asked wins over an earlier spelling",
       {"Sub/a.txt", "Sub/A.txt"},
       "Sub/x",
       nullptr,
       "Sub/a.txt",
       "Sub/a.txt",
       1},
      {"created during the run as asked beside an earlier spelling",
       {"Sub/B.txt"},
       "Sub/x",
       [](const auto& f) { f.Make("Sub/b.TXT"); },
       "Sub/b.TXT",
       "Sub/b.TXT",
       1},
      {"created during the run in another case",
       {"Sub/Old.dll"},
       "Sub/NEW.DLL",
       [](const auto& f) { f.Make("Sub/New.dll"); },
       "Sub/NEW.DLL",
       "Sub/New.dll",
       1},
      {"created in the same case as asked, then looked up in another",
       {"Sub/Old.dll"},
       "Sub/Fresh.ini.~new",
       [](const auto& f) { f.Make("Sub/Fresh.ini.~new"); },
       "Sub/FRESH.INI.~NEW",
       "Sub/Fresh.ini.~new",
       1},
      {"created by a hard link",
       {"Sub/Old.dll"},
       "Sub/OLD.DLL.~DEL",
       [](const auto& f) { CreateHardLink(f / "Sub/Old.dll", f / "Sub/Old.dll.~del"); },
       "Sub/OLD.DLL.~DEL",
       "Sub/Old.dll.~del",
       1},
      {"moved in from another folder",
       {"Sub/Old.dll", "Other/Moved.Dll"},
       "Sub/MOVED.DLL",
       [](const auto& f) { fs::rename(f / "Other/Moved.Dll", f / "Sub/Moved.Dll"); },
       "Sub/MOVED.DLL",
       "Sub/Moved.Dll",
       1},
      {"renamed: the new name is found",
       {"Sub/Old.dll"},
       "Sub/OLD.DLL",
       [](const auto& f) { RenameNoReplace(f / "Sub/Old.dll", f / "Sub/Old.dll.~new"); },
       "Sub/OLD.DLL.~NEW",
       "Sub/Old.dll.~new",
       1},
      {"renamed: the old name is gone",
       {"Sub/Old.dll"},
       "Sub/OLD.DLL",
       [](const auto& f) { RenameNoReplace(f / "Sub/Old.dll", f / "Sub/Old.dll.~new"); },
       "Sub/OLD.DLL",
       "Sub/OLD.DLL",
       1},
      {"renamed over another entry",
       {"Sub/Target.dll", "Sub/Target.dll.~new"},
       "Sub/TARGET.DLL.~NEW",
       [](const auto& f) { RenameReplace(f / "Sub/Target.dll.~new", f / "Sub/Target.dll"); },
       "Sub/TARGET.DLL.~NEW",
       "Sub/TARGET.DLL.~NEW",
       1},
      {"removed",
       {"Sub/Old.dll"},
       "Sub/OLD.DLL",
       [](const auto& f) { DeleteFile(f / "Sub/Old.dll"); },
       "Sub/OLD.DLL",
       "Sub/OLD.DLL",
       1},
      {"removed while another spelling stays",
       {"Sub/A.txt", "Sub/a.txt"},
       "Sub/A.TXT",
       [](const auto& f) { DeleteFile(f / "Sub/A.txt"); },
       "Sub/A.TXT",
       "Sub/a.txt",
       1},
      {"removed and made again in another case",
       {"Sub/Old.dll"},
       "Sub/OLD.DLL",
       [](const auto& f) {
         // Both changes happen before the next look-up, so the cache has to apply the removal and
         // the creation in that order to end with "OLD.dll".
         DeleteFile(f / "Sub/Old.dll");
         f.Make("Sub/OLD.dll");
       },
       "Sub/old.DLL",
       "Sub/OLD.dll",
       1},
      {"a folder made during the run",
       {"Sub/Old.dll"},
       "Sub/NEWDIR/a.txt",
       [](const auto& f) { f.Make("Sub/NewDir/A.TXT"); },
       "Sub/NEWDIR/a.txt",
       "Sub/NewDir/A.TXT",
       2},
      {"the folder renamed away and another put in its place",
       {"Sub/Old.dll"},
       "Sub/OLD.DLL",
       [](const auto& f) {
         // The path stays the same but leads to another folder. The kept listing belongs to the
         // one now called "Sub.old", so a second read is needed.
         fs::rename(f / "Sub", f / "Sub.old");
         f.Make("Sub/OTHER.dll");
       },
       "Sub/other.DLL",
       "Sub/OTHER.dll",
       2},
      {"the folder removed and made again",
       {"Sub/Old.dll"},
       "Sub/OLD.DLL",
       [](const auto& f) {
         // Here the watched folder itself ceases to exist, and the new one under the same path has
         // to be read from the start.
         fs::remove_all(f / "Sub");
         f.Make("Sub/Late.TXT");
       },
       "Sub/LATE.txt",
       "Sub/Late.TXT",
       2},
      {"the folder's parent renamed: the path leads to nothing (the top folder is read)",
       {"Top/Sub/Old.dll"},
       "Top/Sub/OLD.DLL",
       [](const auto& f) { fs::rename(f / "Top", f / "Top.old"); },
       "Top/Sub/OLD.DLL",
       "Top/Sub/OLD.DLL",
       2},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.what);
    // The cases reuse names such as "Sub/Old.dll", so each gets a folder of its own. It is
    // declared before the cache and therefore outlives it.
    test_support::ScratchFolder scratch;
    for (const char* file : item.files) scratch.Make(file);
    FolderNameCache cache;
    // This look-up makes the cache read the folder before the change. Without it, the later answer
    // would come from a first read and prove nothing about keeping a listing up to date.
    EXPECT_EQ(ResolvePath(scratch / item.first), FreshAnswer(scratch / item.first));
    if (item.change) item.change(scratch);
    EXPECT_EQ(ResolvePath(scratch / item.name), scratch / item.expected);
    // Confirms that the expected name is what the disk really gives, so a wrong table entry is not
    // mistaken for a fault of the cache. The separate resolver's reads do not enter the cache's
    // count.
    EXPECT_EQ(FreshAnswer(scratch / item.name), scratch / item.expected);
    EXPECT_EQ(cache.FolderReads(), item.reads);
  }
}

// The way an update uses a folder: for each file, its target and its new name are looked
// up while missing, the new file is made and later moved over the target.
TEST_F(FolderNameCacheTest, ReadsAFolderOnceForAWholeRun) {
  folder.Make("Prog/Client.exe");
  FolderNameCache cache;
  constexpr int kFiles = 300;
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "/Prog/LIB" + std::to_string(i) + ".DLL";
    // Neither name exists yet, so both come back as asked. The cache must not hold on to that
    // result, because the second file is made right afterwards in another spelling.
    ASSERT_EQ(ResolvePath(folder.Path() + name), folder.Path() + name);
    ASSERT_EQ(ResolvePath(folder.Path() + name + ".~new"), folder.Path() + name + ".~new");
    folder.Make("Prog/Lib" + std::to_string(i) + ".dll.~new");
  }
  for (int i = 0; i < kFiles; ++i) {
    const std::string made = folder / ("Prog/Lib" + std::to_string(i) + ".dll");
    // For i = 0, "LIB0.DLL.~NEW" is found as "Lib0.dll.~new" and moved to "Lib0.dll". After that
    // "lib0.DLL" must find the new name, while "lib0.DLL.~new" has no match any more and comes
    // back as asked.
    RenameNoReplace(ResolvePath(folder / ("Prog/LIB" + std::to_string(i) + ".DLL.~NEW")), made);
    ASSERT_EQ(ResolvePath(folder / ("Prog/lib" + std::to_string(i) + ".DLL")), made);
    ASSERT_EQ(ResolvePath(folder / ("Prog/lib" + std::to_string(i) + ".DLL.~new")),
              folder / ("Prog/lib" + std::to_string(i) + ".DLL.~new"));
  }
  EXPECT_EQ(ResolvePath(folder / "Prog/CLIENT.EXE"), folder / "Prog/Client.exe");
  // That is 600 look-ups in the first loop, 900 in the second and one more here, all answered from
  // a single read of "Prog".
  EXPECT_EQ(cache.FolderReads(), 1u);
}

TEST_F(FolderNameCacheTest, ALostNotificationDropsEveryListing) {
  // More changes between two look-ups than the kernel queues for a watcher.
  int queued = 0;
  // If the setting cannot be read, the number stays 0 and the test is skipped, as it is for a
  // queue so long that filling it would take too many files.
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queued;
  if (queued <= 0 || queued > 100000) GTEST_SKIP() << "queue of " << queued << " changes";
  folder.Make("Sub/Old.dll");
  folder.Make("Other/x");
  FolderNameCache cache;
  EXPECT_EQ(ResolvePath(folder / "Sub/NEW.DLL"), folder / "Sub/NEW.DLL");
  EXPECT_EQ(ResolvePath(folder / "Other/Y"), folder / "Other/Y");
  folder.Make("Other/y");
  // One file more than the queue holds, each with its own name, since the kernel merges identical
  // events that follow one another. "New.dll" comes after them, when there is no room left for its
  // notification.
  for (int i = 0; i <= queued; ++i) folder.Make("Sub/f" + std::to_string(i));
  folder.Make("Sub/New.dll");
  EXPECT_EQ(ResolvePath(folder / "Sub/NEW.DLL"), folder / "Sub/New.dll");
  EXPECT_EQ(ResolvePath(folder / "Other/Y"), folder / "Other/y");
  // Two reads before the flood and two after it. The kernel's overflow event does not say which
  // folder lost changes, so the listing of "Other" has to go as well.
  EXPECT_EQ(cache.FolderReads(), 4u);
}

TEST_F(FolderNameCacheTest, RelativeNamesFollowTheCurrentFolder) {
  folder.Make("Sub/File.Dll");
  folder.Make("Other/Thing.Dll");
  // The current folder belongs to the whole process, so it is restored at the end; otherwise later
  // tests would start inside a scratch folder that is gone.
  const std::string saved = GetCurrentDir();
  FolderNameCache cache;
  SetCurrentDir(folder / "Sub");
  EXPECT_EQ(ResolvePath("FILE.DLL"), "File.Dll");
  SetCurrentDir(folder / "Other");
  // The same relative name now means another folder. A cache that remembered it by its text alone
  // would still answer "File.Dll".
  EXPECT_EQ(ResolvePath("FILE.DLL"), "FILE.DLL");
  EXPECT_EQ(ResolvePath("thing.dll"), "Thing.Dll");
  SetCurrentDir(saved);
  EXPECT_EQ(cache.FolderReads(), 2u);
}

TEST_F(FolderNameCacheTest, NestsAndKeepsNothingBeyondItsLife) {
  folder.Make("Sub/Old.dll");
  FolderNameCache outer;
  {
    FolderNameCache inner;
    EXPECT_EQ(ResolvePath(folder / "Sub/OLD.DLL"), folder / "Sub/Old.dll");
    EXPECT_EQ(inner.FolderReads(), 1u);
  }
  // While both live, the inner cache does the work and the outer one reads nothing. Once the inner
  // one is gone its listing goes too, so the outer one has to read "Sub" itself.
  EXPECT_EQ(outer.FolderReads(), 0u);
  EXPECT_EQ(ResolvePath(folder / "Sub/OLD.DLL"), folder / "Sub/Old.dll");
  EXPECT_EQ(outer.FolderReads(), 1u);
}

}  // namespace
}  // namespace platform
