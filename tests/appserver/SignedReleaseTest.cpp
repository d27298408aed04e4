// appserver over a master that is a signed release: the metadata in ".tuf" is served by
// name through get_file but never listed to a client, and --check says whether a client
// would accept the master as it stands.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "CoreTestSupport.h"
#include "common/XmlHelpers.h"
#include "common/protocol/Base64.h"
#include "common/tuf/MetadataFetcher.h"
#include "common/tuf/TufClient.h"
#include "tests/support/ProgramSandbox.h"

namespace {

using astest::CoreClient;
using test_support::ScratchFolder;
using testing::HasSubstr;

// Writes description.xml into `folder` and returns what Make gives back, which the tests pass on
// as --resource-description. Each mask becomes one ITEM of the resource DATA, so {"*"} gives a
// single <ITEM PATH="*"/>. The masks are pasted in unescaped and must hold no quote, ampersand or
// angle bracket.
std::string DescriptionFile(const ScratchFolder& folder, const std::vector<std::string>& masks) {
  std::string items;
  for (const std::string& mask : masks) items += "<ITEM PATH=\"" + mask + "\"/>";
  return folder.Make("description.xml", "<RESOURCELIST><RESOURCE><RESOURCE NAME=\"DATA\"><ITEM>" +
                                            items + "</ITEM></RESOURCE></RESOURCE></RESOURCELIST>");
}

// Asks for at most 100000 bytes from offset 0, which is enough for the small documents used here.
// The reply is returned raw: it may be a CLIENTUPDATE answer or an error document, and the caller
// decides which one it expects. The name goes into the attribute unescaped.
std::string GetFile(CoreClient& client, const std::string& name) {
  return client.Process("<CLIENTUPDATE action=\"get_file\" file_name=\"" + name +
                        "\" max_size=\"100000\" offset=\"0\"/>");
}

TEST(SignedReleaseMaster, ServesMetadataByNameAndNeverListsIt) {
  ScratchFolder master;
  master.Make("VaroRurazadivo.exe", "client");
  master.Make(".tuf/timestamp.json", "{\"signed\": 1}");
  master.Make(".tuf/1.root.json", "{}");
  ScratchFolder settings;
  // Masks that would take every file of two levels, the metadata's among them.
  AppServerCore core(ParseAppServerOptions({"--master", master.Path(), "--resource-description",
                                            DescriptionFile(settings, {"*", "*\\*"})}));
  CoreClient client(core);
  client.LoginNobody();

  // The empty FILE and the bare DATA resource report no files of the client's own, so the answer
  // has to name whatever the client lacks.
  const std::string compared = client.Process(
      "<CLIENTUPDATE action=\"compare_files\"><FILE/><RESOURCE><RESOURCE NAME=\"DATA\"/></RESOURCE>"
      "</CLIENTUPDATE>");
  std::vector<std::string> listed;
  // A child without NAME is kept as an empty string, so an unexpected element fails the comparison
  // below instead of being passed over.
  for (XmlNode file : ChildElements(LoadXMLRoot(compared)))
    listed.push_back(file.GetAttribute("NAME").value_or(""));
  EXPECT_EQ(listed, std::vector<std::string>{"VaroRurazadivo.exe"}) << compared;
  // A client that lists a metadata file of its own is not told to delete it either.
  EXPECT_EQ(compared.find(".tuf"), std::string::npos);

  // The accepted names use both separators and another letter case, and must still reach the same
  // folder. The last name climbs two levels from ".tuf", one above the master, and gets a message
  // of its own, so a refused path can be told from a file that is merely absent.
  struct Case {
    const char* name;
    const char* content;  // null: refused with `message`
    const char* message;
  } cases[] = {
      {".tuf\\timestamp.json", "{\"signed\": 1}", ""},
      {".TUF/1.root.json", "{}", ""},
      {".tuf\\missing.json", nullptr, "Файл не найден: .tuf\\missing.json"},
      {".tuf\\..\\..\\etc\\passwd", nullptr, "Имя файла выходит за пределы каталога обновлений"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string reply = GetFile(client, c.name);
    if (c.content) {
      XmlNode answer = LoadXMLRoot(reply);
      EXPECT_EQ(DecodeBase64(GetChildNode(answer, "FILE").Text()), c.content) << reply;
    } else {
      EXPECT_THAT(astest::ErrorMessage(reply), HasSubstr(c.message));
    }
  }
}

// Runs the built ksrelease and appserver from KS_BIN_DIR on a release kept in the sandbox. The
// tests prepare files under Root()/master, sign them with init and then publish, and afterwards
// judge the master by Check() or by a core in this process.
class SignedReleaseCheck : public updater_test::ProgramSandbox {
 protected:
  // The exit code is not examined here, so each caller has to assert it before relying on the
  // signed files.
  updater_test::ProgramResult Ksrelease(const std::vector<std::string>& args) {
    return Run(std::string(KS_BIN_DIR) + "/ksrelease", args);
  }
  updater_test::ProgramResult Check() {
    return Run(std::string(KS_BIN_DIR) + "/appserver", {"--master", Root() + "/master", "--check"});
  }
};

TEST_F(SignedReleaseCheck, NamesEveryFileChangedAfterPublishing) {
  Make("master/VaroRurazadivo.exe", "client");
  Make("master/Sub/Lib.dll", "library");
  const std::string master = Root() + "/master";
  // init has to come before publish, and both are asserted because nothing below means anything
  // without a signed release. The keys lie beside the master, not in it, so the master holds just
  // the two files counted below.
  ASSERT_EQ(Ksrelease({"init", "--master", master, "--keys", Root() + "/keys"}).exitCode, 0);
  ASSERT_EQ(Ksrelease({"publish", "--master", master, "--keys", Root() + "/keys"}).exitCode, 0);

  updater_test::ProgramResult accepted = Check();
  EXPECT_EQ(accepted.exitCode, 0) << accepted.err;
  EXPECT_THAT(accepted.err, HasSubstr("the master is the signed release: 2 file(s)"));
  // The metadata is not among the files no mask covers.
  EXPECT_EQ(accepted.out.find(".tuf"), std::string::npos) << accepted.out;

  // The new text is seven bytes like the old one, so the size gives nothing away and only the
  // digest can show the change.
  Make("master/Sub/Lib.dll", "librarY");
  // This file never went through publish, so the signed list has no entry for it. With the altered
  // library it makes the two differences expected below.
  Make("master/Extra.dll", "new");
  updater_test::ProgramResult refused = Check();
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_THAT(refused.err, HasSubstr("2 file(s) of the master differ from the signed release"));
  EXPECT_THAT(refused.err, HasSubstr("Sub/Lib.dll: изменён после публикации (SHA-256)"));
  EXPECT_THAT(refused.err, HasSubstr("Extra.dll: файла нет в подписанном списке файлов"));

  // The two differences are still there, but with a metadata document gone the check has to name
  // that document as the reason.
  std::filesystem::remove(master + "/.tuf/snapshot.json");
  updater_test::ProgramResult broken = Check();
  EXPECT_EQ(broken.exitCode, 1);
  EXPECT_THAT(broken.err, HasSubstr("snapshot.json: документа нет в источнике обновления"));
}

// The client workflow over appserver's get_file: what the update engines will run.
TEST_F(SignedReleaseCheck, AClientRefreshesThroughGetFile) {
  Make("master/VaroRurazadivo.exe", "client");
  // The content is never requested in this test; its size comes back at the end as the length in
  // the signed targets.
  Make("master/Sub/Lib.dll", std::string(250000, 'x'));
  const std::string master = Root() + "/master";
  ASSERT_EQ(Ksrelease({"init", "--master", master, "--keys", Root() + "/keys"}).exitCode, 0);
  ASSERT_EQ(Ksrelease({"publish", "--master", master, "--keys", Root() + "/keys"}).exitCode, 0);
  ScratchFolder settings;
  AppServerCore core(ParseAppServerOptions(
      {"--master", master, "--resource-description", DescriptionFile(settings, {"*", "*\\*"})}));
  CoreClient client(core);
  client.LoginNobody();

  // Turns each request for a piece of metadata into one get_file task. Offset and size are passed
  // through unchanged, so a document longer than one piece is put together from several replies.
  tuf::ChunkedMetadataFetcher fetcher(
      [&](const std::string& name, uint64_t offset, uint64_t maxSize) {
        const std::string reply = client.Process("<CLIENTUPDATE action=\"get_file\" file_name=\"" +
                                                 name + "\" max_size=\"" + std::to_string(maxSize) +
                                                 "\" offset=\"" + std::to_string(offset) + "\"/>");
        // A TUF client asks for the next root version until there is none, so a refusal must
        // arrive as EMetadataNotFound and not as a parsing error. Every reply with another root
        // element is treated that way.
        if (!reply.starts_with("<CLIENTUPDATE")) throw tuf::EMetadataNotFound(name);
        XmlNode answer = LoadXMLRoot(reply);
        return tuf::MetadataPiece{DecodeBase64(GetChildNode(answer, "FILE").Text()),
                                  answer.GetAttribute("finished") == "true"};
      },
      1000);
  // The first root is read straight from disk: TUF needs a starting root that does not come from
  // the source being verified.
  tuf::TufClient tufClient(Read(master + "/.tuf/1.root.json"), Root() + "/accepted");
  const tuf::TrustedTargets targets = tufClient.Refresh(fetcher);
  // Two means the published files alone; the metadata documents are not targets themselves.
  ASSERT_EQ(targets.Files().size(), 2u);
  // The file was made as "Sub/Lib.dll" and is looked up here with a backslash.
  EXPECT_EQ(targets.Find("Sub\\Lib.dll")->length, 250000u);
  EXPECT_EQ(targets.Find("VaroRurazadivo.exe")->sha256, tuf::Sha256Hex("client"));
}

}  // namespace

// The update line names a signed release by its targets' version, also when the session
// read nothing but the metadata.
TEST_F(SignedReleaseCheck, TheUpdateLineNamesTheTargetsVersion) {
  Make("master/VaroRurazadivo.exe", "client");
  const std::string master = Root() + "/master";
  ASSERT_EQ(Ksrelease({"init", "--master", master, "--keys", Root() + "/keys"}).exitCode, 0);
  // Publishing twice brings the targets to version 2, so the expected "2" cannot come from a first
  // release.
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(Ksrelease({"publish", "--master", master, "--keys", Root() + "/keys"}).exitCode, 0);
  }
  ScratchFolder settings;
  AppServerCore core(ParseAppServerOptions(
      {"--master", master, "--resource-description", DescriptionFile(settings, {"*"})}));
  std::vector<RequestLog::UpdateLine> lines;
  core.SetUpdateSummarySink([&](const RequestLog::UpdateLine& line) { lines.push_back(line); });
  CoreClient client(core);

