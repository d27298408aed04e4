#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "SettingsSandbox.h"
#include "common/XmlHelpers.h"
#include "platform/Errors.h"
#include "settings/Updater_Params.h"
#include "tests/support/ErrorOf.h"

using namespace settings_test;

namespace {

// Registry key below the current user's hive. Its last part, "Updater", is what CurrentSection()
// is expected to return.
const std::string kSection = "Software\\Tarnel\\ZodeveVirevud\\7.3\\Updater";

// Compared as a whole string, so the double blanks between elements, the attribute order and the
// Cyrillic captions all count. The client's executable appears in upper case, which is how
// DefaultResData inserts the name it is given.
const std::string kDefaultDescription =
    "<RESOURCELIST CAPTION=\"Список ресурсов\">  <RESOURCE>    <RESOURCE NAME=\"INI\" "
    "CAPTION=\"Конфигурация подключения\" REQUIRED=\"0\">      <ITEM>        <ITEM "
    "PATH=\"*.INI\"/>      </ITEM>    </RESOURCE>    <RESOURCE NAME=\"UPDATER\" "
    "CAPTION=\"Обновление клиентской части\" REQUIRED=\"1\">      <ITEM>        <ITEM "
    "PATH=\"UPDATER.EXE\"/>      </ITEM>    </RESOURCE>    <RESOURCE NAME=\"CLIENT\" "
    "CAPTION=\"Клиентское приложение\" REQUIRED=\"1\">      <ITEM>        <ITEM "
    "PATH=\"VARORURAZADIVO.EXE\"/>        <ITEM PATH=\"*.OCX\"/>        <ITEM "
    "PATH=\"KILLCACHE.BAT\"/>        <ITEM PATH=\"*.BPL\"/>      </ITEM>    </RESOURCE>  "
    "</RESOURCE> </RESOURCELIST>";

using test_support::ErrorOf;

class UpdaterParamsTest : public SettingsSandbox {
 protected:
  void TearDown() override {
    // The settings object goes first, while the sandbox it was created in still exists.
    UpdaterParams.reset();
    SettingsSandbox::TearDown();
  }
};

// The stored 2 is there to be ignored: construction alone must not pick it up, and asking for the
// kind before a load throws instead of returning either 2 or a default.
TEST_F(UpdaterParamsTest, CreateSetsTheSectionAndTheRunOnlyFieldsWithoutReading) {
  StoreValue(kSection, "UpdateKind", DWord(2));
  TUpdaterParams params;
  EXPECT_EQ(params.CurrentSection(), "Updater");
  EXPECT_EQ(params.ResData(), kDefaultDescription);
  EXPECT_EQ(params.ConnectionIni(), "");
  EXPECT_FALSE(params.isTakedServer());
  EXPECT_THROW(params.Get_UpdateKind(), Exception);  // nothing declared before Load
}

// The mixed-case name must come out exactly as in the constant; the second name shows that the
// text is built from the argument and not fixed.
TEST_F(UpdaterParamsTest, TheDefaultDescriptionNamesTheClientInUpperCase) {
  EXPECT_EQ(TUpdaterParams::DefaultResData("VaroRurazadivo.exe"), kDefaultDescription);
  EXPECT_NE(TUpdaterParams::DefaultResData("client.exe").find("<ITEM PATH=\"CLIENT.EXE\"/>"),
            std::string::npos);
}

// With nothing stored, the user's kind is 3 and the server's is 1. The effective kind stays 3
// because no server proposal has been taken in this run. Init also leaves the key itself in place.
TEST_F(UpdaterParamsTest, InitOnAnEmptyRegistryGivesTheDefaults) {
  TUpdaterParams::Init();
  ASSERT_NE(UpdaterParams, nullptr);
  EXPECT_EQ(UpdaterParams->Get_UpdateKind(), 3);
  EXPECT_EQ(UpdaterParams->ServerUpdateKind(), 1);
  EXPECT_EQ(UpdaterParams->CheckUpdate(), 1);
  EXPECT_EQ(UpdaterParams->Path(), "");
  EXPECT_EQ(UpdaterParams->ExPathes(), "");
  EXPECT_FALSE(UpdaterParams->isTakedServer());
  EXPECT_EQ(UpdaterParams->UpdateKind(), 3);
  EXPECT_TRUE(platform::RegistryKeyExists(platform::RegistryHive::CurrentUser, kSection));
}

// Each stored value differs from its default (4 against 3, 2 against 1, 0 against 1, text against
// ""), so a getter that fell back to the default would fail here.
TEST_F(UpdaterParamsTest, InitLoadsTheStoredValues) {
  StoreValue(kSection, "UpdateKind", DWord(4));
  StoreValue(kSection, "ServerUpdateKind", DWord(2));
  StoreValue(kSection, "CheckUpdate", DWord(0));
  StoreValue(kSection, "Path", Str("\\\\server\\share"));
  StoreValue(kSection, "ExPathes", Str("\\\\a\\x;\\\\b\\y"));
  TUpdaterParams::Init();
  EXPECT_EQ(UpdaterParams->Get_UpdateKind(), 4);
  EXPECT_EQ(UpdaterParams->ServerUpdateKind(), 2);
  EXPECT_EQ(UpdaterParams->CheckUpdate(), 0);
  EXPECT_EQ(UpdaterParams->Path(), "\\\\server\\share");
  EXPECT_EQ(UpdaterParams->ExPathes(), "\\\\a\\x;\\\\b\\y");
}

// A string stored where a number is expected is reported by value name; Init neither swallows the
// error nor replaces the value with the default 3.
TEST_F(UpdaterParamsTest, ALoadErrorPassesOutOfInit) {
  StoreValue(kSection, "UpdateKind", Str("two"));
  EXPECT_EQ(ErrorOf([] { TUpdaterParams::Init(); }), "Invalid data type for 'UpdateKind'");
}

// Results are read back from the registry and not through the getters, which would also pass if a
// setter changed just the object in memory.
TEST_F(UpdaterParamsTest, SettersWriteThroughToTheRegistry) {
  TUpdaterParams::Init();
  UpdaterParams->Set_UpdateKind(2);
  UpdaterParams->SetServerUpdateKind(4);
  UpdaterParams->SetCheckUpdate(0);
  UpdaterParams->SetPath("\\\\srv\\Обновления");
  UpdaterParams->SetExPathes("\\\\a;\\\\b");
  EXPECT_EQ(StoredValue(kSection, "UpdateKind"), DWord(2));
  EXPECT_EQ(StoredValue(kSection, "ServerUpdateKind"), DWord(4));
  EXPECT_EQ(StoredValue(kSection, "CheckUpdate"), DWord(0));
  EXPECT_EQ(StoredValue(kSection, "Path"), Str("\\\\srv\\Обновления"));
  EXPECT_EQ(StoredValue(kSection, "ExPathes"), Str("\\\\a;\\\\b"));
  // Run-only fields stay out of the registry.
  UpdaterParams->SetResData("<X/>");
  UpdaterParams->SetConnectionIni("[SERVER]");
  UpdaterParams->SetisTakedServer(true);
  auto key = platform::RegistryKey::Open(platform::RegistryHive::CurrentUser, kSection,
                                         platform::kKeyRead, false);
  // Five names are the five persistent settings written above; one more would mean that a run-only
  // setter had reached the registry.
  EXPECT_EQ(key->ValueNames().size(), 5u);
}

// The server's proposal decides only when it was taken in this run and the user's choice is 3.
// With taken, 3 and 1 the result is 1; with taken, 2 and 1 it stays 2; with 3 and 1 but nothing
// taken it stays 3.
TEST_F(UpdaterParamsTest, TheEffectiveUpdateKind) {
  struct Case {
    bool taked;
    int32_t chosen;
    int32_t proposed;
    int32_t effective;
  } cases[] = {
      {false, 3, 1, 3}, {true, 3, 1, 1}, {true, 3, 4, 4},  {true, 2, 1, 2},  {true, 4, 1, 4},
      {true, 1, 2, 1},  {true, 0, 2, 0}, {false, 1, 2, 1}, {false, 0, 2, 0},
  };
  // One Init serves all rows, because each pass sets all three inputs again and so takes nothing
  // over from the row before.
  TUpdaterParams::Init();
  for (const Case& c : cases) {
    UpdaterParams->SetisTakedServer(c.taked);
    UpdaterParams->Set_UpdateKind(c.chosen);
    UpdaterParams->SetServerUpdateKind(c.proposed);
    EXPECT_EQ(UpdaterParams->UpdateKind(), c.effective)
        << c.taked << " " << c.chosen << " " << c.proposed;
  }
}

// The proposed kind is persistent but the flag that it was taken is not. After the second Init the
// stored 1 is still readable, yet the flag is false again, so the effective kind returns from 1 to
// the user's default of 3.
TEST_F(UpdaterParamsTest, AProposalOfAnEarlierRunDoesNotCountUntilTheServerProposesAgain) {
  {
    TUpdaterParams::Init();
    UpdaterParams->SetServerUpdateKind(1);
    UpdaterParams->SetisTakedServer(true);
    EXPECT_EQ(UpdaterParams->UpdateKind(), 1);
  }
  TUpdaterParams::Init();  // a later run
  EXPECT_EQ(UpdaterParams->ServerUpdateKind(), 1);
  EXPECT_FALSE(UpdaterParams->isTakedServer());
  EXPECT_EQ(UpdaterParams->UpdateKind(), 3);
}

// Names come in document order. INI carries REQUIRED="0", so it drops out when just the required
// resources are asked for.
TEST_F(UpdaterParamsTest, ResNamesOfTheDefaultDescription) {
  TUpdaterParams params;
  XmlNode root = params.GetResData();
  EXPECT_EQ(root.Name(), "RESOURCELIST");
  EXPECT_EQ(TUpdaterParams::GetResNames(root, true),
            (std::vector<std::string>{"UPDATER", "CLIENT"}));
  EXPECT_EQ(TUpdaterParams::GetResNames(root, false),
            (std::vector<std::string>{"INI", "UPDATER", "CLIENT"}));
}

// The rows fix the matching rules: the RESOURCE container is found in either letter case, and only
// the first one is read, so B in the second container is missing. The tag of a child does not
// matter, as X shows. REQUIRED must be exactly "1": "true", "0", " 1" and a missing attribute do
// not count.
TEST_F(UpdaterParamsTest, ResNamesCountOnlyRequiredExactlyOne) {
  struct Case {
    const char* xml;
    std::vector<std::string> names;
  } cases[] = {
      {"<L><OTHER/></L>", {}},
      {"<L/>", {}},
      {"<L><resource><R NAME=\"A\" REQUIRED=\"1\"/></resource></L>", {"A"}},
      {"<L><RESOURCE><R NAME=\"A\" REQUIRED=\"true\"/><R NAME=\"B\" REQUIRED=\"0\"/>"
       "<R NAME=\"C\"/><R NAME=\"D\" REQUIRED=\" 1\"/><X NAME=\"E\" "
       "REQUIRED=\"1\"/></RESOURCE></L>",
       {"E"}},
      {"<L><RESOURCE><R NAME=\"A\" REQUIRED=\"1\"/></RESOURCE>"
       "<RESOURCE><R NAME=\"B\" REQUIRED=\"1\"/></RESOURCE></L>",
       {"A"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TUpdaterParams::GetResNames(LoadXMLRoot(c.xml), true), c.names) << c.xml;
  }
}

// A required entry must have a name; the error quotes the tag as written, here RES, and no empty
// name is returned.
TEST_F(UpdaterParamsTest, ARequiredResourceWithoutNameFails) {
  XmlNode root = LoadXMLRoot("<L><RESOURCE><RES REQUIRED=\"1\"/></RESOURCE></L>");
  EXPECT_EQ(ErrorOf([&] { TUpdaterParams::GetResNames(root, true); }),
            "XMLPr: XML node \"RES\" has no attribute \"NAME\"");
}

TEST_F(UpdaterParamsTest, GetResDataFailsOnADescriptionWithoutRoot) {
  TUpdaterParams params;
  // The comment makes the text 148 characters long, so the expected message proves the cut at 100:
  // 25 characters up to the comment's content, then 75 of the 120 letters.
  std::string text = "<?xml version=\"1.0\"?><!--" + std::string(120, 'c') + "-->";
  params.SetResData(text);
  EXPECT_EQ(ErrorOf([&] { params.GetResData(); }),
            "XML format error: root not found!\r\r" + text.substr(0, 100));
  // Malformed XML has to fail too, but its wording is left open here.
  params.SetResData("<unclosed>");
  EXPECT_THROW(params.GetResData(), Exception);
}

// With no overlay set, the result has the file's name, sections and values. The lower-case lookup
// shows that section and key names are matched without regard to case.
TEST_F(UpdaterParamsTest, ConnectionIniWithoutOverlayIsTheFileUnchanged) {
  const std::string content = "[SERVER]\r\nServerMode=HTTP\r\n[HTTP]\r\nURL=http://a/\r\n";
  std::string file = WriteFile("Orv2Clnt.ini", content);
  TUpdaterParams params;
  auto ini = params.CreateConnectionIniFile();
  EXPECT_EQ(ini->FileName(), file);
  EXPECT_EQ(ini->ReadSections(), (std::vector<std::string>{"SERVER", "HTTP"}));
  EXPECT_EQ(ini->ReadString("server", "servermode", ""), "HTTP");
  EXPECT_EQ(ini->ReadString("HTTP", "URL", ""), "http://a/");
}

// The overlay wins key by key: "[server] servermode" replaces the file's value but keeps the
// file's spelling and position, Interactive and CORBA survive, and the new HTTP section goes to
// the end. The overlay uses bare line feeds while the file has CR LF, so both line ends must be
// understood.
TEST_F(UpdaterParamsTest, ConnectionIniOverlaysTheFileInMemoryOnly) {
  const std::string content =
      "[SERVER]\r\nServerMode=CORBA\r\nInteractive=TRUE\r\n[CORBA]\r\nServer=a:1\r\n";
  std::string file = WriteFile("Orv2Clnt.ini", content);
  TUpdaterParams params;
  params.SetConnectionIni(
      "[server]\nservermode=HTTP\n[HTTP]\nURL=http://update/\nHttpLib=WinHttp\n");
  auto ini = params.CreateConnectionIniFile();
  EXPECT_EQ(ini->ReadString("SERVER", "ServerMode", ""), "HTTP");
  EXPECT_EQ(ini->ReadString("SERVER", "Interactive", ""), "TRUE");
  EXPECT_EQ(ini->ReadString("CORBA", "Server", ""), "a:1");
  EXPECT_EQ(ini->ReadSection("SERVER"), (std::vector<std::string>{"ServerMode", "Interactive"}));
  EXPECT_EQ(ini->ReadSections(), (std::vector<std::string>{"SERVER", "CORBA", "HTTP"}));
  EXPECT_EQ(ini->ReadSection("HTTP"), (std::vector<std::string>{"URL", "HttpLib"}));
  // The bytes on disk must still be the original ones, as the merge may not be saved.
  EXPECT_EQ(ReadFile(file), content);
}

// A missing file counts as empty, and building the merged ini must not create it.
TEST_F(UpdaterParamsTest, ConnectionIniWithoutAFileHoldsTheOverlayAlone) {
  TUpdaterParams params;
  params.SetConnectionIni("[HTTP]\r\nURL=http://update/\r\n");
  auto ini = params.CreateConnectionIniFile();
  EXPECT_EQ(ini->ReadSections(), std::vector<std::string>{"HTTP"});
  EXPECT_EQ(ini->ReadString("HTTP", "URL", ""), "http://update/");
  EXPECT_FALSE(std::filesystem::exists(StartupValues().ConnectionIniFile));
}

}  // namespace
