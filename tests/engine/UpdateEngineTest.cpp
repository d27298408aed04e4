/*
 * Checks what the update engine's base class does without any source of updates: turning a
 * resource description into names and masks, picking a reachable folder from a list, setting a
 * file aside under a second name, refusing to remove the client executable and building the
 * updater's command line. Engines come from the fixture, which records the pauses between retries
 * instead of waiting them out. Tests that set files aside create the global transaction first,
 * because they read the recorded changes from it. Failing links come from a fault hook held in a
 * local variable.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/ClientUpdateUtils.h"
#include "engine/UpdaterTransaction.h"
#include "jobs/NError.h"
#include "launch/KsParamStr.h"
#include "platform/Errors.h"
#include "platform/FileChanges.h"
#include "platform/FileFaultHook.h"
#include "platform/FilePaths.h"
#include "platform/FileQueries.h"
#include "platform/KnownFolders.h"
#include "settings/Updater_Params.h"
#include "tests/engine/EngineTestSupport.h"
#include "ui/Toolkit.h"

namespace {

// The smallest complete engine, to reach the base's own behaviour.
class TestEngine : public TUpdateEngine {
 public:
  TestEngine(const std::string& exePath, const std::string& resData,
             const TEngineOptions& options = {})
      : TUpdateEngine(exePath, resData, options) {}
  bool NeedUpdate() override { return false; }
  void UpdateFiles(const std::vector<std::string>&) override {}
};

using Masks = std::vector<std::string>;

class UpdateEngineTest : public etest::EngineFolderTest {
 protected:
  // An engine whose pauses between retries are only recorded in FPauses.
  std::shared_ptr<TestEngine> Engine(const std::string& resData) {
    TEngineOptions options;
    // Returning at once keeps the give-up test from waiting 500 + 1000 + 1500 ms. The lambda holds
    // the fixture's address, so an engine must not outlive its test.
    options.retryPause = [this](int64_t milliseconds) { FPauses.push_back(milliseconds); };
    return std::make_shared<TestEngine>(At("prog"), resData, options);
  }
  // RenameToDeleted of an engine with the built-in description.
  void RenameToDeleted(const std::string& fileName) {
    Engine(TUpdaterParams::DefaultResData("VaroRurazadivo.exe"))->RenameToDeleted(fileName);
  }

  std::vector<int64_t> FPauses;
};

TEST_F(UpdateEngineTest, TheBuiltInDescriptionGivesTheRequiredResourcesAndTheirMasks) {
  auto engine = Engine(TUpdaterParams::DefaultResData("VaroRurazadivo.exe"));
  EXPECT_EQ(engine->GetResourceNames(), (std::vector<std::string>{"UPDATER", "CLIENT"}));
  // The executable name given to DefaultResData comes back as a mask in upper case.
  EXPECT_EQ(engine->GetResourceMasks(engine->GetResourceNames()),
            (Masks{"UPDATER.EXE", "VARORURAZADIVO.EXE", "*.OCX", "KILLCACHE.BAT", "*.BPL"}));
  // INI is described but not among the required names above, yet its masks can be asked for, and
  // in lower case too.
  EXPECT_EQ(engine->GetResourceMasks({"ini"}), (Masks{"*.INI"}));
  EXPECT_EQ(engine->ExePath(), At("prog") + "/");
  EXPECT_EQ(engine->GetEngineParams(), "");
}

TEST_F(UpdateEngineTest, MasksComeOnceInOrderOfFirstAppearance) {
  // The element around the resources and one item list are in lower case here and are still found,
  // unlike the resource named LOWER. A FILE entry counts as a mask like an ITEM entry, while an
  // empty or absent PATH is skipped.
  auto engine = Engine(
      "<RESOURCELIST><resource>"
      "<RESOURCE NAME=\"CLIENT\" REQUIRED=\"1\"><ITEM>"
      "<ITEM PATH=\"A.EXE\"/><ITEM PATH=\"\"/><FILE PATH=\"*.dll\"/><ITEM/>"
      "</ITEM></RESOURCE>"
      "<RESOURCE NAME=\"Tools\"><item><ITEM PATH=\"*.DLL\"/><ITEM PATH=\"t.exe\"/></item>"
      "</RESOURCE>"
      "<resource NAME=\"LOWER\"><ITEM><ITEM PATH=\"lower.txt\"/></ITEM></resource>"
      "<RESOURCE NAME=\"NOITEMS\"/>"
      "</resource></RESOURCELIST>");
  // Tools and NOITEMS carry no REQUIRED attribute, which is enough to leave them out.
  EXPECT_EQ(engine->GetResourceNames(), (std::vector<std::string>{"CLIENT"}));
  EXPECT_EQ(engine->GetResourceMasks({"client"}), (Masks{"A.EXE", "*.dll"}));
  EXPECT_EQ(engine->GetResourceMasks({"client", "CLIENT"}), (Masks{"A.EXE", "*.dll"}));
  // The order is that of the description, not of the request: CLIENT's masks come first though
  // TOOLS is asked first. *.DLL from Tools is dropped because *.dll is already there, so the first
  // spelling wins.
  EXPECT_EQ(engine->GetResourceMasks({"TOOLS", "Client"}), (Masks{"A.EXE", "*.dll", "t.exe"}));
  // Only elements named exactly RESOURCE are resources; unknown names add nothing.
  EXPECT_EQ(engine->GetResourceMasks({"LOWER", "MISSING"}), Masks{});
  try {
    // The absent item list matters only once this resource's masks are asked for; the calls above
    // work on the same description.
    engine->GetResourceMasks({"NOITEMS"});
    FAIL() << "a resource without item list passed";
  } catch (const Exception& error) {
    EXPECT_EQ(error.Message(), "XML format error: child node with name \"ITEM\" not found");
  }
}

TEST_F(UpdateEngineTest, ADescriptionWithoutResourceListFailsWhenMasksAreAsked) {
  auto engine = Engine("<RESOURCELIST CAPTION=\"x\"><OTHER/></RESOURCELIST>");
  // The same gap gives an empty list here and an exception below: asking for names tolerates an
  // absent resource list, asking for masks does not.
  EXPECT_TRUE(engine->GetResourceNames().empty());
  try {
    engine->GetResourceMasks({"CLIENT"});
    FAIL() << "no resource list passed";
  } catch (const Exception& error) {
    EXPECT_EQ(error.Message(), "XML format error: child node with name \"RESOURCE\" not found");
  }
}

TEST_F(UpdateEngineTest, ADescriptionThatIsNoDocumentFailsTheCreation) {
  try {
    Engine("no xml at all");
    FAIL() << "created";
  } catch (const Exception& error) {
    // The message repeats the rejected text after two carriage returns.
    EXPECT_EQ(error.Message(), "XML format error: root not found!\r\rno xml at all");
  }
  // Creation parses the text, so mismatched tags and empty input fail here, whereas a well-formed
  // description that lacks some elements fails later, when masks are asked for.
  EXPECT_THROW(Engine("<RESOURCELIST><RESOURCE></RESOURCELIST>"), Exception);
  EXPECT_THROW(Engine(""), Exception);
}

TEST_F(UpdateEngineTest, LookupPathReturnsTheFirstReachableFolderAsWritten) {
  platform::CreateDirectories(At("second"));
  platform::CreateDirectories(At("with space"));
  std::string backslashed = At("second");
  std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
  // Each pair is a list and the entry expected from it. Blanks around an entry and the quotes are
  // removed, but trailing or doubled separators and backslashes stay as written. Empty entries are
  // skipped, and SECOND matches the folder "second" while keeping the list's spelling.
  const std::pair<std::string, std::string> cases[] = {
      {At("missing") + ";  " + At("second") + "\\  ", At("second") + "\\"},
      {At("missing") + ";" + At("") + "/second//", At("") + "/second//"},
      {At("missing") + " ; " + backslashed, backslashed},
      {"\"" + At("with space") + "\";" + At("second"), At("with space")},
      {";;" + At("SECOND"), At("SECOND")},
  };
  for (const auto& [list, expected] : cases) {
    EXPECT_EQ(TUpdateEngine::LookupPath(list, true), expected) << list;
  }
  // The hourglass was shown and put back.
  auto cursors = FToolkit->Events(ScriptedEvent::Kind::Cursor);
  ASSERT_GE(cursors.size(), 2u);
  EXPECT_EQ(cursors[0].value, crHourGlass);
  EXPECT_EQ(cursors.back().value, crDefault);
}

TEST_F(UpdateEngineTest, AnUnquotedPathWithASpaceIsSplitAndNotFound) {
  platform::CreateDirectories(At("with space"));
  std::string list = At("with space");
  // The blank cuts the entry into a part ending in "with" and a part "space", and neither is a
  // folder. With false the failure gives an empty result and a log entry; with true the same text
  // is thrown.
  EXPECT_EQ(TUpdateEngine::LookupPath(list, false), "");
  std::string message = "Ни один путь из списка " + list + " не доступен. ";
  EXPECT_NE(LogText().find(message), std::string::npos);
  try {
    TUpdateEngine::LookupPath(list, true);
    FAIL() << "found";
  } catch (const ENError& error) {
    EXPECT_EQ(error.Message(), message);
    EXPECT_EQ(error.Code(), -1);
  }
}

TEST_F(UpdateEngineTest, RenameToDeletedOfAMissingFileRecordsNothing) {
  TUpdaterTransaction::GlobalInitInstance();
  RenameToDeleted(At("prog/missing.dll"));
  EXPECT_TRUE(TUpdaterTransaction::Instance()->Changes().empty());
  // No pause means that a file that does not exist is not taken for a locked one and tried again.
  EXPECT_TRUE(FPauses.empty());
}

TEST_F(UpdateEngineTest, RenameToDeletedSetsTheFileAsideUnderItsOwnSpelling) {
  TUpdaterTransaction::GlobalInitInstance();
  Make("prog/Lib.DLL", "current");
  // An old set-aside name, in another case and read-only: it has to give way to the new one all
  // the same.
  Make("prog/lib.dll.~DEL", "stale");
  platform::SetFileAttributes(At("prog/lib.dll.~DEL"), platform::kAttributeReadOnly);
  RenameToDeleted(At("prog/lib.dll"));
  // The file keeps its own name: the set-aside name is a second one.
  EXPECT_EQ(FilesIn("prog"), (std::vector<std::string>{"Lib.DLL", "Lib.DLL.~del"}));
  EXPECT_EQ(Read("prog/Lib.DLL.~del"), "current");
  EXPECT_EQ(Read("prog/Lib.DLL"), "current");
  // Both names lead to one file, so the second name is a hard link and not a copy.
  EXPECT_TRUE(std::filesystem::equivalent(At("prog/Lib.DLL"), At("prog/Lib.DLL.~del")));
  const auto& changes = TUpdaterTransaction::Instance()->Changes();
  ASSERT_EQ(changes.size(), 1u);
  // The recorded change is for the second name, in the spelling found on disk rather than the one
  // passed in.
  EXPECT_EQ(changes[0].FileName, At("prog/Lib.DLL.~del"));
  EXPECT_EQ(changes[0].Action, actDelete);
}

TEST_F(UpdateEngineTest, RenameToDeletedGivesUpAfterThreeTries) {
  TUpdaterTransaction::GlobalInitInstance();
  Make("prog/locked.dll", "in use");
  int before = FToolkit->ProcessEventsCount();
  // The hook refuses every link, so the tries run out.
  platform::FileFaultHook hook(
      [](platform::FileOperation operation, const std::string& path, const std::string&) {
        if (operation == platform::FileOperation::Link) throw EOSError("in use: " + path, 16);
      });
  // The two backslashes become one in the message, which otherwise keeps the separators as given.
  std::string given = At("prog") + "\\\\locked.dll";
  std::string message = "Не удалось обновить файл: " + At("prog") + "\\locked.dll";
  try {
    RenameToDeleted(given);
    FAIL() << "renamed";
  } catch (const ENError& error) {
    EXPECT_EQ(error.Message(), message);
    EXPECT_EQ(error.Code(), -1);
  }
  // The pause grows by 500 ms with each try, and one follows the last failure too.
  EXPECT_EQ(FPauses, (std::vector<int64_t>{500, 1000, 1500}));
  // Each of the three failed tries handles pending events 101 times, 303 calls in all.
  EXPECT_EQ(FToolkit->ProcessEventsCount() - before, 3 * 101);
  EXPECT_NE(LogText().find(message), std::string::npos) << LogText();
  EXPECT_EQ(Read("prog/locked.dll"), "in use");
  EXPECT_TRUE(TUpdaterTransaction::Instance()->Changes().empty());
}

TEST_F(UpdateEngineTest, RenameToDeletedSucceedsOnALaterTry) {
  TUpdaterTransaction::GlobalInitInstance();
  Make("prog/busy.dll", "busy");
  platform::FileFaultHook hook(platform::FileFaultHook::FailNth(platform::FileOperation::Link, 1));
  RenameToDeleted(At("prog/busy.dll"));
  // The first link fails and costs one pause; the second works, and it alone is recorded as a
  // change.
  EXPECT_EQ(FPauses, (std::vector<int64_t>{500}));
  EXPECT_EQ(FilesIn("prog"), (std::vector<std::string>{"busy.dll", "busy.dll.~del"}));
  EXPECT_EQ(TUpdaterTransaction::Instance()->Changes().size(), 1u);
}

TEST_F(UpdateEngineTest, RemovingTheClientExecutableIsRefusedInAnySpelling) {
  const std::string folder = At("prog");
  // Each of these resolves to the executable in the program folder: a leading backslash still
  // means that folder, case is ignored, and "Sub\.." cancels out.
  for (const char* name : {"VaroRurazadivo.exe", "\\varorurazadivo.EXE",
                           "Sub\\..\\VaroRurazadivo.exe", "./VaroRurazadivo.exe"}) {
    EXPECT_THROW(TUpdateEngine::CheckRemovalAllowed(folder, name), ENError) << name;
    EXPECT_NE(LogText().find(std::string("Обновление удаляет файл клиента: ") + name),
              std::string::npos)
        << name;
  }
  // The same file name in a subfolder is another file, and so is a name that merely begins like
  // the executable's.
  for (const char* name : {"Sub\\VaroRurazadivo.exe", "VaroRurazadivo.exe.bak", "updater.exe"}) {
    EXPECT_NO_THROW(TUpdateEngine::CheckRemovalAllowed(folder, name)) << name;
  }
}

TEST_F(UpdateEngineTest, TheUpdaterCommandLineCarriesTheCallersSwitches) {
  std::string pid = std::to_string(platform::CurrentProcessId());
  InitSwitches({"/INI:C:\\a b.ini", "/X"});
  std::string line = TUpdateEngine::UpdaterCommandLine(false, "/UPDATESHAREPATH:\\\\srv\\share");
  // A switch holding a blank is quoted as a whole, so splitting the line below gives back the same
  // switches. The extra text comes last, as passed.
  EXPECT_EQ(line, "\"/INI:C:\\a b.ini\" /X /ROOTPROCESS:" + pid +
                      " /UPDATEMODE /UPDATESHAREPATH:\\\\srv\\share");
  EXPECT_EQ(SplitCommandLine(line),
            (std::vector<std::string>{"/INI:C:\\a b.ini", "/X", "/ROOTPROCESS:" + pid,
                                      "/UPDATEMODE", "/UPDATESHAREPATH:\\\\srv\\share"}));
  InitSwitches(std::vector<std::string>{});
  // True as the first argument leaves out /UPDATEMODE, and empty extra text adds no trailing
  // blank.
  EXPECT_EQ(TUpdateEngine::UpdaterCommandLine(true, ""), "/ROOTPROCESS:" + pid);
}

TEST_F(UpdateEngineTest, TheProgramFolderIsTheRunningProgramsFolder) {
  std::string folder = TUpdateEngine::GetExePath();
  EXPECT_EQ(folder, platform::ExtractFilePath(platform::ExecutablePath()));
  EXPECT_EQ(folder.back(), '/');
}

}  // namespace
