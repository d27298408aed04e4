#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/Crc32.h"
#include "common/XmlHelpers.h"
#include "engine/ClientUpdateClasses.h"
#include "engine/FileCrcCache.h"
#include "engine/UpdateFromServer.h"
#include "platform/Clock.h"
#include "platform/FileChanges.h"
#include "platform/FileQueries.h"
#include "platform/FileStreams.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/ServerEngineTestSupport.h"

namespace {

namespace fs = std::filesystem;
using Crcs = std::map<std::string, uint32_t>;

constexpr int64_t kSecond = 1'000'000'000;
// A CRC-32 that none of the test files has: an inventory that reports it took
// it from the cache without reading the file.
constexpr uint32_t kPlanted = 0x5EEDF00D;

uint32_t CrcOf(const std::string& text) {
  return static_cast<uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
}

class FileCrcCacheTest : public etest::EngineFolderTest {
 protected:
  // A moment an hour from now: entries recorded at it count as long
  // settled for every file the test made.
  static int64_t Later() { return platform::UnixNanosecondsNow() + 3600 * kSecond; }

  std::string Folder(const std::string& name) const { return At(name) + "/"; }

  // The inventory as FillFileList makes it, with the cache's moment of
  // recording given: every item's CRC-32 by key.
  Crcs Inventory(const std::string& folder, int64_t recordedAt, int* fromCache = nullptr) const {
    TFileCrcCache cache(folder, recordedAt);
    TFilesList files;
    files.BuildFileList({"*.*", "Sub\\*.*"}, folder);
    int applied = cache.ApplyTo(files);
    if (fromCache) *fromCache = applied;
    files.ComputeCRCs();
    cache.Store(files);
    Crcs crcs;
    for (int i = 0; i < files.Count(); ++i) crcs[files.Strings(i)] = files.GetData(i)->CRC32();
    return crcs;
  }

  // Records `crc` for every file of the folder as it is now, at `recordedAt`
  // (as far as the cache takes entries recorded then).
  void Plant(const std::string& folder, int64_t recordedAt, uint32_t crc = kPlanted) const {
    TFileCrcCache cache(folder, recordedAt);
    TFilesList files;
    files.BuildFileList({"*.*", "Sub\\*.*"}, folder);
    for (int i = 0; i < files.Count(); ++i) files.GetData(i)->SetCRC32(crc);
    cache.Store(files);
  }

  static platform::FileChangeMarks MarksOf(const std::string& path) {
    return platform::FindFile(path)->marks;
  }

  // Sleeps until the kernel's file clock has moved past `marks`, so that a
  // change made now gets a status-change time of its own.
  static void LetTheFileClockMove(const platform::FileChangeMarks& marks) {
    while (platform::UnixNanosecondsNow() < marks.changeTime + 20'000'000) {
      platform::SleepMilliseconds(5);
    }
  }
};

TEST_F(FileCrcCacheTest, AChangedFileIsReadAgainEvenWithItsSizeAndTimeKept) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> change;
    std::string contentAfter;  // empty: the cached value stays in use
  };
  const Case cases[] = {
      {"unchanged", [](const std::string&) {}, ""},
      {"rewritten, same size, time put back",
       [](const std::string& path) {
         TDateTime time = platform::GetLastWriteTime(path);
         platform::WriteWholeFile(path, "content-B");
         platform::SetLastWriteTime(path, time);
       },
       "content-B"},
      {"attributes only", [](const std::string& path) { chmod(path.c_str(), 0600); }, "content-A"},
      {"replaced by a renamed file with the same size and time",
       [](const std::string& path) {
         platform::WriteWholeFile(path + ".new", "content-C");
         platform::SetLastWriteTime(path + ".new", platform::GetLastWriteTime(path));
         fs::rename(path + ".new", path);
       },
       "content-C"},
      {"grown", [](const std::string& path) { platform::AppendToFile(path, "+"); }, "content-A+"},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "prog" + std::to_string(index++);
    const std::string folder = Folder(name);
    const std::string file = Make(name + "/a.dll", "content-A");
    const platform::FileChangeMarks before = MarksOf(file);
    const TDateTime timeBefore = platform::GetLastWriteTime(file);
    Plant(folder, Later());
    LetTheFileClockMove(before);
    c.change(file);
    if (!c.contentAfter.empty()) {
      // What the rule rests on: the status-change time moved although the
      // modification time may be the old one.
      ASSERT_NE(MarksOf(file), before);
    }
    if (c.contentAfter == "content-B") {
      ASSERT_EQ(platform::GetLastWriteTime(file), timeBefore);
      ASSERT_EQ(MarksOf(file).modifyTime, before.modifyTime);
    }
    int fromCache = -1;
    Crcs crcs = Inventory(folder, Later(), &fromCache);
    const uint32_t expected = c.contentAfter.empty() ? kPlanted : CrcOf(c.contentAfter);
    EXPECT_EQ(crcs, (Crcs{{"a.dll", expected}}));
    EXPECT_EQ(fromCache, c.contentAfter.empty() ? 1 : 0);
  }
}

