#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/XmlHelpers.h"
#include "engine/ClientUpdateUtils.h"
#include "engine/UpdateFromServer.h"
#include "jobs/NError.h"
#include "platform/Errors.h"
#include "platform/FileStreams.h"
#include "server/NServerMain.h"
#include "settings/Updater_Params.h"
#include "tests/engine/ServerEngineTestSupport.h"

namespace {

using Files = std::vector<std::string>;
using etest::ScriptedTransport;

// The position of each line in the log, in the order given; fails the test
// when a line is missing or out of order.
void ExpectLinesInOrder(const std::string& log, const std::vector<std::string>& lines) {
  size_t from = 0;
  for (const std::string& line : lines) {
    // The leading space and the closing line break make the text match up to the end of a log
    // line, so a longer line that merely starts the same way does not count.
    size_t at = log.find(" " + line + "\r\n", from);
    ASSERT_NE(at, std::string::npos) << "missing or out of order: " << line << "\n" << log;
    // Moves the search past this match, so a line listed twice has to occur twice. For
    // "Synchronize..." (14 characters) with its space at offset 100, the text fills 101 to 114 and
    // the search resumes at 114.
    from = at + line.size();
  }
}

// A port on which nothing listens: a server's, after it has stopped.
int ClosedPort(const std::string& statsFile) { return AppServerProcess({}, statsFile).Port(); }

// ------------------------------------------------------------ update server

class UpdateServerSessionTest : public etest::ServerEngineTest {};

TEST_F(UpdateServerSessionTest, UpdatesThroughTheUpdateServerAndSwitchesBack) {
  // Both masters hold the same file. After the update the main server, asked again at the end,
  // must therefore find nothing to change.
  Make("master/a.dll", "from the update server");
  Make("main-master/a.dll", "from the update server");
  // Started before the main server, whose --update-server-ini option needs this server's address.
  AppServerProcess& update = StartServer(
      "update", {"--master", At("master"), "--resource-description", At("description.xml")});
  AppServerProcess& main =
      StartServer("main", {"--master", At("main-master"), "--resource-description",
                           At("description.xml"), "--update-server-ini", update.SettingsText()});
  Connect(main);
  // Kept as a raw pointer to compare identity later: the same session object has to come back, not
  // a new login to the same server.
  TNServer* mainSession = NServer();

  // Has to run before BeforeUpdate, because it puts the update server's settings into
  // ConnectionIni.
  TUpdateEngine::LoadParamsFromServer();
  ASSERT_NE(UpdaterParams->ConnectionIni().find(update.Url()), std::string::npos);

  auto engine = Engine();
  engine->BeforeUpdate();
  ASSERT_NE(NServer(), mainSession);
  // While the switch lasts, the engine holds the main session in SaveServer(); a null there means
  // there is nothing to switch back.
  EXPECT_EQ(engine->SaveServer(), mainSession);
  EXPECT_TRUE(NServer()->Active());
  EXPECT_EQ(NServer()->UserName(), "nobody");
  EXPECT_EQ(NServer()->ConnectionMode(), "HTTP");

  engine->UpdateFiles(engine->GetResourceNames());
  engine->AfterUpdate();

  EXPECT_EQ(NServer(), mainSession);
  EXPECT_EQ(engine->SaveServer(), nullptr);
  EXPECT_TRUE(mainSession->Active());
  EXPECT_EQ(Read("prog/a.dll"), "from the update server");
  // One comparison and one download reach the update server and none reach the main one, so the
  // file calls follow the current NServer(). The logout counts show that AfterUpdate ends the
  // update session and leaves the main one logged in.
  EXPECT_EQ(update.Count("CLIENTUPDATE.compare_files"), 1);
  EXPECT_EQ(update.Count("CLIENTUPDATE.get_file"), 1);
  EXPECT_EQ(update.Count("SESSIONPROVIDER.logout"), 1);
  EXPECT_EQ(main.Count("CLIENTUPDATE.compare_files"), 0);
  EXPECT_EQ(main.Count("SESSIONPROVIDER.logout"), 0);
  ExpectLinesInOrder(LogText(),
                     {"Update from server...", "Switching to update server..", "Open connection...",
                      "Synchronize...", "Changed files: 1", "Switching back to main server.."});

  // The main session still answers.
  EXPECT_FALSE(engine->NeedUpdate());
  EXPECT_EQ(main.Count("CLIENTUPDATE.compare_files"), 1);
}

// With ConnectionIni empty, BeforeUpdate keeps the current session and SaveServer() stays null, so
// AfterUpdate has nothing to restore. The opening log line is written all the same, but no line
// about switching.
TEST_F(UpdateServerSessionTest, WithoutAnUpdateServerTheMainSessionStays) {
  Make("master/a.dll", "new");
  AppServerProcess& main = StartMainServer();
  Connect(main);
  TNServer* mainSession = NServer();
  auto engine = Engine();
  engine->BeforeUpdate();
  EXPECT_EQ(NServer(), mainSession);
  EXPECT_EQ(engine->SaveServer(), nullptr);
  engine->UpdateFiles({"CLIENT"});
  engine->AfterUpdate();
  EXPECT_EQ(NServer(), mainSession);
  EXPECT_EQ(main.Count("CLIENTUPDATE.get_file"), 1);
  EXPECT_NE(LogText().find("Update from server..."), std::string::npos);
  EXPECT_EQ(LogText().find("Switching"), std::string::npos);
}

TEST_F(UpdateServerSessionTest, AnUnreachableUpdateServerFailsBeforeAnyFileIsTouched) {
  Make("master/a.dll", "new");
  Make("prog/a.dll", "old");
  AppServerProcess& main = StartMainServer();
  Connect(main);
  TNServer* mainSession = NServer();
  // The port belonged to a server that has already stopped, so the connection is refused and does
  // not reach some other service.
  UpdaterParams->SetConnectionIni(
      HttpSettingsText("http://127.0.0.1:" + std::to_string(ClosedPort(At("closed.stats"))) + "/"));
  auto engine = Engine();

  EXPECT_THROW(engine->BeforeUpdate(), Exception);

  // A failed switch must leave the main session current and active, and SaveServer() null, or the
  // AfterUpdate call below would try to restore something.
  EXPECT_EQ(NServer(), mainSession);
  EXPECT_EQ(engine->SaveServer(), nullptr);
  EXPECT_TRUE(mainSession->Active());
  EXPECT_EQ(FilesIn("prog"), (Files{"a.dll"}));
  EXPECT_EQ(Read("prog/a.dll"), "old");
  EXPECT_EQ(main.Count("CLIENTUPDATE.compare_files"), 0);
  ExpectLinesInOrder(
      LogText(), {"Update from server...", "Switching to update server..", "Open connection..."});
  engine->AfterUpdate();  // nothing to undo
  EXPECT_EQ(NServer(), mainSession);
  EXPECT_EQ(LogText().find("Switching back"), std::string::npos);
}

// The pointer is passed by reference and tells the outcome apart: with no settings the call
// returns false and keeps the caller's object, while a failed connection throws and leaves the
// pointer null, even though it held an object before.
TEST_F(UpdateServerSessionTest, GetUpdateServerConnectionReleasesAFailedSession) {
  std::unique_ptr<TNServer> server = std::make_unique<TNServer>();
  // Nothing configured: no session, and the argument is left alone.
  EXPECT_FALSE(TUpdateEngine::GetUpdateServerConnection(server));
  EXPECT_NE(server, nullptr);

  UpdaterParams->SetConnectionIni(
      HttpSettingsText("http://127.0.0.1:" + std::to_string(ClosedPort(At("closed.stats"))) + "/"));
  EXPECT_THROW(TUpdateEngine::GetUpdateServerConnection(server), Exception);
  EXPECT_EQ(server, nullptr);

  // Settings that name no usable transport fail while the session is set up.
  server = std::make_unique<TNServer>();
  UpdaterParams->SetConnectionIni("[SERVER]\r\nServerMode=CORBA\r\n");
  EXPECT_THROW(TUpdateEngine::GetUpdateServerConnection(server), Exception);
  EXPECT_EQ(server, nullptr);
}

TEST_F(UpdateServerSessionTest, TheUpdateServerSettingsOverlayTheConnectionSettingsFile) {
  AppServerProcess& update = StartServer("update", {});
  // The program's settings file names an unusable address; the update server
  // text replaces just that key.
  platform::WriteWholeFile(At("Orv2Clnt.ini"),
                           "[SERVER]\r\nServerMode=HTTP\r\n[HTTP]\r\nURL=http://127.0.0.1:1/\r\n");
  StartupValues().ConnectionIniFile = At("Orv2Clnt.ini");
  // This text has no ServerMode, so a successful login proves that the mode came from the file and
  // only the URL from here.
  UpdaterParams->SetConnectionIni("[HTTP]\r\nURL=" + update.Url() + "\r\n");
  std::unique_ptr<TNServer> server;
  ASSERT_TRUE(TUpdateEngine::GetUpdateServerConnection(server));
  ASSERT_NE(server, nullptr);
  EXPECT_TRUE(server->Active());
  EXPECT_EQ(update.Count("SESSIONPROVIDER.login"), 1);
  // Destroying the session object is what logs out; no explicit close is called.
  server.reset();
  EXPECT_EQ(update.Count("SESSIONPROVIDER.logout"), 1);
  // The settings file itself is not written.
  EXPECT_EQ(platform::ReadWholeFile(At("Orv2Clnt.ini")),
            "[SERVER]\r\nServerMode=HTTP\r\n[HTTP]\r\nURL=http://127.0.0.1:1/\r\n");
}

// The engine's destructor has to do the work of AfterUpdate when an update is abandoned, or
// NServer() would stay on the update server's session.
TEST_F(UpdateServerSessionTest, AnEngineDroppedWithoutAfterUpdateGivesTheMainSessionBack) {
  Make("master/a.dll", "a");
  AppServerProcess& update = StartServer("update", {});
  AppServerProcess& main = StartMainServer();
  Connect(main);
  TNServer* mainSession = NServer();
  UpdaterParams->SetConnectionIni(update.SettingsText());
  {
    auto engine = Engine();
    engine->BeforeUpdate();
    EXPECT_NE(NServer(), mainSession);
  }
  EXPECT_EQ(NServer(), mainSession);
  EXPECT_EQ(update.Count("SESSIONPROVIDER.logout"), 1);
}

// ------------------------------------------------------------ installation settings

class LoadParamsFromServerTest : public etest::ServerEngineTest {
 protected:
  // Answers get_resource_description with `reply` instead of the server.
  void AnswerWith(const std::string& reply) {
    // The reply is captured by value because the handler runs after this call has returned. Other
    // actions go on to the real server, so the session itself keeps working.
    FTransport->SetHandler([reply](const XmlNode& task, const ScriptedTransport::Forward& forward) {
      if (task.GetAttribute("action") != "get_resource_description") return forward();
      return reply;
    });
  }
};

TEST_F(LoadParamsFromServerTest, ReadsEveryAttributeOfTheAnswer) {
  // The text travels in an XML attribute, where a parser turns raw line breaks into spaces.
  // Indentation and CR LF must still come back exactly, as the comparison with ResData() shows.
  const std::string description =
      "<RESOURCELIST CAPTION=\"server\">\r\n  <RESOURCE>\r\n"
      "    <RESOURCE NAME=\"ALL\" REQUIRED=\"1\"><ITEM><ITEM PATH=\"*.*\"/></ITEM></RESOURCE>\r\n"
      "  </RESOURCE>\r\n</RESOURCELIST>";
  platform::WriteWholeFile(At("server-description.xml"), description);
  AppServerProcess& main = StartServer(
      "main", {"--resource-description", At("server-description.xml"), "--update-kind", "4",
               "--share-folder", "\\\\srv\\share", "--paths-list", "\\\\a\\x;\"\\\\b\\y z\"",
               "--update-server-ini", "[HTTP]\r\nURL=http://update/"});
  Connect(main);

  TUpdateEngine::LoadParamsFromServer();

  EXPECT_EQ(main.Count("CLIENTUPDATE.get_resource_description"), 1);
  EXPECT_EQ(UpdaterParams->ResData(), description);
  EXPECT_EQ(TUpdaterParams::GetResNames(UpdaterParams->GetResData(), true),
            (std::vector<std::string>{"ALL"}));
  EXPECT_EQ(UpdaterParams->ServerUpdateKind(), 4);
  EXPECT_TRUE(UpdaterParams->isTakedServer());
  // With isTakedServer() set, UpdateKind() gives the server's 4. In the next test the flag is
  // clear and UpdateKind() is 3 although ServerUpdateKind() is 1, so the two values are not
  // interchangeable.
  EXPECT_EQ(UpdaterParams->UpdateKind(), 4);
  EXPECT_EQ(UpdaterParams->Path(), "\\\\srv\\share");
  EXPECT_EQ(UpdaterParams->ExPathes(), "\\\\a\\x;\"\\\\b\\y z\"");
  EXPECT_EQ(UpdaterParams->ConnectionIni(), "[HTTP]\r\nURL=http://update/");

  // The registry parameters were written through; the run-only ones were not.
  TUpdaterParams stored;
  stored.Load();
  EXPECT_EQ(stored.ServerUpdateKind(), 4);
  EXPECT_EQ(stored.Path(), "\\\\srv\\share");
  EXPECT_EQ(stored.ExPathes(), "\\\\a\\x;\"\\\\b\\y z\"");
  EXPECT_FALSE(stored.isTakedServer());
  EXPECT_EQ(stored.ConnectionIni(), "");
}

TEST_F(LoadParamsFromServerTest, AnAnswerWithoutAttributesChangesNothing) {
  Connect(StartServer("main", {}));
  const std::string defaultDescription = UpdaterParams->ResData();
  TUpdateEngine::LoadParamsFromServer();
  EXPECT_EQ(UpdaterParams->ResData(), defaultDescription);
  EXPECT_EQ(UpdaterParams->ServerUpdateKind(), 1);
  EXPECT_FALSE(UpdaterParams->isTakedServer());
  EXPECT_EQ(UpdaterParams->UpdateKind(), 3);
  EXPECT_EQ(UpdaterParams->Path(), "");
  EXPECT_EQ(UpdaterParams->ExPathes(), "");
  EXPECT_EQ(UpdaterParams->ConnectionIni(), "");
}

// Both sources give an address, and the ini element inside the child wins over the attribute. Its
// single line feed is kept and not turned into CR LF.
TEST_F(LoadParamsFromServerTest, TheUpdaterParamsChildOverridesTheUpdateServerText) {
  platform::WriteWholeFile(At("updater-params.xml"),
                           "<PARAMS><ini>[HTTP]\nURL=http://from-child/</ini></PARAMS>");
  Connect(StartServer("main", {"--update-server-ini", "[HTTP]\r\nURL=http://from-attribute/",
                               "--updater-params", At("updater-params.xml")}));
  TUpdateEngine::LoadParamsFromServer();
  EXPECT_EQ(UpdaterParams->ConnectionIni(), "[HTTP]\nURL=http://from-child/");
}

TEST_F(LoadParamsFromServerTest, EmptyValuesAndAnEmptyChildChangeNothing) {
  Connect(StartServer("main", {}));
  // A value set beforehand makes the empty client_share_folder of the first case meaningful: had
  // it been stored, this path would be gone.
  UpdaterParams->SetPath("\\\\old\\share");
  const struct {
    const char* reply;
    // The expected text follows one rule: the attribute stays in force unless the child holds a
    // non-empty ini element. An empty child, a child with another element and an empty ini all
    // give "kept". The last case gives "child" and shows that both element names are found in any
    // letter case.
    const char* connectionIni;
  } cases[] = {
      {"<CLIENTUPDATE client_resource_description=\"\" client_update_type_default=\"\" "
       "client_share_folder=\"\" client_pathes_list=\"\" update_server_ini=\"\"/>",
       ""},
      {"<CLIENTUPDATE update_server_ini=\"kept\"><client_updater_params/></CLIENTUPDATE>", "kept"},
      {"<CLIENTUPDATE update_server_ini=\"kept\"><CLIENT_UPDATER_PARAMS>&lt;P&gt;&lt;other&gt;x"
       "&lt;/other&gt;&lt;/P&gt;</CLIENT_UPDATER_PARAMS></CLIENTUPDATE>",
       "kept"},
      {"<CLIENTUPDATE update_server_ini=\"kept\"><client_updater_params>"
       "<![CDATA[<P><ini></ini></P>]]></client_updater_params></CLIENTUPDATE>",
       "kept"},
      {"<CLIENTUPDATE update_server_ini=\"kept\"><Client_Updater_Params>"
       "<![CDATA[<P><INI>child</INI></P>]]></Client_Updater_Params></CLIENTUPDATE>",
       "child"},
  };
  const std::string defaultDescription = UpdaterParams->ResData();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    // Clears what the previous case stored; otherwise a "kept" from an earlier pass could hide
    // that the present one stored nothing.
    UpdaterParams->SetConnectionIni("");
    AnswerWith(c.reply);
    TUpdateEngine::LoadParamsFromServer();
    EXPECT_EQ(UpdaterParams->ConnectionIni(), c.connectionIni);
    EXPECT_EQ(UpdaterParams->ResData(), defaultDescription);
    EXPECT_FALSE(UpdaterParams->isTakedServer());
    EXPECT_EQ(UpdaterParams->ServerUpdateKind(), 1);
    EXPECT_EQ(UpdaterParams->Path(), "\\\\old\\share");
  }
}

