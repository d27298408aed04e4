// Delta updates end to end: ksrelease publishes three releases of a master, and the real
// updater.exe, one or two releases behind, fetches patches from appserver instead of whole
// files. Every fault of a patch ends with the whole file, in the same run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/FileVersionInfo.h"
#include "common/tuf/Crypto.h"
#include "tests/support/AppServerProcess.h"
#include "tests/support/ProgramSandbox.h"

namespace updater_test {
namespace {

using Lines = std::vector<std::string>;

constexpr char kPatched[] = "Файл Core.bpl собран из заплатки";
constexpr char kFallback[] = "Заплатка к файлу Core.bpl не применена";

// A library of `release`: the same 300 KB of noise (which deflate cannot shrink) with a few
// bytes of the release changed at three places, as a rebuild changes a binary.
std::string Library(int release) {
  std::mt19937 noise(7);
  std::string bytes(300000, '\0');
  for (char& c : bytes) c = static_cast<char>(noise());
  for (size_t at : {size_t{1000}, size_t{150000}, size_t{299000}})
    bytes.replace(at, 16, "release " + std::to_string(release) + " build.");
  return bytes;
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A library of `release` whose patches span several chunks of get_file: 150 KB of it are
// new noise in every release.
std::string WideLibrary(int release) {
  std::string bytes = Library(0);
  std::mt19937 noise(100 + release);
  for (size_t at = 50000; at < 200000; ++at) bytes[at] = static_cast<char>(noise());
  return bytes;
}

class DeltaUpdateTest : public ProgramSandbox {
 protected:
  std::string Master() const { return Root() + "/master"; }
  std::string Keys() const { return Root() + "/keys"; }

  ProgramResult Ksrelease(const std::vector<std::string>& args) {
    return Run(std::string(KS_BIN_DIR) + "/ksrelease", args);
  }

  // Publishes the master as the release `release` (the first also makes the keys).
  void PublishRelease(int release) {
    if (!Exists(Keys())) {
      ProgramResult init = Ksrelease({"init", "--master", Master(), "--keys", Keys()});
      ASSERT_EQ(init.exitCode, 0) << init.err;
    }
    Make("master/Core.bpl", Library(release));
    Make("master/Wide.bpl", WideLibrary(release));
    Make("master/Notes.bpl", "notes of release " + std::to_string(release) + "\n");
    ProgramResult publish = Ksrelease({"publish", "--master", Master(), "--keys", Keys()});
    ASSERT_EQ(publish.exitCode, 0) << publish.err;
  }

  // Releases 1, 2 and 3; the workstation trusts the root and appserver serves the master,
  // or tells the updater to take it from the share (`share`).
  void PublishHistoryAndServe(bool share = false) {
    std::filesystem::create_directories(Master());
    CopyProgram("VaroRurazadivo.exe", Master());
    if (share) Make("master/vuruzure.dll", "marks the share as complete\n");
    for (int release = 1; release <= 3; ++release) PublishRelease(release);
    ProgramResult trust = Ksrelease({"trust", Master() + "/.tuf/1.root.json"});
    ASSERT_EQ(trust.exitCode, 0) << trust.err;
    FServer = std::make_unique<AppServerProcess>(
        share ? std::vector<std::string>{"--update-kind", "1", "--share-folder", Master()}
              : std::vector<std::string>{"--update-kind", "2", "--master", Master()});
    WriteConnectionSettings(FServer->Url());
  }

  // The machine setting that lets the shared-folder update use the share's patches.
  void AllowSharePatches() {
    const std::string version = TFileVersionInfo(ClientExe()).GetVerStr(true);
    const std::string majorMinor = version.substr(0, version.find('.', version.find('.') + 1));
    ProgramResult setting =
        Run(std::string(KS_BIN_DIR) + "/ksreg",
            {"add", "HKLM\\Software\\Tarnel\\ZodeveVirevud\\" + majorMinor + "\\Updater", "/v",
             "SharePatches", "/t", "REG_DWORD", "/d", "1", "/f"});
    ASSERT_EQ(setting.exitCode, 0) << setting.err;
  }

  // The patch the release 3 has for the version of `release`.
  std::string PatchFrom(int release) const {
    const std::string from = Sha256Of(Library(release));
    const std::string folder = Master() + "/.delta/" + Sha256Of(Library(3));
    return folder + "/" + from + ".zst";
  }

  static std::string Sha256Of(const std::string& bytes) { return tuf::Sha256Hex(bytes); }

  ProgramResult Update() { return Run(UpdaterExe(), {"/UPDATEMODE", "/ROOTPROCESS:0"}); }

  Lines LogSince(size_t before) const {
    Lines log = LogMessages();
    return Lines(log.begin() + static_cast<long>(std::min(before, log.size())), log.end());
  }

  static size_t CountStarting(const Lines& lines, const std::string& prefix) {
    return static_cast<size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
  }

  // One run from the program folder at `release`: the new release is installed, and a run
  // after it copies nothing.
  Lines UpdateFrom(int release) {
    Make("program/Core.bpl", Library(release));
    Make("program/Wide.bpl", WideLibrary(release));
    Make("program/Notes.bpl", "notes of release " + std::to_string(release) + "\n");
    const size_t before = LogMessages().size();
    ProgramResult run = Update();
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Read(ProgramFolder() + "/Core.bpl"), Library(3));
    EXPECT_EQ(Read(ProgramFolder() + "/Wide.bpl"), WideLibrary(3));
    EXPECT_EQ(Read(ProgramFolder() + "/Notes.bpl"), "notes of release 3\n");
    const Lines log = LogSince(before);

    const size_t again = LogMessages().size();
    ProgramResult next = Update();
    EXPECT_EQ(next.exitCode, 0) << next.err;
    const Lines nextLog = LogSince(again);
    EXPECT_EQ(CountStarting(nextLog, "Копируется файл: "), 0u);
    return log;
  }

  std::unique_ptr<AppServerProcess> FServer;
};

TEST_F(DeltaUpdateTest, OneOrTwoReleasesBehindFetchesThePatchFromItsOwnVersion) {
  PublishHistoryAndServe();
  ASSERT_TRUE(Exists(PatchFrom(1)));
  ASSERT_TRUE(Exists(PatchFrom(2)));
  EXPECT_LT(std::filesystem::file_size(PatchFrom(2)), 2000u);
  for (int release : {2, 1}) {
    SCOPED_TRACE(release);
    const Lines log = UpdateFrom(release);
    EXPECT_EQ(CountStarting(log, kPatched), 1u);
    EXPECT_EQ(CountStarting(log, kFallback), 0u);
    // A patch of two chunks of get_file.
    EXPECT_EQ(CountStarting(log, "Файл Wide.bpl собран из заплатки"), 1u);
  }
}

TEST_F(DeltaUpdateTest, AShareGivesItsPatchesOnlyWhereTheMachineSettingAsks) {
  PublishHistoryAndServe(/*share=*/true);
  const Lines copied = UpdateFrom(2);
  EXPECT_EQ(CountStarting(copied, kPatched), 0u);
  EXPECT_FALSE(Exists(ProgramFolder() + "/.delta"));

  AllowSharePatches();
  for (int release : {2, 1}) {
    SCOPED_TRACE(release);
    const Lines log = UpdateFrom(release);
    EXPECT_EQ(CountStarting(log, kPatched), 1u);
    EXPECT_EQ(CountStarting(log, kFallback), 0u);
  }
  // A patch the share no longer holds: the file is copied whole.
  std::filesystem::remove(PatchFrom(2));
  const Lines log = UpdateFrom(2);
  EXPECT_EQ(CountStarting(log, kPatched), 0u);
  EXPECT_EQ(CountStarting(log, kFallback), 1u);
  EXPECT_FALSE(Exists(ProgramFolder() + "/.delta"));
}

TEST_F(DeltaUpdateTest, AFileOfNoKeptVersionTravelsWhole) {
  PublishHistoryAndServe();
  const Lines log = UpdateFrom(99);
  EXPECT_EQ(CountStarting(log, kPatched), 0u);
  EXPECT_EQ(CountStarting(log, kFallback), 0u);
  EXPECT_EQ(CountStarting(log, "Копируется файл: "), 3u);
}

TEST_F(DeltaUpdateTest, EveryFaultOfAPatchEndsWithTheWholeFileInTheSameRun) {
  struct Case {
    const char* name;
    std::function<void(const std::string& patch)> spoil;
    const char* reason;  // in the fallback line
  };
  const Case cases[] = {
      {"a corrupted patch",
       [](const std::string& patch) {
         std::string bytes = Read(patch);
         bytes[bytes.size() / 2] ^= 0x55;
         WriteBytes(patch, bytes);
       },
       "заплатка не совпадает с подписанной"},
      {"a truncated patch",
       [](const std::string& patch) {
         const std::string bytes = Read(patch);
         WriteBytes(patch, bytes.substr(0, bytes.size() / 2));
       },
       "заплатка не совпадает с подписанной"},
      {"a patch the server no longer has",
       [](const std::string& patch) { std::filesystem::remove(patch); },
       "сервер не передал заплатку"},
  };
  PublishHistoryAndServe();
  const std::string kept = Read(PatchFrom(2));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.spoil(PatchFrom(2));
    const Lines log = UpdateFrom(2);
    EXPECT_EQ(CountStarting(log, kPatched), 0u);
    ASSERT_EQ(CountStarting(log, kFallback), 1u);
    const auto line = std::find_if(log.begin(), log.end(),
                                   [](const std::string& l) { return l.rfind(kFallback, 0) == 0; });
    EXPECT_NE(line->find(c.reason), std::string::npos) << *line;
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& l) {
                              return l.rfind("Копируется файл: ", 0) == 0 &&
                                     l.ends_with("/Core.bpl");
                            }),
              1);
    WriteBytes(PatchFrom(2), kept);
  }
}

TEST_F(DeltaUpdateTest, APatchThatYieldsOtherBytesEndsWithTheWholeFile) {
  // The publisher's kept copy of release 2 holds other bytes (release 3's): the patch made
  // from it is signed, and applied to the real release 2 it yields other bytes.
  std::filesystem::create_directories(Master());
  CopyProgram("VaroRurazadivo.exe", Master());
  PublishRelease(1);
  PublishRelease(2);
  const std::string object = Keys() + "/history/objects/" + Sha256Of(Library(2));
  ASSERT_TRUE(Exists(object));
  WriteBytes(object, Library(3));
  PublishRelease(3);
  ProgramResult trust = Ksrelease({"trust", Master() + "/.tuf/1.root.json"});
  ASSERT_EQ(trust.exitCode, 0) << trust.err;
  FServer = std::make_unique<AppServerProcess>(
      std::vector<std::string>{"--update-kind", "2", "--master", Master()});
  WriteConnectionSettings(FServer->Url());

  const Lines log = UpdateFrom(2);
  EXPECT_EQ(CountStarting(log, kPatched), 0u);
  EXPECT_EQ(CountStarting(log, kFallback), 1u);
}

}  // namespace
}  // namespace updater_test