TEST_F(FileCrcCacheTest, TheSha256IsKeptBesideTheCrcAndLostWithAChange) {
  const std::string folder = Folder("prog");
  const std::string file = Make("prog/a.dll", "content-A");
  const std::string planted(64, 'f');
  struct Pass {
    std::string sha256;  // what the pass found
    uint32_t crc;
    int fromCache;
  };
  // One pass of the cache: takes what it trusts, then records the SHA-256
  // given (a signed check) or the CRC-32 computed (an inventory).
  const auto pass = [&](const std::string& recordSha256, bool computeCrc) {
    TFileCrcCache cache(folder, Later());
    TFilesList files;
    files.BuildFileList({"*.*"}, folder);
    const int fromCache = cache.ApplyTo(files);
    TFileInfo* info = files.GetData(0);
    Pass found{info->KnownSha256(), info->KnownCRC32(), fromCache};
    if (!recordSha256.empty()) info->SetSha256(recordSha256);
    if (computeCrc) files.ComputeCRCs();
    cache.Store(files);
    return found;
  };
  const Pass first = pass(planted, false);
  EXPECT_EQ(first.sha256, "");
  // An inventory after a signed check keeps its SHA-256 and adds the CRC-32.
  const Pass second = pass("", true);
  EXPECT_EQ(second.sha256, planted);
  EXPECT_EQ(second.crc, 0u);
  const Pass third = pass("", false);
  EXPECT_EQ(third.sha256, planted);
  EXPECT_EQ(third.crc, CrcOf("content-A"));
  EXPECT_EQ(third.fromCache, 1);

  LetTheFileClockMove(MarksOf(file));
  platform::AppendToFile(file, "+");
  const Pass changed = pass("", false);
  EXPECT_EQ(changed.sha256, "");
  EXPECT_EQ(changed.crc, 0u);
}

TEST_F(FileCrcCacheTest, AnEntryRecordedWithinTheTimestampSlackOfAChangeIsNeverTrusted) {
  // Recorded at a moment relative to the file's own status-change time: an
  // entry recorded before the file's times are older than that moment by the
  // slack could describe content written later within the same timestamp.
  struct Case {
    const char* name;
    int64_t recordedAfterChange;
    bool trusted;
  };
  const Case cases[] = {
      {"before the change", -kSecond, false},
      {"at the change", 0, false},
      {"in the same second", kSecond / 2, false},
      {"one second after", kSecond, false},
      {"just inside the slack", TFileCrcCache::kTimestampSlack, false},
      {"past the slack", TFileCrcCache::kTimestampSlack + 1, true},
      {"long after", 3600 * kSecond, true},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "prog" + std::to_string(index++);
    const std::string file = Make(name + "/a.dll", "racy");
    const platform::FileChangeMarks marks = MarksOf(file);
    Plant(Folder(name), std::max(marks.changeTime, marks.modifyTime) + c.recordedAfterChange);
    EXPECT_EQ(Inventory(Folder(name), Later()),
              (Crcs{{"a.dll", c.trusted ? kPlanted : CrcOf("racy")}}));
  }
}

TEST_F(FileCrcCacheTest, AFileChangedAsItsEntryIsRecordedIsNotStored) {
  // Made just now, so its times lie within the slack of the present moment:
  // the run reads it, and the next run reads it again.
  Make("prog/a.dll", "fresh");
  int fromCache = -1;
  EXPECT_EQ(Inventory(Folder("prog"), platform::UnixNanosecondsNow()),
            (Crcs{{"a.dll", CrcOf("fresh")}}));
  EXPECT_EQ(Inventory(Folder("prog"), platform::UnixNanosecondsNow(), &fromCache),
            (Crcs{{"a.dll", CrcOf("fresh")}}));
  EXPECT_EQ(fromCache, 0);
  EXPECT_EQ(TFileCrcCache(Folder("prog")).LoadedCount(), 0u);
}

