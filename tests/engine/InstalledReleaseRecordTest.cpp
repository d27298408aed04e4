/*
 * Checks when a recorded release may still stand for what is in a program folder. Each test builds
 * real files in a temporary folder, takes a fingerprint of those the masks select, and then
 * changes the files, the masks, the folder or the stored record to see whether the match is lost.
 * The fingerprint is computed in two ways, by a direct walk of the folder and from a TFilesList,
 * and both must agree. Because it depends on file timestamps, tests either wait for the file clock
 * to move or pass in the time to judge by.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/ClientUpdateClasses.h"
#include "engine/FileCrcCache.h"
#include "engine/InstalledReleaseRecord.h"
#include "platform/Clock.h"
#include "platform/FileChanges.h"
#include "platform/FileQueries.h"
#include "platform/FileStreams.h"
#include "tests/engine/EngineTestSupport.h"

namespace {

namespace fs = std::filesystem;

// Upper case and a backslash on purpose: the files made below are "Core.dll" and
// "Sub/Reports.dll", so the masks have to match whatever the letter case and the separator.
const std::vector<std::string> kMasks = {"*.DLL", "Sub\\*.DLL", "*.EXE"};

class InstalledReleaseRecordTest : public etest::EngineFolderTest {
 protected:
  std::string Folder(const std::string& name) const { return At(name) + "/"; }

  // A program folder as a release leaves it: files at the top and one folder down, and a
  // file no mask selects.
  std::string MakeProgram(const std::string& name) const {
    Make(name + "/Core.dll", "core library");
    Make(name + "/Client.exe", "client program");
    Make(name + "/Sub/Reports.dll", "reports library");
    Make(name + "/notes.txt", "not a program file");
    return Folder(name);
  }

  static std::string ListedFingerprint(const std::string& folder) {
    return TInstalledReleaseRecord::ListedFingerprint(folder, kMasks);
  }

  // The latest status-change time of the folder's files.
  static int64_t LastChange(const std::string& folder) {
    // Stays 0 for a folder without regular files, which makes the wait below end at once.
    int64_t last = 0;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
      if (entry.is_regular_file()) {
        last = std::max(last, platform::FindFile(entry.path().string())->marks.changeTime);
      }
    }
    return last;
  }

  // Sleeps until the kernel's file clock has moved past every file of the folder, so that a
  // change made now gets a status-change time of its own.
  static void LetTheFileClockMove(const std::string& folder) {
    // Read once, before the wait, since nothing writes to the folder meanwhile. The margin is 20
    // ms in nanoseconds; with a smaller one a change could get the same timestamp as the original
    // write and go unnoticed.
    const int64_t last = LastChange(folder);
    while (platform::UnixNanosecondsNow() < last + 20'000'000) platform::SleepMilliseconds(5);
  }

  // Builds the record as it would stand for the folder right now, so call it before changing any
  // file. Its fingerprint comes from the list and not from the walk, which lets the tests compare
  // the two.
  static TInstalledReleaseRecord Record(const std::string& folder) {
    TInstalledReleaseRecord record;
    // The tests only compare these values after a round trip through the file; none of them has to
    // fit the folder.
    record.release = {"anchor", 1, 2, 3, 1'900'000'000, std::string(64, 'a')};
    record.folder = TInstalledReleaseRecord::FolderKey(folder);
    record.masks = kMasks;
    // Core.dll, Client.exe and Sub/Reports.dll; notes.txt is outside the masks.
    record.targetFiles = 3;
    TFilesList files;
    files.BuildFileList(kMasks, folder);
    record.fingerprint = TInstalledReleaseRecord::Fingerprint(files);
    return record;
  }
};

TEST_F(InstalledReleaseRecordTest, AListingMatchesOnlyWhileNoFileInTheMasksChanged) {
  struct Case {
    const char* name;
    std::function<void(const std::string& folder)> change;
    bool same;
  };
  // Each change works on a fresh folder, and `same` says whether the fingerprint must survive it.
  const Case cases[] = {
      {"unchanged", [](const std::string&) {}, true},
      {"a file the masks do not select added",
       [](const std::string& folder) { platform::WriteWholeFile(folder + "readme.txt", "x"); },
       true},
      {"content rewritten, size and time put back",
       [](const std::string& folder) {
         // "core LIBRARY" is as long as "core library", so with the write time restored only the
         // status-change time can give the rewrite away; no call here can set that one back.
         const std::string path = folder + "Core.dll";
         const TDateTime time = platform::GetLastWriteTime(path);
         platform::WriteWholeFile(path, "core LIBRARY");
         platform::SetLastWriteTime(path, time);
       },
       false},
      {"replaced by a renamed file of the same size and time",
       [](const std::string& folder) {
         // The new file is written under a name ending in ".new", which no mask selects, and then
         // renamed over the old one. Size (15 bytes) and write time are equal to those of the file
         // it replaces.
         const std::string path = folder + "Sub/Reports.dll";
         platform::WriteWholeFile(path + ".new", "reports LIBRARY");
         platform::SetLastWriteTime(path + ".new", platform::GetLastWriteTime(path));
         fs::rename(path + ".new", path);
       },
       false},
      {"a file removed", [](const std::string& folder) { fs::remove(folder + "Client.exe"); },
       false},
      {"a file added in the masks",
       [](const std::string& folder) { platform::WriteWholeFile(folder + "Sub/New.dll", "new"); },
       false},
      {"a file renamed to another letter case",
       [](const std::string& folder) { fs::rename(folder + "Core.dll", folder + "CORE.DLL"); },
       false},
      {"a mode changed",
       [](const std::string& folder) { chmod((folder + "Core.dll").c_str(), 0600); }, false},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder of its own for each case, prog0 to prog7, so that no change leaks into the next
    // one.
    const std::string folder = MakeProgram("prog" + std::to_string(index++));
    const std::string recorded = Record(folder).fingerprint;
    // The walk without a list gives the list's fingerprint.
    ASSERT_EQ(ListedFingerprint(folder), recorded);
    // Has to come after the fingerprint is recorded and before the change; otherwise the rewritten
    // file might carry the very timestamp that was recorded.
    LetTheFileClockMove(folder);
    c.change(folder);
    EXPECT_EQ(ListedFingerprint(folder) == recorded, c.same);
    // A new list, since the fingerprint of a list reflects the files as they were when it was
    // built.
    TFilesList files;
    files.BuildFileList(kMasks, folder);
    EXPECT_EQ(TInstalledReleaseRecord::Fingerprint(files) == recorded, c.same);
  }
}

TEST_F(InstalledReleaseRecordTest, AFolderThatIsNotThereHasNoFingerprint) {
  EXPECT_EQ(ListedFingerprint(Folder("missing")), "");
}

TEST_F(InstalledReleaseRecordTest, OnlyAListingOfSettledFilesIsRecorded) {
  const std::string folder = MakeProgram("prog");
  TFilesList files;
  files.BuildFileList(kMasks, folder);
  int64_t last = 0;
  for (int i = 0; i < files.Count(); ++i) {
    const platform::FileChangeMarks& marks = files.GetData(i)->Marks();
    // Both times count: a file is settled only when its last write and its last status change are
    // both old enough.
    last = std::max({last, marks.changeTime, marks.modifyTime});
  }
  // Listed right after the files were written: a change within the same timestamp would
  // not show.
  EXPECT_FALSE(TInstalledReleaseRecord::Recordable(files, last));
  // The limit is strict: at exactly the slack the listing is still refused, one nanosecond later
  // it is accepted.
  EXPECT_FALSE(TInstalledReleaseRecord::Recordable(files, last + TFileCrcCache::kTimestampSlack));
  EXPECT_TRUE(
      TInstalledReleaseRecord::Recordable(files, last + TFileCrcCache::kTimestampSlack + 1));
  // An item that does not come from a listing has no marks to record.
  files.AddData("Other.dll", std::make_unique<TFileInfo>("Other.dll", folder, 5, 0.0));
  // The same time was accepted just above, so the refusal is due to the added item alone.
  EXPECT_FALSE(
      TInstalledReleaseRecord::Recordable(files, last + TFileCrcCache::kTimestampSlack + 1));
}

TEST_F(InstalledReleaseRecordTest, IsReadBackOnlyForItsFolderAndMasks) {
  const std::string folder = MakeProgram("prog");
  // Same file names and contents as the first folder, so only the path can tell the two apart.
  const std::string other = MakeProgram("other");
  const std::string accepted = At("accepted");
  fs::create_directories(accepted);
  const TInstalledReleaseRecord record = Record(folder);
  record.Store(accepted);

  const std::optional<TInstalledReleaseRecord> loaded =
      TInstalledReleaseRecord::Load(accepted, folder, kMasks);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->release, record.release);
  // The key is the canonical path, so the same folder reached by another spelling still finds its
  // record.
  EXPECT_EQ(loaded->folder, fs::canonical(folder).string());
  EXPECT_EQ(loaded->masks, kMasks);
  EXPECT_EQ(loaded->targetFiles, 3u);
  EXPECT_EQ(loaded->fingerprint, record.fingerprint);

  // Written for another folder (copied with the metadata, say), or for other masks.
  EXPECT_FALSE(TInstalledReleaseRecord::Load(accepted, other, kMasks));
  EXPECT_FALSE(TInstalledReleaseRecord::Load(accepted, folder, {"*.DLL"}));
  EXPECT_FALSE(TInstalledReleaseRecord::Load(accepted, Folder("missing"), kMasks));

  // Damaged, or gone.
  const std::string path = accepted + "/" + TInstalledReleaseRecord::kFileName;
  const std::string bytes = platform::ReadWholeFile(path);
  // Half of the file is still there, so Load has to notice the truncation itself and answer with
  // nothing instead of a partly filled record.
  platform::WriteWholeFile(path, bytes.substr(0, bytes.size() / 2));
  EXPECT_FALSE(TInstalledReleaseRecord::Load(accepted, folder, kMasks));
  // Storing again replaces the damaged file. The successful load that follows proves that the
  // later failure comes from Forget.
  record.Store(accepted);
  ASSERT_TRUE(TInstalledReleaseRecord::Load(accepted, folder, kMasks));
  TInstalledReleaseRecord::Forget(accepted);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(TInstalledReleaseRecord::Load(accepted, folder, kMasks));
}

}  // namespace
