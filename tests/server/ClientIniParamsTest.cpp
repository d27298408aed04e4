/*
 * Checks how TClientIniParams flattens a connection ini file into one sorted list of lines:
 * COMMON, SERVER and the section that the server mode names. The fixture's tests write a text to a
 * scratch file, load it and look at Value and Lines. The last two tests cover reading from an
 * explicit IniFile and the process-wide list behind GetClientIniParam. That list outlives a test,
 * so a test that touched it earlier in the same process would break the last one.
 */
#include <gtest/gtest.h>

#include <string>

#include "TestSupport.h"
#include "common/IniFile.h"
#include "launch/StartupValues.h"
#include "platform/Errors.h"
#include "platform/FileStreams.h"
#include "server/ClientIniParams.h"
#include "server/NServerConn.Http.h"

namespace {

class ClientIniParamsTest : public ::testing::Test {
 protected:
  // Each call overwrites the same file, so a test may load several texts in turn; the returned
  // list does not depend on the file afterwards.
  TClientIniParams Load(const std::string& text) {
    const std::string path = (FFolder / "Orv2Clnt.ini");
    platform::WriteWholeFile(path, text);
    return TClientIniParams::LoadFromFile(path);
  }

  test_support::ScratchFolder FFolder;
};

TEST_F(ClientIniParamsTest, MergesCommonServerAndTheModesSection) {
  const TClientIniParams params = Load(
      "[COMMON]\r\nLibPath=a.dll\r\n"
      "[SERVER]\r\nServerMode=HTTP\r\nClientCompression=FALSE\r\n"
      "[HTTP]\r\nURL=http://host/app\r\n"
      "[CORBA]\r\nServer=host:1\r\n");
  EXPECT_EQ(params.Value("LibPath"), "a.dll");
  EXPECT_EQ(params.Value("servermode"), "HTTP");
  EXPECT_EQ(params.Value("ClientCompression"), "FALSE");
  EXPECT_EQ(params.Value("URL"), "http://host/app");
  // The CORBA section does have a Server key, but the mode is HTTP, so it is left out. A key that
  // is not in the list reads as empty.
  EXPECT_EQ(params.Value("Server"), "");
}

TEST_F(ClientIniParamsTest, LowerCaseModeSelectsItsSection) {
  // The section http2 guards against matching by prefix: the name must be equal as a whole,
  // ignoring case, or URL could come out as "wrong".
  const TClientIniParams params =
      Load("[SERVER]\nServerMode=http\n[HTTP]\nURL=http://x/\n[http2]\nURL=wrong\n");
  EXPECT_EQ(params.Value("ServerMode"), "http");
  EXPECT_EQ(params.Value("URL"), "http://x/");
}

TEST_F(ClientIniParamsTest, KeyInCommonAndServerGivesTheLineThatSortsFirst) {
  // "timeout=100" sorts before "timeout=20" whichever section it is in.
  EXPECT_EQ(Load("[COMMON]\nTimeout=100\n[SERVER]\nTimeout=20\n").Value("TIMEOUT"), "100");
  // With the values swapped the result is the same, so neither section outranks the other. Lines
  // are compared as text: '1' comes before '2', so 100 wins over 20.
  EXPECT_EQ(Load("[COMMON]\nTimeout=20\n[SERVER]\nTimeout=100\n").Value("TIMEOUT"), "100");
  // Case is ignored in the order: "a=B" before "a=c".
  EXPECT_EQ(Load("[COMMON]\na=c\n[SERVER]\nA=B\n").Value("a"), "B");
}

TEST_F(ClientIniParamsTest, ListIsSortedAndLinesEqualIgnoringCaseAreKeptOnce) {
  // "URL=x" and "url=X" differ only in case, so one stays, in the spelling from COMMON. A
  // case-sensitive sort would put "URL=x" and "Zeta=1" before "alpha=2".
  const TClientIniParams params = Load("[COMMON]\nZeta=1\nalpha=2\nURL=x\n[SERVER]\nurl=X\n");
  EXPECT_EQ(params.Lines(), (std::vector<std::string>{"alpha=2", "URL=x", "Zeta=1"}));
}

TEST_F(ClientIniParamsTest, CorbaSectionWithKeysImpliesCorbaMode) {
  const TClientIniParams params =
      Load("[COMMON]\nLibPath=x\n[SERVER]\nClientCompression=TRUE\n[CORBA]\nServer=host:2809\n");
  EXPECT_EQ(params.Value("ServerMode"), "CORBA");
  EXPECT_EQ(params.Value("Server"), "host:2809");
}

TEST_F(ClientIniParamsTest, ImpliedCorbaReplacesAnEmptyServerModeLine) {
  const TClientIniParams params = Load("[SERVER]\nServerMode=\n[CORBA]\nServer=h:1\n");
  EXPECT_EQ(params.Value("ServerMode"), "CORBA");
  // The empty line must be gone, not just joined by a new one: "ServerMode=" would sort before
  // "ServerMode=CORBA" and win the lookup.
  EXPECT_EQ(params.Lines(), (std::vector<std::string>{"Server=h:1", "ServerMode=CORBA"}));
}

TEST_F(ClientIniParamsTest, EmptyCorbaSectionCountsAsAbsent) {
  // The CORBA section holds only a blank line, so it implies no mode. Without a mode the HTTP
  // section is not read either, though it has a URL.
  const TClientIniParams params =
      Load("[COMMON]\nLibPath=x\n[SERVER]\nInteractive=TRUE\n[CORBA]\n\n[HTTP]\nURL=u\n");
  EXPECT_EQ(params.Value("ServerMode"), "");
  EXPECT_EQ(params.Value("URL"), "");
  EXPECT_EQ(params.Lines(), (std::vector<std::string>{"Interactive=TRUE", "LibPath=x"}));
}

TEST_F(ClientIniParamsTest, MisspeltModeAddsOnlyASectionOfThatName) {
  // A mode that is not empty stops CORBA from being implied, even if no section has that name;
  // here nothing is added to the SERVER lines.
  const TClientIniParams params = Load("[SERVER]\nServerMode=CORBBA\n[CORBA]\nServer=h:1\n");
  EXPECT_EQ(params.Value("ServerMode"), "CORBBA");
  EXPECT_EQ(params.Value("Server"), "");
}

TEST_F(ClientIniParamsTest, FileWithoutSectionsIsTakenLineByLine) {
  const TClientIniParams params =
      Load("ServerMode=HTTP\r\nURL=http://plain/\r\n; a comment\r\nno equals sign\r\n");
  EXPECT_EQ(params.Value("ServerMode"), "HTTP");
  EXPECT_EQ(params.Value("URL"), "http://plain/");
  const auto& lines = params.Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "; a comment"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "no equals sign"), lines.end());
  // The line is in the list, but lookup needs an equals sign after the key, so it cannot be found
  // by its text.
  EXPECT_EQ(params.Value("; a comment"), "");
  EXPECT_EQ(params.Value("no equals sign"), "");
}