TEST_F(FileCrcCacheTest, ADamagedOrForeignCacheIsIgnoredAndRebuilt) {
  // Each damage is applied to a valid cache holding planted values; reading
  // any of them back would show as the planted CRC-32.
  struct Case {
    const char* name;
    std::function<void(std::string& bytes)> damage;
  };
  auto resealed = [](std::string& bytes) {
    uint32_t crc = UpdateCrc32(0, bytes.data(), bytes.size() - 4);
    std::memcpy(bytes.data() + bytes.size() - 4, &crc, 4);
  };
  const Case cases[] = {
      {"empty", [](std::string& bytes) { bytes.clear(); }},
      {"three bytes", [](std::string& bytes) { bytes.resize(3); }},
      {"cut in half", [](std::string& bytes) { bytes.resize(bytes.size() / 2); }},
      {"last byte missing", [](std::string& bytes) { bytes.pop_back(); }},
      {"a byte added", [](std::string& bytes) { bytes += '\0'; }},
      {"a byte flipped in an entry", [](std::string& bytes) { bytes[bytes.size() - 10] ^= 0x40; }},
      {"another format version",
       [&](std::string& bytes) {
         bytes[8] = static_cast<char>(TFileCrcCache::kVersion + 1);
         resealed(bytes);
       }},
      {"other magic",
       [&](std::string& bytes) {
         bytes[0] = 'X';
         resealed(bytes);
       }},
      {"entry count too large",
       [&](std::string& bytes) {
         // The count follows magic, version, byte order, moment and path.
         const size_t pathLength = platform::RealPath(At("prog")).size();
         bytes[8 + 4 + 4 + 8 + 4 + pathLength] += 1;
         resealed(bytes);
       }},
  };
  Make("prog/a.dll", "one");
  Make("prog/Sub/b.dll", "two");
  const std::string cacheFile = TFileCrcCache::CacheFileName(Folder("prog"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Plant(Folder("prog"), Later());
    std::string bytes = platform::ReadWholeFile(cacheFile);
    c.damage(bytes);
    platform::WriteWholeFile(cacheFile, bytes);
    EXPECT_EQ(TFileCrcCache(Folder("prog")).LoadedCount(), 0u);
    EXPECT_EQ(Inventory(Folder("prog"), Later()),
              (Crcs{{"a.dll", CrcOf("one")}, {"Sub\\b.dll", CrcOf("two")}}));
    // Rebuilt: the next inventory takes both from the cache.
    int fromCache = -1;
    Inventory(Folder("prog"), Later(), &fromCache);
    EXPECT_EQ(fromCache, 2);
  }
}

TEST_F(FileCrcCacheTest, TwoProgramFoldersKeepCachesOfTheirOwn) {
  // The second folder holds hard links to the first one's files: the same
  // devices, inodes, sizes and times, so only the folder tells the entries
  // apart.
  Make("first/a.dll", "shared");
  fs::create_directories(At("second"));
  fs::create_hard_link(At("first/a.dll"), At("second/a.dll"));
  Plant(Folder("first"), Later(), 0x1111);
  Plant(Folder("second"), Later(), 0x2222);
  const std::string firstCache = TFileCrcCache::CacheFileName(Folder("first"));
  const std::string secondCache = TFileCrcCache::CacheFileName(Folder("second"));
  EXPECT_NE(firstCache, secondCache);
  EXPECT_EQ(Inventory(Folder("first"), Later()), (Crcs{{"a.dll", 0x1111}}));
  EXPECT_EQ(Inventory(Folder("second"), Later()), (Crcs{{"a.dll", 0x2222}}));
  // One folder's cache under the other's name is foreign and ignored.
  fs::copy_file(firstCache, secondCache, fs::copy_options::overwrite_existing);
  EXPECT_EQ(Inventory(Folder("second"), Later()), (Crcs{{"a.dll", CrcOf("shared")}}));
  // Another spelling of a folder is the same folder.
  fs::create_directory_symlink(At("first"), At("first-link"));
  EXPECT_EQ(TFileCrcCache::CacheFileName(Folder("first-link")), firstCache);
}

TEST_F(FileCrcCacheTest, TheCacheIsPrivateHoldsTheLastInventoryAndIsWrittenOnlyOnChange) {
  Make("prog/a.dll", "one");
  Make("prog/b.dll", "two");
  Make("prog/Sub/c.dll", "three");
  Inventory(Folder("prog"), Later());
  const std::string cacheFile = TFileCrcCache::CacheFileName(Folder("prog"));
  EXPECT_EQ(fs::path(cacheFile).parent_path(), fs::path(At("cache/ZodeveVirevud")));
  EXPECT_EQ(fs::status(cacheFile).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(fs::path(cacheFile).parent_path()).permissions() & fs::perms::all,
            fs::perms::owner_all);
  EXPECT_EQ(TFileCrcCache(Folder("prog")).LoadedCount(), 3u);

  // Nothing changed: the file stays the one written before.
  const platform::FileChangeMarks written = MarksOf(cacheFile);
  int fromCache = -1;
  Inventory(Folder("prog"), Later(), &fromCache);
  EXPECT_EQ(fromCache, 3);
  EXPECT_EQ(MarksOf(cacheFile), written);

  // A file gone takes its entry with it.
  fs::remove(At("prog/b.dll"));
  Inventory(Folder("prog"), Later());
  EXPECT_EQ(TFileCrcCache(Folder("prog")).LoadedCount(), 2u);
  EXPECT_FALSE(fs::exists(cacheFile + ".tmp"));
}

TEST_F(FileCrcCacheTest, AnUnusableCacheFolderCostsNothing) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
  };
  const Case cases[] = {
      {"the cache home is a file", [&] { Make("cache", "not a folder"); }},
      {"the product's folder is a file", [&] { Make("cache/ZodeveVirevud", "not a folder"); }},
      {"the product's folder is a link",
       [&] {
         fs::create_directories(At("elsewhere"));
         fs::create_directories(At("cache"));
         fs::create_directory_symlink(At("elsewhere"), At("cache/ZodeveVirevud"));
       }},
  };
  Make("prog/a.dll", "one");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(At("cache"));
    fs::remove_all(At("elsewhere"));
    c.prepare();
    for (int run = 0; run < 2; ++run) {
      int fromCache = -1;
      EXPECT_EQ(Inventory(Folder("prog"), Later(), &fromCache), (Crcs{{"a.dll", CrcOf("one")}}));
      EXPECT_EQ(fromCache, 0);
    }
    EXPECT_FALSE(fs::exists(At("elsewhere")) && !fs::is_empty(At("elsewhere")));
  }
}

