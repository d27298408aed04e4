#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/DateUtils.h"
#include "engine/ClientUpdateClasses.h"
#include "engine/UpdaterTransaction.h"
#include "launch/RunLog.h"
#include "platform/Clock.h"
#include "platform/FileChanges.h"
#include "platform/FileFaultHook.h"
#include "platform/KnownFolders.h"
#include "tests/scripted/ScriptedToolkit.h"
#include "tests/support/ScratchFolder.h"
#include "ui/Toolkit.h"

namespace etest {

// A whole-millisecond time that every test file gets unless told otherwise.
inline TDateTime BaseTime() { return EncodeDate(2024, 3, 15) + EncodeTime(10, 20, 30, 0); }

inline TDateTime PlusMilliseconds(TDateTime time, int64_t milliseconds) {
  return MillisecondsToDateTime(DateTimeToMilliseconds(time) + milliseconds);
}

// An environment variable set for the life of the object, then restored.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : FName(name) {
    if (const char* old = getenv(name)) FOld = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (FOld) {
      setenv(FName.c_str(), FOld->c_str(), 1);
    } else {
      unsetenv(FName.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string FName;
  std::optional<std::string> FOld;
};

// A fresh folder of the test's own, with the run log (XDG_DATA_HOME), the
// checksum cache (XDG_CACHE_HOME) and the temporary folder (TMPDIR) pointed
// inside it, a scripted toolkit, and no
// transaction instance before or after the test.
// While it lives, every mutating file operation on a path below `folder` is
// noted ("Rename /.../a.dll") and, when `fail` is set, fails with EACCES, as
// for a user who may only read the folder. Operations may come from any
// thread.
class FolderChangeRecorder {
 public:
  FolderChangeRecorder(std::string folder, bool fail)
      : FFolder(std::move(folder) + "/"),
        FHook([this, fail](platform::FileOperation operation, const std::string& path,
                           const std::string& target) {
          if (!path.starts_with(FFolder) && !target.starts_with(FFolder)) return;
          {
            std::lock_guard lock(FLock);
            FChanges.push_back(std::string(platform::FileOperationName(operation)) + " " + path);
          }
          if (fail) throw EOSError(path + ": Permission denied", 13);
        }) {}

  std::vector<std::string> Changes() const {
    std::lock_guard lock(FLock);
    return FChanges;
  }

 private:
  const std::string FFolder;
  mutable std::mutex FLock;
  std::vector<std::string> FChanges;
  platform::FileFaultHook FHook;
};

class EngineFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FScratch.emplace("ks-engine-test");
    FRoot = FScratch->Path();
    std::filesystem::create_directories(FRoot + "/data");
    std::filesystem::create_directories(FRoot + "/tmp");
    std::filesystem::create_directories(FRoot + "/cache");
    FDataHome = std::make_unique<ScopedEnv>("XDG_DATA_HOME", FRoot + "/data");
    FTempDir = std::make_unique<ScopedEnv>("TMPDIR", FRoot + "/tmp");
    FCacheHome = std::make_unique<ScopedEnv>("XDG_CACHE_HOME", FRoot + "/cache");
    InitLogPath();
    FToolkit = std::make_shared<ScriptedToolkit>();
    SetToolkit(FToolkit);
    TUpdaterTransaction::GlobalFreeInstance();
    UseCRC = false;
  }

  void TearDown() override {
    TUpdaterTransaction::GlobalFreeInstance();
    UseCRC = false;
    SetToolkit(nullptr);
    FCacheHome.reset();
    FTempDir.reset();
    FDataHome.reset();
    FScratch.reset();
  }

  // The full path of a name below the test folder.
  std::string At(const std::string& relative) const { return FRoot + "/" + relative; }

  // Creates a file (and its folders) with `content` and last-write time `time`.
  std::string Make(const std::string& relative, const std::string& content = "x",
                   TDateTime time = BaseTime()) const {
    std::filesystem::path path = At(relative);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    platform::SetLastWriteTime(path.string(), time);
    return path.string();
  }

  std::string Read(const std::string& relative) const {
    std::ifstream in(At(relative), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  bool Exists(const std::string& relative) const {
    return std::filesystem::exists(std::filesystem::symlink_status(At(relative)));
  }

  // Every file below a folder of the test, as sorted relative names ("a/b.txt").
  std::vector<std::string> FilesIn(const std::string& relative) const {
    std::vector<std::string> names;
    std::filesystem::path base = At(relative);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(base)) {
      if (entry.is_regular_file()) {
        names.push_back(std::filesystem::relative(entry.path(), base).generic_string());
      }
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // The run log written so far.
  std::string LogText() const {
    std::ifstream in(GetLogFileName(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::string FRoot;
  std::shared_ptr<ScriptedToolkit> FToolkit;

 private:
  std::optional<test_support::ScratchFolder> FScratch;
  std::unique_ptr<ScopedEnv> FDataHome;
  std::unique_ptr<ScopedEnv> FTempDir;
  std::unique_ptr<ScopedEnv> FCacheHome;
};

}  // namespace etest
