/*
 * Makes real changes in watched folders and compares what FolderWatch reports with them. Watch
 * returns a number for a folder, and Drain hands over what has gathered since the previous call,
 * with those numbers saying where it happened. The tests therefore alternate between changing and
 * draining, and a second Drain without a change must be empty. They also cover the order of name
 * changes, a full kernel queue, and which file systems send notifications at all.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <utility>
#include <vector>

#include "platform/FileChanges.h"
#include "platform/FolderWatch.h"
#include "tests/support/ScratchFolder.h"

namespace {

using test_support::ScratchFolder;

TEST(FolderWatch, ReportsEachKindOfChangeOnceAndOnlyForItsFolder) {
  ScratchFolder folder;
  std::string file = folder.Make("a/file.bin", "old");
  folder.MakeDir("a/sub");
  folder.MakeDir("b");
  platform::FolderWatch watch;
  const int a = watch.Watch(folder / "a");
  const int b = watch.Watch(folder / "b");
  EXPECT_NE(a, b);
  // Watching a folder again gives back the number it already has and does not start a second
  // watch, which would report changes twice.
  EXPECT_EQ(watch.Watch(folder / "a"), a);
  EXPECT_TRUE(watch.Drain().folders.empty());

  using Subfolders = std::vector<std::pair<int, std::string>>;
  struct Case {
    const char* what;
    std::function<void()> change;
    Subfolders subfolders;
  };
  // The cases run in order and build on one another: "other.bin" is created, renamed to "o.bin"
  // and removed, and the folder "new" is made before it is renamed. Only changes to folders fill
  // `subfolders`; a rename lists both names, here in byte order, "New 2" before "new".
  const Case cases[] = {
      {"rewritten in place", [&] { std::ofstream(file, std::ios::binary) << "new!"; }, {}},
      {"new time", [&] { platform::SetLastWriteTime(file, 40000.0); }, {}},
      {"created", [&] { folder.Make("a/other.bin", "x"); }, {}},
      {"renamed", [&] { std::filesystem::rename(folder / "a/other.bin", folder / "a/o.bin"); }, {}},
      {"removed", [&] { platform::DeleteFile(folder / "a/o.bin"); }, {}},
      {"folder created", [&] { folder.MakeDir("a/new"); }, {{a, "new"}}},
      {"folder renamed",
       [&] { std::filesystem::rename(folder / "a/new", folder / "a/New 2"); },
       {{a, "New 2"}, {a, "new"}}},
  };
  for (const Case& item : cases) {
    item.change();
    platform::FolderWatch::Changes changes = watch.Drain();
    // One change can raise several kernel events, a rename for instance two, yet the folder's
    // number must appear just once.
    EXPECT_EQ(changes.folders, std::vector<int>{a}) << item.what;
    EXPECT_EQ(changes.subfolders, item.subfolders) << item.what;
    EXPECT_TRUE(changes.moved.empty()) << item.what;
    EXPECT_FALSE(changes.overflow) << item.what;
    EXPECT_TRUE(watch.Drain().folders.empty()) << item.what;
  }
  // A change inside a sub-folder is the sub-folder's, which is not watched.
  folder.Make("a/sub/deep.bin", "x");
  EXPECT_TRUE(watch.Drain().folders.empty());

  std::filesystem::remove_all(folder / "b");
  platform::FolderWatch::Changes gone = watch.Drain();
  EXPECT_TRUE(gone.folders.empty());
  // Removing a watched folder counts as both moved and ended, and not as a change of its content.
  EXPECT_EQ(gone.moved, std::vector<int>{b});
  EXPECT_EQ(gone.ended, std::vector<int>{b});
  EXPECT_THROW(watch.Watch(folder / "b"), EOSError);
  EXPECT_THROW(watch.Watch(file), EOSError);  // no folder
}

TEST(FolderWatch, ReportsTheNamesThatCameAndLeftInTheirOrder) {
  using Name = platform::FolderWatch::NameChange;
  for (auto reported :
       {platform::FolderWatch::Reported::Everything, platform::FolderWatch::Reported::Names}) {
    ScratchFolder folder;
    std::string file = folder.Make("a/file.bin", "old");
    folder.Make("b/moved.bin");
    platform::FolderWatch watch(reported);
    const int a = watch.Watch(folder / "a");
    folder.Make("a/new.bin");
    // A rename within the folder appears as the old name leaving and the new one coming, while the
    // move from the unwatched "b" below shows only the arrival.
    std::filesystem::rename(folder / "a/new.bin", folder / "a/New.bin");
    std::filesystem::rename(folder / "b/moved.bin", folder / "a/moved.bin");
    platform::DeleteFile(folder / "a/New.bin");
    folder.MakeDir("a/dir");
    folder.Make("a/new.bin");
    // Nothing is merged or sorted: "new.bin" appears three times, as it came, left with the rename
    // and was made again. Replaying the list in order gives the folder's present names.
    const std::vector<Name> expected = {
        {a, "new.bin", true},  {a, "new.bin", false}, {a, "New.bin", true}, {a, "moved.bin", true},
        {a, "New.bin", false}, {a, "dir", true},      {a, "new.bin", true},
    };
    EXPECT_EQ(watch.Drain().names, expected);
    // Writes and new times change no name; only the full watch reports them at all.
    std::ofstream(file, std::ios::binary) << "new!";
    platform::SetLastWriteTime(file, 40000.0);
    platform::FolderWatch::Changes written = watch.Drain();
    EXPECT_TRUE(written.names.empty());
    EXPECT_EQ(written.folders.empty(), reported == platform::FolderWatch::Reported::Names);
  }
}

// Alternates the times of two files in `folder` so often that the kernel's queue (as long as
// the system's setting says) cannot hold their changes.
void OverflowTheQueue(const std::string& folder, const std::string& a, const std::string& b) {
  int queued = 16384;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queued;
  // Each round makes two changes, so a queue of 16384 gets 8209 * 2 = 16418. Alternating between
  // two files matters because the kernel merges an event with an identical one just before it.
  for (int i = 0; i <= queued / 2 + 16; ++i) {
    platform::SetLastWriteTime(folder + "/" + a, 40000.0 + i);
    platform::SetLastWriteTime(folder + "/" + b, 40000.0 + i);
  }
}

TEST(FolderWatch, ReportsChangesLostToAFullQueue) {
  ScratchFolder folder;
  folder.Make("a.bin");
  folder.Make("b.bin");
  platform::FolderWatch watch;
  watch.Watch(folder.Path());
  OverflowTheQueue(folder.Path(), "a.bin", "b.bin");
  EXPECT_TRUE(watch.Drain().overflow);
  // The watch must go on working after the overflow: the flag is reported once, and the next
  // change arrives as usual.
  folder.Make("c.bin");
  platform::FolderWatch::Changes after = watch.Drain();
  EXPECT_FALSE(after.overflow);
  EXPECT_EQ(after.folders.size(), 1u);
}

TEST(FolderWatch, TellsLocalFileSystemsFromOthers) {
  ScratchFolder folder;
  // The scratch folder lies on the machine's own disk or in memory; /proc changes behind
  // every watch.
  EXPECT_TRUE(platform::ChangesAreNotified(folder.Path()));
  EXPECT_FALSE(platform::ChangesAreNotified("/proc"));
  // A path that does not exist gives false and no exception, unlike Watch, which throws for one.
  EXPECT_FALSE(platform::ChangesAreNotified(folder / "missing"));
}

}  // namespace