class FileCrcCacheEngineTest : public etest::ServerEngineTest {};

TEST_F(FileCrcCacheEngineTest, TheInventoryTakesTheCachedValuesAndSendsTheSameText) {
  Make("prog/a.dll", "one");
  Make("prog/Sub/b.dll", "two");
  TUpdateFromServer engine(At("prog") + "/", etest::kServerDescription);
  const std::vector<std::string> masks = {"*.DLL", "Sub\\*.DLL"};
  XmlNode cold = NewXMLRoot("FILE");
  engine.FillFileList(masks, cold);

  // Entries recorded as if long settled: the next inventory reads neither
  // file and lists exactly what the cold one listed.
  {
    TFileCrcCache cache(At("prog") + "/", platform::UnixNanosecondsNow() + 3600 * kSecond);
    TFilesList files;
    files.BuildFileList(masks, At("prog") + "/");
    files.ComputeCRCs();
    cache.Store(files);
  }
  XmlNode warm = NewXMLRoot("FILE");
  engine.FillFileList(masks, warm);
  EXPECT_EQ(warm.Xml(), cold.Xml());

  // Planted values show that the cached ones are what is sent.
  {
    TFileCrcCache cache(At("prog") + "/", platform::UnixNanosecondsNow() + 3600 * kSecond);
    TFilesList files;
    files.BuildFileList(masks, At("prog") + "/");
    for (int i = 0; i < files.Count(); ++i) files.GetData(i)->SetCRC32(kPlanted);
    cache.Store(files);
  }
  XmlNode planted = NewXMLRoot("FILE");
  engine.FillFileList(masks, planted);
  std::vector<std::string> crcs;
  for (XmlNode file : ChildElements(planted)) crcs.push_back(*file.GetAttribute("CRC"));
  EXPECT_EQ(crcs, (std::vector<std::string>(2, std::to_string(kPlanted))));
}

}  // namespace
