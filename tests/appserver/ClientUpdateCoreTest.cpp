/*
 * Checks the update service inside the test process, without HTTP or a server program. A typical
 * test fills a scratch master folder, builds an AppServerCore from the same switches the program
 * takes, logs a CoreClient in as nobody and sends it request XML. Where the reply object itself
 * matters, a WireRequest goes straight to core.Handle. Handle also makes the chunks that
 * KeptAnswer may later hand out, so those tests must use one core for both calls and call Handle
 * first. Many steps change files on disk between two requests, which makes their order part of the
 * test.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>

#include "CoreTestSupport.h"
#include "common/DateUtils.h"
#include "common/protocol/Base64.h"
#include "platform/FileChanges.h"
#include "platform/FilePaths.h"

namespace {

using astest::CoreClient;
using astest::ErrorCode;
using astest::RootAttribute;
using test_support::ScratchFolder;

// Uses zlib's crc32 with the start value 0 and writes the result as an unsigned decimal number,
// the form in which the CRC attribute is compared. An empty string gives "0".
std::string Crc(const std::string& bytes) {
  return std::to_string(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// A compare_files request as the client builds it.
std::string CompareRequest(const std::vector<std::tuple<std::string, int64_t, std::string>>& files,
                           const std::vector<std::string>& resources) {
  XmlNode root = NewXMLRoot("CLIENTUPDATE");
  root.SetAttribute("action", "compare_files");
  // The list node and its entries share the tag FILE, and RESOURCE below is nested the same way.
  // Both outer nodes are written even when their list is empty.
  XmlNode list = root.AppendChild("FILE");
  for (const auto& [name, size, crc] : files) {
    XmlNode file = list.AppendChild("FILE");
    file.SetAttribute("NAME", name);
    file.SetAttribute("SIZE", size);
    // The time is the same for every file, so the outcomes in these tests come from name, size and
    // CRC.
    file.SetAttribute("TIME", "2024-05-31T10:00:00.000");
    file.SetAttribute("CRC", crc);
  }
  XmlNode names = root.AppendChild("RESOURCE");
  for (const std::string& name : resources)
    names.AppendChild("RESOURCE").SetAttribute("NAME", name);
  return root.Xml();
}

// Flattens a compare_files reply to one "action name crc" line per change, in reply order, so a
// whole answer can be compared at once. An absent CRC becomes "-", as in "delete gone.bpl -".
std::vector<std::string> Changes(const std::string& reply) {
  std::vector<std::string> changes;
  for (XmlNode file : ChildElements(LoadXMLRoot(reply))) {
    changes.push_back(file.GetAttribute("action").value_or("") + " " +
                      file.GetAttribute("NAME").value_or("") + " " +
                      file.GetAttribute("CRC").value_or("-"));
  }
  return changes;
}

TEST(ResourceDescriptionAnswer, SendsOnlyConfiguredAttributes) {
  // With no switches at all the answer is a bare element: settings that were not given are left
  // out rather than sent empty.
  AppServerCore bare(ParseAppServerOptions({}));
  CoreClient client(bare);
  client.LoginNobody();
  EXPECT_EQ(client.Process("<CLIENTUPDATE action=\"get_resource_description\"/>"),
            "<CLIENTUPDATE/>");

  ScratchFolder folder;
  const std::string description =
      "<RESOURCELIST CAPTION=\"Ресурсы\">\r\n <RESOURCE>\r\n  <RESOURCE NAME=\"A\" REQUIRED=\"1\">"
      "<ITEM><ITEM PATH=\"*.DLL\"/></ITEM></RESOURCE>\r\n </RESOURCE>\r\n</RESOURCELIST>";
  const std::string ini = "[SERVER]\nServerMode=HTTP\n[HTTP]\nURL=http://127.0.0.1:9/\n";
  // --resource-description and --updater-params take the path of a file, while --update-server-ini
  // takes the ini text itself.
  AppServerCore core(ParseAppServerOptions(
      {"--resource-description", folder.Make("res.xml", description), "--update-kind", "2",
       "--share-folder", "\\\\host\\share", "--paths-list", "\"\\\\a\\b\";\\\\c\\d",
       "--update-server-ini", ini, "--updater-params",
       folder.Make("params.xml", "<PARAMS><ini>[HTTP]\nURL=x</ini></PARAMS>")}));
  CoreClient full(core);
  full.LoginNobody();
  XmlNode answer = LoadXMLRoot(full.Process("<CLIENTUPDATE action=\"get_resource_description\"/>"));
  // The description comes back as the text of one attribute, so its quotes, angle brackets, line
  // ends and Cyrillic letters must all survive unchanged.
  EXPECT_EQ(answer.GetAttribute("client_resource_description"), description);
  EXPECT_EQ(answer.GetAttribute("client_update_type_default"), "2");
  EXPECT_EQ(answer.GetAttribute("client_share_folder"), "\\\\host\\share");
  EXPECT_EQ(answer.GetAttribute("client_pathes_list"), "\"\\\\a\\b\";\\\\c\\d");
  EXPECT_EQ(answer.GetAttribute("update_server_ini"), ini);
  // Unlike the other settings, the updater parameters travel as a child element. Its text is again
  // an XML document, hence the second LoadXMLRoot.
  XmlNode params = GetChildNode(answer, "client_updater_params");
  EXPECT_EQ(GetChildNode(LoadXMLRoot(params.Text()), "ini").Text(), "[HTTP]\nURL=x");
}

TEST(CompareFiles, CopiesWhatDiffersAndDeletesWhatTheMasterLacks) {
  ScratchFolder master;
  master.Make("VaroRurazadivo.exe", "client v2");
  master.Make("same.bpl", "same");
  master.Make("size.bpl", "longer content");
  master.Make("crc.bpl", "abcd");
  master.Make("new.ocx", "new");
  // This file lies in the master, and the client reports a different version of it below. No mask
  // covers it, so it must appear neither as a copy nor as a delete.
  master.Make("outside.dat", "not in any mask");
  master.Make("Client.ini", "[x]");
  AppServerCore core(ParseAppServerOptions({"--master", master.Path()}));
  CoreClient client(core);
  client.LoginNobody();
  // Each entry isolates one reason. The exe has the same size, 9, but another CRC; SAME.BPL
  // differs only in letter case and needs nothing; size.bpl has the right CRC but size 4 instead
  // of 14; crc.bpl has the right size but another CRC. The two gone files match a mask but are not
  // in the master.
  std::string reply = client.Process(CompareRequest({{"VARORURAZADIVO.EXE", 9, Crc("client v1")},
                                                     {"SAME.BPL", 4, Crc("same")},
                                                     {"size.bpl", 4, Crc("longer content")},
                                                     {"crc.bpl", 4, Crc("abce")},
                                                     {"gone.bpl", 3, Crc("old")},
                                                     {"outside.dat", 1, "1"},
                                                     {"Sub\\gone.ocx", 1, "1"}},
                                                    {"CLIENT", "UPDATER"}));
  // Copies come first, ordered by name without regard to letter case, and the deletes follow. The
  // exe appears in the master's spelling, not in the upper case the client sent.
  EXPECT_EQ(Changes(reply), (std::vector<std::string>{
                                "copy crc.bpl " + Crc("abcd"),
                                "copy new.ocx " + Crc("new"),
                                "copy size.bpl " + Crc("longer content"),
                                "copy VaroRurazadivo.exe " + Crc("client v2"),
                                "delete gone.bpl -",
                                "delete Sub\\gone.ocx -",
                            }))
      << reply;
  // Client.ini belongs to the INI resource, which was not asked for.
  EXPECT_EQ(reply.find("Client.ini"), std::string::npos);
}

TEST(CompareFiles, CopyChangesCarryTheMasterFilesSize) {
  ScratchFolder master;
  // An empty file must be announced with the size "0". An omitted attribute would show up as "-"
  // in the lines built below.
  master.Make("empty.bpl", "");
  master.Make("exact.bpl", std::string(100000, 'x'));
  master.Make("small.bpl", "small");
  AppServerCore core(ParseAppServerOptions({"--master", master.Path()}));
  CoreClient client(core);
  client.LoginNobody();
  // The one file the client reports is not in the master, so the reply contains a delete as well,
  // and that one carries no size.
  std::string reply = client.Process(CompareRequest({{"gone.bpl", 3, Crc("old")}}, {"CLIENT"}));
  std::vector<std::string> sizes;
  for (XmlNode file : ChildElements(LoadXMLRoot(reply))) {
    sizes.push_back(file.GetAttribute("action").value_or("") + " " +
                    file.GetAttribute("NAME").value_or("") + " " +
                    file.GetAttribute("SIZE").value_or("-"));
  }
  EXPECT_EQ(sizes, (std::vector<std::string>{"copy empty.bpl 0", "copy exact.bpl 100000",
                                             "copy small.bpl 5", "delete gone.bpl -"}))
      << reply;
}

TEST(CompareFiles, UpToDateClientGetsNoChangeAndBadNamesAreRefused) {
  ScratchFolder master;
  master.Make("a.bpl", "a");
  AppServerCore core(ParseAppServerOptions({"--master", master.Path()}));
  CoreClient client(core);
  client.LoginNobody();
  // Both the file name and the resource name are sent in a different letter case than the one
  // configured, and neither produces a change.
  EXPECT_EQ(client.Process(CompareRequest({{"A.BPL", 1, Crc("a")}}, {"client"})),
            "<CLIENTUPDATE/>");
  // One name that climbs out of the folder is enough to refuse the whole request. The entry is not
  // skipped.
  std::string refused = client.Process(CompareRequest({{"..\\a.bpl", 1, "0"}}, {"CLIENT"}));
  EXPECT_EQ(ErrorCode(refused), "5") << refused;

  AppServerCore unconfigured(ParseAppServerOptions({}));
  CoreClient other(unconfigured);
  other.LoginNobody();
  // Without --master there is nothing to compare with, and the answer is error 5 rather than an
  // empty list of changes.
  EXPECT_EQ(ErrorCode(other.Process(CompareRequest({}, {"CLIENT"}))), "5");
}

// A resource description whose one resource "DATA" holds the given masks, in a file of
// `folder`; returns its path.
std::string DescriptionFile(const ScratchFolder& folder, const std::vector<std::string>& masks) {
  std::string items;
  // The masks go into the XML unescaped, so they must not contain quotes, `&` or `<`. The file
  // name is fixed, so a second call for the same folder writes the same file again.
  for (const std::string& mask : masks) items += "<ITEM PATH=\"" + mask + "\"/>";
  return folder.Make("description.xml", "<RESOURCELIST><RESOURCE><RESOURCE NAME=\"DATA\"><ITEM>" +
                                            items + "</ITEM></RESOURCE></RESOURCE></RESOURCELIST>");
}

// The name is inserted unescaped, so it must be valid attribute text. The result carries no
// stamps: pass it through StampedTask before giving it to Handle or KeptAnswer.
std::string GetFileRequest(const std::string& name, int64_t offset, int maxSize = 100000) {
  return "<CLIENTUPDATE action=\"get_file\" file_name=\"" + name + "\" max_size=\"" +
         std::to_string(maxSize) + "\" offset = \"" + std::to_string(offset) + "\"/>";
}

TEST(GetFile, SendsChunksWithSizeEndAndTime) {
  ScratchFolder master;
  std::string content(1000, '\0');
  // The pattern repeats every 251 bytes, which does not line up with the 400 byte parts. The part
  // at offset 400 starts with byte 149 and the one at 800 with byte 47, so a wrong offset is
  // noticed.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i % 251);
  std::string path = master.Make("Data/Blob.bin", content);
  TDateTime time = EncodeDate(2023, 3, 4) + EncodeTime(5, 6, 7, 890);
  // The time is set before the first request, so the expected text with its milliseconds is exact
  // and doesn't depend on when the test runs.
  platform::SetLastWriteTime(path, time);
  ScratchFolder settings;
  AppServerCore core(ParseAppServerOptions({"--master", master.Path(), "--resource-description",
                                            DescriptionFile(settings, {"Data\\*.bin"})}));
  CoreClient client(core);
  client.LoginNobody();
  struct Case {
    int64_t offset;
    int maxSize;
    size_t expected;
    const char* finished;
  };
  // The file has 1000 bytes. Offset 800 leaves only 200 of the 400 asked for and finishes the
  // file. Offset 1000, exactly at the end, is still valid and gives an empty finished part. A
  // limit of 5000 returns everything at once.
  const Case cases[] = {{0, 400, 400, "false"},
                        {400, 400, 400, "false"},
                        {800, 400, 200, "true"},
                        {1000, 400, 0, "true"},
                        {0, 5000, 1000, "true"}};
  for (const Case& c : cases) {
    XmlNode answer =
        LoadXMLRoot(client.Process(GetFileRequest("data\\BLOB.BIN", c.offset, c.maxSize)));
    EXPECT_EQ(answer.GetAttribute("part_size"), std::to_string(c.expected));
    EXPECT_EQ(answer.GetAttribute("finished"), c.finished);
    EXPECT_EQ(answer.GetAttribute("time"), "2023-03-04T05:06:07.890");
    EXPECT_EQ(DecodeBase64(GetChildNode(answer, "FILE").Text()),
              content.substr(c.offset, c.expected));
  }
  // Offset 1001 is the first one past the end, as 1000 is still accepted above. The others are a
  // name that no mask covers, a part size of 0, a path with a drive letter and the name of a
  // folder.
  for (const std::string& bad :
       {GetFileRequest("data\\blob.bin", 1001), GetFileRequest("x.bin", 0),
        GetFileRequest("data\\blob.bin", 0, 0), GetFileRequest("C:\\data\\blob.bin", 0),
        GetFileRequest("data", 0)}) {
    std::string reply = client.Process(bad);
    EXPECT_TRUE(reply.starts_with("error:")) << bad << " -> " << reply;
  }
}

TEST(GetFile, RepeatedChunkIsTheSameAndAChangedFileIsSentAnew) {
  ScratchFolder master;
  std::string path = master.Make("big.bin", std::string(50000, 'a') + std::string(50000, 'b'));
  ScratchFolder settings;
  AppServerCore core(ParseAppServerOptions(
      {"--master", master.Path(), "--resource-description", DescriptionFile(settings, {"*.bin"})}));
  CoreClient client(core);
  client.LoginNobody();
  // The request is stamped once and reused, so both calls to Handle get the same text.
  const std::string request = astest::StampedTask(GetFileRequest("big.bin", 0));
  WireRequest wire = astest::Request("job_process", client.Session(), request);
  WireReply first = core.Handle(wire);
  ASSERT_TRUE(first.Bytes().starts_with("gzipv2"));
  // The second reply shares the first one's bytes instead of a copy of them.
  WireReply second = core.Handle(wire);
  ASSERT_TRUE(first.sharedBody && second.sharedBody);
  // Compares addresses, not contents: two equal buffers would fail here.
  EXPECT_EQ(second.sharedBody.get(), first.sharedBody.get());
  // A client that asks for plain answers shares a plain one, never the packed one.
  WireRequest plain = astest::Request("job_process", client.Session(),
                                      astest::StampedTask(GetFileRequest("big.bin", 0), false));
  WireReply plainFirst = core.Handle(plain);
  WireReply plainSecond = core.Handle(plain);
  ASSERT_TRUE(plainFirst.sharedBody && plainSecond.sharedBody);
  EXPECT_EQ(plainSecond.sharedBody.get(), plainFirst.sharedBody.get());
  EXPECT_TRUE(plainFirst.Bytes().starts_with("<"));
  // Packed and plain replies are kept as separate buffers, but once unpacked they must hold the
  // same document.
  EXPECT_EQ(CoreClient::Unpack(plainFirst), CoreClient::Unpack(first));
  // The new content has the same length, 100000 bytes, so the size alone can't reveal the change.
  // The time is then set to a fixed date in 2020.
  master.Make("big.bin", std::string(100000, 'c'));
  platform::SetLastWriteTime(path, EncodeDate(2020, 1, 1));
  EXPECT_EQ(DecodeBase64(
                GetChildNode(LoadXMLRoot(CoreClient::Unpack(core.Handle(plain))), "FILE").Text()),
            std::string(100000, 'c'));
  // The packed chunk is kept apart from the plain one, so it has to be checked for staleness
  // separately.
  std::string changed = CoreClient::Unpack(core.Handle(wire));
  EXPECT_EQ(DecodeBase64(GetChildNode(LoadXMLRoot(changed), "FILE").Text()),
            std::string(100000, 'c'));
}

// The front sends a kept chunk without a worker: only a chunk made before, only to a request
// that passes every check, counted once like any other.
TEST(GetFile, KeptAnswerServesOnlyAMadeChunkToAValidRequest) {
  ScratchFolder master;
  master.Make("big.bin", std::string(100000, 'k'));
  master.Make("other.txt", "not masked");
  ScratchFolder settings;
  AppServerCore core(ParseAppServerOptions(
      {"--master", master.Path(), "--resource-description", DescriptionFile(settings, {"*.bin"})}));
  CoreClient client(core);
  client.LoginNobody();
  const std::string session = std::to_string(client.Session());
  const std::string request = astest::StampedTask(GetFileRequest("big.bin", 0));
  // KeptAnswer takes the session id as text. The lambda leaves the request body and the session
  // open, the two things varied below.
  auto kept = [&](const std::string& body, const std::string& sessionId) {
    return core.KeptAnswer("job_process", sessionId, body);
  };

  EXPECT_FALSE(kept(request, session)) << "nothing is kept before the first request";
  WireReply made = core.Handle(astest::Request("job_process", client.Session(), request));
  ASSERT_TRUE(made.sharedBody);
  // Read after Handle has made the chunk, so that any increase from here on comes from KeptAnswer
  // alone.
  const int64_t counted = core.Stats().Get("CLIENTUPDATE.get_file");

  std::optional<WireReply> answer = kept(request, session);
  ASSERT_TRUE(answer);
  // The kept answer hands out the very buffer that Handle made. It also carries the task key and
  // the session id, which the next lines check.
  EXPECT_EQ(answer->sharedBody.get(), made.sharedBody.get());
  EXPECT_EQ(answer->keys.TaskKey(), "CLIENTUPDATE.get_file");
  EXPECT_EQ(answer->sessionId, session);
  EXPECT_EQ(core.Stats().Get("CLIENTUPDATE.get_file"), counted + 1);

  std::string badTrust = request;
  // `TRUST_CODE="` is 12 characters long, so position + 12 is the first character of the code, and
  // only that one is replaced.
  badTrust.replace(badTrust.find("TRUST_CODE=\"") + 12, 1, "x");
  for (const auto& [body, sessionId] : std::vector<std::pair<std::string, std::string>>{
           {request, "12345"},                                                   // no such session
           {badTrust, session},                                                  // wrong TRUST_CODE
           {astest::StampedTask(GetFileRequest("big.bin", 0), false), session},  // plain, not made
           {astest::StampedTask(GetFileRequest("other.txt", 0)), session},       // not masked
           {"<CLIENTUPDATE", session}}) {                                        // not XML
    EXPECT_FALSE(kept(body, sessionId)) << body;
  }
  // Five refused lookups have left the counter alone. A request that is turned away here still
  // goes to Handle, and counting it in both places would count it twice.
  EXPECT_EQ(core.Stats().Get("CLIENTUPDATE.get_file"), counted + 1);
  // The task and the session are both valid, so the method name alone is the reason for the
  // refusal.
  EXPECT_FALSE(core.KeptAnswer("job_start", session, request));

  // A server with fault rules answers every request the usual way.
  AppServerCore faulty(ParseAppServerOptions({"--master", master.Path(), "--resource-description",
                                              DescriptionFile(settings, {"*.bin"}), "--fault-drop",
                                              "SESSIONPROVIDER.logout"}));
  CoreClient other(faulty);
  other.LoginNobody();
  // The request goes through Handle first, so the refusal below can't be put down to a chunk that
  // was never made. The one fault rule concerns logout, yet it turns kept answers off for get_file
  // too.
  faulty.Handle(astest::Request("job_process", other.Session(), request));
  EXPECT_FALSE(faulty.KeptAnswer("job_process", std::to_string(other.Session()), request));
}

// A kept chunk belongs to one version of one file: a file rewritten with its size and time put
// back is read again, and a name that now leads out of the master is refused, kept or not.
TEST(GetFile, KeptChunkFollowsTheFileItWasReadFrom) {
  ScratchFolder outside;
  std::string secret = outside.Make("secret.bin", std::string(100000, 's'));
  ScratchFolder master;
  std::string path = master.Make("big.bin", std::string(100000, 'k'));
  const TDateTime time = EncodeDate(2021, 3, 4);
  platform::SetLastWriteTime(path, time);
  // The file outside gets the same size and time as the one in the master, so neither value can
  // tell the two apart once the link is in place.
  platform::SetLastWriteTime(secret, time);
  ScratchFolder settings;
  AppServerCore core(ParseAppServerOptions(
      {"--master", master.Path(), "--resource-description", DescriptionFile(settings, {"*.bin"})}));
  CoreClient client(core);
  client.LoginNobody();
  const std::string session = std::to_string(client.Session());
  const std::string request = astest::StampedTask(GetFileRequest("big.bin", 0), false);
  // Goes through Handle, so each call also leaves a chunk behind for KeptAnswer to find.
  auto served = [&] {
    WireReply reply = core.Handle(astest::Request("job_process", client.Session(), request));
    return CoreClient::Unpack(reply);
  };
  auto bytes = [](const std::string& reply) {
    return DecodeBase64(GetChildNode(LoadXMLRoot(reply), "FILE").Text());
  };
  // This first request makes the chunk, and the KeptAnswer checks below depend on it.
  ASSERT_EQ(bytes(served()), std::string(100000, 'k'));
  ASSERT_TRUE(core.KeptAnswer("job_process", session, request));
  // The name in another letter case means the same file, and its answer.
  EXPECT_TRUE(core.KeptAnswer("job_process", session,
                              astest::StampedTask(GetFileRequest("BIG.Bin", 0), false)));

  master.Make("big.bin", std::string(100000, 'n'));
  platform::SetLastWriteTime(path, time);
  // Asked before `served` runs again: KeptAnswer has to notice the rewritten file by itself,
  // although size and time are as before. After the next Handle there would be a new chunk to
  // find.
  EXPECT_FALSE(core.KeptAnswer("job_process", session, request));
  EXPECT_EQ(bytes(served()), std::string(100000, 'n'));

  // The file has to go first, because create_symlink fails when the path already exists.
  std::filesystem::remove(path);
  std::filesystem::create_symlink(secret, path);
  EXPECT_FALSE(core.KeptAnswer("job_process", session, request));
  EXPECT_EQ(astest::ErrorMessage(client.Process(GetFileRequest("big.bin", 0))),
            "Файл вне каталога обновлений: big.bin");
}

// Every file get_file refuses, with the message naming it; compare_files lists none of them.
TEST(GetFile, ServesOnlyMaskedFilesWhoseRealPathStaysInTheMaster) {
  ScratchFolder outside;
  std::string secret = outside.Make("secret.txt", "secret");
  outside.Make("Lib/stolen.bpl", "stolen");
  ScratchFolder master;
  master.Make("core.bpl", "core");
  master.Make("notes.txt", "not in any mask");
  master.Make("Inner/real.bpl", "inner");
  std::filesystem::create_symlink(secret, master.Path() + "/evil.BPL");
  // This link climbs out with "..", so it reaches the secret file only because both scratch
  // folders lie in the same parent folder. The link above uses an absolute path for the same
  // purpose.
  std::filesystem::create_symlink("../" + platform::ExtractFileName(outside.Path()) + "/secret.txt",
                                  master.Path() + "/relative.bpl");
  // Here the folder is the link and the file in it is ordinary. The name matches the mask
  // `Lib\*.bpl`, so only resolving the whole path shows that it leads outside.
  std::filesystem::create_symlink(outside.Path() + "/Lib", master.Path() + "/Lib");
  std::filesystem::create_symlink("Inner/real.bpl", master.Path() + "/alias.bpl");
  ScratchFolder settings;
  AppServerCore core(ParseAppServerOptions({"--master", master.Path(), "--resource-description",
                                            DescriptionFile(settings, {"*.bpl", "Lib\\*.bpl"})}));
  CoreClient client(core);
  client.LoginNobody();

  struct Case {
    const char* name;
    const char* message;  // empty: served
  };
  const Case cases[] = {
      {"core.bpl", ""},
      {"alias.bpl", ""},  // a link that stays inside
      {"evil.BPL", "Файл вне каталога обновлений: evil.BPL"},
      {"relative.bpl", "Файл вне каталога обновлений: relative.bpl"},
      {"Lib\\stolen.bpl", "Файл вне каталога обновлений: Lib\\stolen.bpl"},
      {"notes.txt", "Файл не входит в описание ресурсов: notes.txt"},
      {"Inner\\real.bpl", "Файл не входит в описание ресурсов: Inner\\real.bpl"},
      {"missing.bpl", "Файл не найден: missing.bpl"},
  };
  for (const Case& c : cases) {
    std::string reply = client.Process(GetFileRequest(c.name, 0));
    // The first character is tested because the message is a C string; comparing pointers would
    // say nothing about its content.
    if (*c.message == '\0') {
      EXPECT_TRUE(reply.starts_with("<CLIENTUPDATE")) << c.name << " -> " << reply;
    } else {
      EXPECT_EQ(ErrorCode(reply), "5") << c.name << " -> " << reply;
      EXPECT_EQ(astest::ErrorMessage(reply), c.message) << c.name;
    }
  }
  // Files that get_file refuses are left out of the list without an error. The alias is listed
  // under its own name with the CRC of the file it points to.
  std::string compared = client.Process(CompareRequest({}, {"DATA"}));
  EXPECT_EQ(Changes(compared), (std::vector<std::string>{"copy alias.bpl " + Crc("inner"),
                                                         "copy core.bpl " + Crc("core")}))
      << compared;
}

// A master that loses its files while the server runs answers compare_files with an error
// document, never with a list that deletes the client's files.
TEST(CompareFiles, RefusesAMasterThatIsGoneOrEmpty) {
  ScratchFolder master;
  std::string file = master.Make("core.bpl", "core");
  // The path is given with a slash at its end, which must not disturb the check of the master or
  // the comparison of names.
  AppServerCore core(ParseAppServerOptions({"--master", master.Path() + "/"}));
  EXPECT_NO_THROW(core.ClientUpdate().VerifyMaster());
  CoreClient client(core);
  client.LoginNobody();
  const std::string request = CompareRequest({{"core.bpl", 4, Crc("core")}}, {"CLIENT", "UPDATER"});
  // A baseline: the client is up to date, so whatever differs in the answers below comes from the
  // changed master.
  EXPECT_EQ(client.Process(request), "<CLIENTUPDATE/>");

  // The folder itself remains and is merely empty. A plain comparison would now tell the client to
  // delete its core.bpl.
  platform::DeleteFile(file);
  std::string emptied = client.Process(request);
  EXPECT_EQ(ErrorCode(emptied), "5") << emptied;
  EXPECT_EQ(astest::ErrorMessage(emptied),
            "Каталог обновлений на сервере пуст: в нём нет ни одного файла клиента.");

  std::filesystem::rename(master.Path(), master.Path() + ".moved");
  std::string gone = client.Process(request);
  // The folder is moved back before the checks, so it is in its place again for the cleanup at the
  // end, whatever they find.
  std::filesystem::rename(master.Path() + ".moved", master.Path());
  EXPECT_EQ(ErrorCode(gone), "5") << gone;
  // Both situations answer with code 5, so only the message distinguishes a folder that can't be
  // reached from one without files.
  EXPECT_EQ(astest::ErrorMessage(gone), "Каталог обновлений на сервере недоступен.");
}

}  // namespace