TEST_F(LoadParamsFromServerTest, LineBreakReferencesInTheDescriptionBecomeCrLf) {
  Connect(StartServer("main", {}));
  // References that survive as text (written twice escaped).
  AnswerWith(
      "<CLIENTUPDATE client_resource_description=\"&lt;R&gt;&amp;#13;&amp;#10;&lt;RESOURCE/&gt;"
      "&lt;/R&gt;\"/>");
  TUpdateEngine::LoadParamsFromServer();
  EXPECT_EQ(UpdaterParams->ResData(), "<R>\r\n<RESOURCE/></R>");
}

TEST_F(LoadParamsFromServerTest, FailuresPassOn) {
  Connect(
      StartServer("main", {"--fault-error", "CLIENTUPDATE.get_resource_description:Нет доступа"}));
  try {
    TUpdateEngine::LoadParamsFromServer();
    FAIL() << "no error";
  } catch (const ENError& error) {
    // Looks for the server's text within the message, so any wording added around it does not
    // matter.
    EXPECT_NE(error.Message().find("Нет доступа"), std::string::npos) << error.Message();
  }

  // The scripted reply replaces the server's answer, so the fault set above no longer takes part.
  // "two" is not a number, and the conversion error has to come before the settings are marked as
  // taken from the server.
  AnswerWith("<CLIENTUPDATE client_update_type_default=\"two\" client_share_folder=\"x\"/>");
  EXPECT_THROW(TUpdateEngine::LoadParamsFromServer(), EConvertError);
  EXPECT_FALSE(UpdaterParams->isTakedServer());

  // A reply that cannot be parsed must raise an error as well, unlike the well-formed answer
  // without attributes, which changes nothing and passes quietly.
  AnswerWith("not xml");
  EXPECT_THROW(TUpdateEngine::LoadParamsFromServer(), Exception);
}

}  // namespace
