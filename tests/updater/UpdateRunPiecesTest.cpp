// Pieces of the start-up and the update run that need no running program:
// the library registration list and the wait for the root process.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "jobs/NError.h"
#include "launch/KsParamStr.h"
#include "tests/scripted/ScriptedToolkit.h"
#include "tests/support/ScratchFolder.h"
#include "ui/Toolkit.h"
#include "updater/Client_Start.h"
#include "updater/Main_Proc.h"

namespace {

namespace fs = std::filesystem;

class LibraryListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FScratch.emplace("libpath");
    FFolder = FScratch->Path();
    for (const char* name : {"a.ocx", "b.ocx", "Grid.dll", "my lib.dll", "quo\"te.bpl", "notes.txt",
                             "sub/Chart.dll", "sub/Chart.ocx"}) {
      fs::create_directories((FFolder / name).parent_path());
      std::ofstream(FFolder / name) << name;
    }
  }
  void TearDown() override { FScratch.reset(); }

  // The registered files as names relative to the folder.
  std::vector<std::string> Files(const std::string& libPath) const {
    std::vector<std::string> names;
    const std::string folder = FFolder.string() + "/";
    for (const std::string& file : LibraryFilesToRegister(folder, libPath)) {
      names.push_back(fs::path(file).lexically_relative(FFolder).string());
    }
    return names;
  }

  std::optional<test_support::ScratchFolder> FScratch;
  fs::path FFolder;
};

TEST_F(LibraryListTest, ItemsOfTheListSelectTheFilesToRegister) {
  struct Case {
    std::string libPath;
    std::vector<std::string> files;
  };
  const std::vector<Case> cases = {
      // No list: every ActiveX library of the folder.
      {"", {"a.ocx", "b.ocx"}},
      {"  \t ", {"a.ocx", "b.ocx"}},
      // Masks in list order, each over the folder's sorted entries.
      {"*.dll;a.ocx", {"Grid.dll", "my lib.dll", "a.ocx"}},
      // Outside quotes a blank separates; inside it belongs to the name.
      {"my lib.dll", {}},
      {"\"my lib.dll\"", {"my lib.dll"}},
      // A doubled quote inside quotes stands for one quote.
      {"\"quo\"\"te.bpl\"", {"quo\"te.bpl"}},
      // An item with a folder looks in that folder.
      {"sub\\*.dll; sub/*.ocx", {"sub/Chart.dll", "sub/Chart.ocx"}},
      // Masks that match nothing, and a folder that does not exist.
      {"*.none;missing\\*.dll", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Files(c.libPath), c.files) << "LibPath=" << c.libPath;
  }
}

class RootProcessWaitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitSwitches(std::vector<std::string>{});
    SetToolkit(FToolkit);
  }
  void TearDown() override { SetToolkit(nullptr); }

  std::shared_ptr<ScriptedToolkit> FToolkit = std::make_shared<ScriptedToolkit>();
};

TEST_F(RootProcessWaitTest, GivesUpAfterAboutOneHundredSecondsOfWaits) {
  // A process that never ends, on a clock that the waits advance.
  int64_t waitedMs = 0;
  int waits = 0;
  auto neverEnds = [&](int timeoutMs) {
    waitedMs += timeoutMs;
    ++waits;
    return false;
  };
  try {
    WaitRootProcessWith(neverEnds);
    FAIL() << "the wait did not give up";
  } catch (const ENError& error) {
    EXPECT_EQ(error.Message(), "Не дождались завершения родительского процесса");
  }
  EXPECT_EQ(waits, 100);
  EXPECT_EQ(waitedMs, 100000);
}

TEST_F(RootProcessWaitTest, EndsWithTheProcessWithoutAnError) {
  int waits = 0;
  EXPECT_NO_THROW(WaitRootProcessWith([&](int) { return ++waits == 3; }));
  EXPECT_EQ(waits, 3);
  // The progress window showed the wait and is gone again.
  std::vector<ScriptedEvent> captions = FToolkit->Events(ScriptedEvent::Kind::Caption);
  ASSERT_FALSE(captions.empty());
  EXPECT_EQ(captions.back().text, "Обновление файлов программы");
  EXPECT_EQ(FToolkit->Events(ScriptedEvent::Kind::WindowDestroyed).size(),
            FToolkit->Events(ScriptedEvent::Kind::WindowCreated).size());
}

}  // namespace