TEST_F(ClientIniParamsTest, LookupTakesTheTextAfterTheFirstEqualsSign) {
  EXPECT_EQ(Load("[COMMON]\nURL=http://h/?a=b\n").Value("URL"), "http://h/?a=b");
}

TEST_F(ClientIniParamsTest, EmptyPathGivesAnEmptyList) {
  // An empty path counts as having no file and gives no error, while a path to an absent file
  // throws, as the next test shows.
  const TClientIniParams params = TClientIniParams::LoadFromFile("");
  EXPECT_TRUE(params.Lines().empty());
  EXPECT_EQ(params.Value("ServerMode"), "");
}

TEST_F(ClientIniParamsTest, MissingFileIsAFileOpenError) {
  EXPECT_THROW(TClientIniParams::LoadFromFile((FFolder / "absent.ini")), EOSError);
}

TEST(ReadConnectionSettingTest, ExplicitSettingsAreReadFromTheirSection) {
  const IniFile settings =
      IniFile::FromText("[SERVER]\nServerMode=HTTP\n[HTTP]\nURL=http://explicit/\n");
  EXPECT_EQ(ReadConnectionSetting(&settings, "HTTP", "url"), "http://explicit/");
  // With explicit settings the section counts: the URL is under HTTP, so asking for it under
  // SERVER finds nothing.
  EXPECT_EQ(ReadConnectionSetting(&settings, "SERVER", "URL"), "");
  EXPECT_EQ(ReadConnectionSetting(&settings, "HTTP", "Missing"), "");
}

// The process-wide list is built once; this is the only test that builds it.
TEST(ClientIniParamsGlobalTest, BuiltOnceFromTheStartupPathAndKeptUnchanged) {
  test_support::ScratchFolder folder;
  const std::string first = (folder / "first.ini");
  const std::string second = (folder / "second.ini");
  platform::WriteWholeFile(first, "[SERVER]\nServerMode=HTTP\n[HTTP]\nURL=http://first/\n");
  platform::WriteWholeFile(second, "[SERVER]\nServerMode=HTTP\n[HTTP]\nURL=http://second/\n");
  const std::string savedPath = StartupValues().ConnectionIniFile;
  // Must be set before the first GetClientIniParam below, since that call builds the list from
  // this path.
  StartupValues().ConnectionIniFile = first;

  EXPECT_EQ(GetClientIniParam("URL"), "http://first/");
  // Without a settings object the transport reads the merged list.
  EXPECT_EQ(TfxHTTPConnection(nullptr).URL(), "http://first/");
  // The merged list has no sections, so the URL from HTTP is found even when SERVER is asked for.
  EXPECT_EQ(ReadConnectionSetting(nullptr, "SERVER", "URL"), "http://first/");

  StartupValues().ConnectionIniFile = second;
  platform::WriteWholeFile(first, "[SERVER]\nServerMode=HTTP\n[HTTP]\nURL=http://changed/\n");
  EXPECT_EQ(GetClientIniParam("URL"), "http://first/");
  EXPECT_EQ(&LoadClientIniParams(), &LoadClientIniParams());
  // The startup values are shared by the whole process, so the path is put back for other tests;
  // the list itself stays as built from first.ini.
  StartupValues().ConnectionIniFile = savedPath;
}

}  // namespace