  const char* const compares[] = {
      "<CLIENTUPDATE action=\"compare_files\"><FILE/><RESOURCE><RESOURCE NAME=\"DATA\"/>"
      "</RESOURCE></CLIENTUPDATE>",
      nullptr,  // the metadata alone: the release is installed already
  };
  // Each pass is a session of its own, from login to logout, and leaves one line in `lines`.
  for (const char* compare : compares) {
    client.LoginNobody();
    EXPECT_THAT(GetFile(client, ".tuf\\timestamp.json"), HasSubstr("<CLIENTUPDATE"));
    if (compare) client.Process(compare);
    // The logout task has to name the session, so its number is read while the session is still
    // open.
    const std::string session = std::to_string(client.Session());
    client.Process("<SESSIONPROVIDER action=\"logout\" SESSION_ID=\"" + session + "\"/>");
  }
  ASSERT_EQ(lines.size(), 2u);
  // The first session was told of one file to change and never fetched it, hence "partial".
  EXPECT_EQ(lines[0].to, "2");
  EXPECT_EQ(lines[0].filesChanged, 1u);
  EXPECT_EQ(lines[0].outcome, "partial");
  EXPECT_EQ(lines[1].to, "2");
  // Without a comparison nothing was found to change, so both ends of the line carry the release's
  // version.
  EXPECT_EQ(lines[1].from, "2");
  EXPECT_EQ(lines[1].outcome, "current");
}
