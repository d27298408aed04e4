#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/DateUtils.h"
#include "common/XmlHelpers.h"
#include "engine/ClientUpdateClasses.h"
#include "engine/UpdateFromServer.h"
#include "engine/UpdaterTransaction.h"
#include "jobs/NError.h"
#include "jobs/NServerHandlers.h"
#include "platform/FileChanges.h"
#include "platform/FileQueries.h"
#include "tests/engine/ServerEngineTestSupport.h"
#include "ui/Progress.h"

namespace {

using etest::BaseTime;
using etest::PlusMilliseconds;
using Files = std::vector<std::string>;
using Attributes = std::vector<std::pair<std::string, std::string>>;

// ------------------------------------------------------------ request text

TEST(UpdateFromServerTextTest, GetFileRequestIsTheProtocolsExactText) {
  // The blanks around the equals sign after offset belong to the expected text, so output from a
  // general XML writer would not match. The second case lies above 32 bits: cut down to them,
  // 5000000000 would become 705032704.
  EXPECT_EQ(TUpdateFromServer::GetFileRequest("Sub\\a.dll", 0),
            "<CLIENTUPDATE action=\"get_file\" file_name=\"Sub\\a.dll\" max_size=\"100000\" "
            "offset = \"0\"/>");
  // Offsets are 64-bit counts.
  EXPECT_EQ(TUpdateFromServer::GetFileRequest("big.bin", 5000000000LL),
            "<CLIENTUPDATE action=\"get_file\" file_name=\"big.bin\" max_size=\"100000\" "
            "offset = \"5000000000\"/>");
}

TEST(UpdateFromServerTextTest, GetFileRequestEscapesWhatAnAttributeCannotHold) {
  // A name cannot add attributes to the request or break it.
  std::string text = TUpdateFromServer::GetFileRequest("a\" action=\"x&<y>.dll", 7);
  // Quote, ampersand and both angle brackets each become an entity, so the quote inside the name
  // cannot end the attribute early.
  EXPECT_EQ(text,
            "<CLIENTUPDATE action=\"get_file\" file_name=\"a&quot; action=&quot;x&amp;&lt;y&gt;"
            ".dll\" max_size=\"100000\" offset = \"7\"/>");
  // Parsing the text back proves that the escaping loses nothing: the whole odd name returns as
  // file_name, and the action inside it has not displaced the real one.
  XmlNode root = LoadXMLRoot(text);
  EXPECT_EQ(root.GetAttribute("file_name"), "a\" action=\"x&<y>.dll");
  EXPECT_EQ(root.GetAttribute("action"), "get_file");
}

// Both slash and backslash separate components, and the check goes by whole components. That is
// why "Sub\..x" passes while "Sub\.." fails. One leading separator is allowed, but two in either
// spelling or mixed, as in "\/server", are refused, and so is a drive letter even without a
// separator after it.
TEST(UpdateFromServerTextTest, OnlyNamesInsideTheProgramFolderPass) {
  const std::pair<const char*, bool> cases[] = {
      {"a.dll", true},
      {"Sub\\a.dll", true},
      {"\\VURUZURE.DLL", true},  // one leading separator: still relative
      {"Sub/a.dll", true},
      {"a..b.dll", true},  // dots inside a component are fine
      {"Sub\\..x", true},  //
      {"..", false},
      {"..\\evil.dll", false},
      {"Sub\\..\\..\\evil.dll", false},
      {"Sub/../evil.dll", false},
      {"Sub\\..", false},
      {"C:\\evil.dll", false},
      {"c:evil.dll", false},
      {"\\\\server\\share\\evil.dll", false},
      {"//server/share/evil.dll", false},
      {"\\/server/evil.dll", false},
      {"", false},
      {"Sub\\", false},  // names a folder, not a file
  };
  for (const auto& [name, inside] : cases) {
    EXPECT_EQ(TUpdateFromServer::IsNameInsideFolder(name), inside) << name;
  }
  // The explicit length of 8 counts five characters of a.dll, the zero byte and two dots. Without
  // it the string would end at the zero byte and become plain a.dll, which the table above
  // accepts.
  EXPECT_FALSE(TUpdateFromServer::IsNameInsideFolder(std::string("a.dll\0..", 8)));
}

// Only a name that begins with the backslash is redirected, and the result is in upper case
// whatever the input's case. The same library name without the backslash, or inside a subfolder,
// comes back unchanged.
TEST(UpdateFromServerTextTest, TheClientLibraryIsStoredBesideTheRunningCopy) {
  EXPECT_EQ(TUpdateFromServer::LocalFileName("\\VURUZURE.DLL"), "\\_VURUZURE.DLL");
  EXPECT_EQ(TUpdateFromServer::LocalFileName("\\vuruzure.dll"), "\\_VURUZURE.DLL");
  EXPECT_EQ(TUpdateFromServer::LocalFileName("vuruzure.dll"), "vuruzure.dll");
  EXPECT_EQ(TUpdateFromServer::LocalFileName("Sub\\vuruzure.dll"), "Sub\\vuruzure.dll");
}

// ------------------------------------------------------------ against the server

// Content of `size` bytes that differs from position to position.
std::string Pattern(size_t size, int seed = 1) {
  std::string bytes(size, '\0');
  // The product alone repeats every 256 bytes; the shifted term changes every 512 and breaks that
  // up. With seed 1, byte 0 is 7 and byte 100000 is 170 (224 + 7 + 195, modulo 256), so a chunk
  // stored at the wrong offset shows up when contents are compared.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 9)));
  return bytes;
}

class UpdateFromServerTest : public etest::ServerEngineTest {
 protected:
  // The status lines the progress window was given, after the one it opens
  // with.
  std::vector<std::string> Statuses() const {
    std::vector<std::string> statuses;
    for (const auto& event : FToolkit->Events(ScriptedEvent::Kind::StatusText)) {
      statuses.push_back(event.text);
    }
    // Erasing begin() of an empty vector is undefined, hence the guard. A run that set no status
    // gives an empty list.
    if (!statuses.empty()) statuses.erase(statuses.begin());
    return statuses;
  }
};

TEST_F(UpdateFromServerTest, FillFileListFailsForAMissingProgramFolder) {
  // Built outside the try block, so the constructor has to accept the missing folder; the error is
  // expected only from FillFileList.
  TUpdateFromServer engine(At("missing"), etest::kServerDescription);
  XmlNode list = NewXMLRoot("FILE");
  try {
    engine.FillFileList({"*.DLL"}, list);
    // FAIL returns from the test instead of throwing, so the handler below cannot swallow it.
    FAIL() << "no error";
  } catch (const ENError& error) {
    EXPECT_EQ(error.Message(), "Указанный путь: " + At("missing") + "/ не доступен. ");
    EXPECT_EQ(error.Code(), -1);
  }
  // The error must reach the log as well as the caller, there with its class name in front.
  EXPECT_NE(LogText().find("ENError: Указанный путь: " + At("missing")), std::string::npos);
}

TEST_F(UpdateFromServerTest, CompareRequestCarriesTheInventoryAndTheResources) {
  Make("prog/a.dll", "a");  // CRC-32 0xE8B7BE43: above the signed range
  Make("prog/b.bin", "");
  Make("prog/Sub/x.dat", "xyz", EncodeDate(2024, 3, 15));
  Make("prog/conn.ini", "[SERVER]");
  Make("prog/other.txt", "not selected");
  Make("master/a.dll", "a");
  Connect(StartMainServer());

  XmlNode reply = Engine()->CompareFiles({"CLIENT", "INI"});
  EXPECT_EQ(reply.Name(), "CLIENTUPDATE");

  auto tasks = FTransport->Tasks("compare_files");
  ASSERT_EQ(tasks.size(), 1u);
  XmlNode request = tasks[0];
  // Attributes keep their order, and action has to come first in the request.
  EXPECT_EQ(request.Attributes().front(),
            (std::pair<std::string, std::string>{"action", "compare_files"}));
  std::vector<XmlNode> lists;
  for (XmlNode child : ChildElements(request)) lists.push_back(child);
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_EQ(lists[0].Name(), "FILE");
  EXPECT_EQ(lists[1].Name(), "RESOURCE");

  // Whole attribute lists are collected, so an extra attribute, a missing one or a changed order
  // fails the comparison as much as a wrong value does.
  std::vector<Attributes> files;
  for (XmlNode file : ChildElements(lists[0])) {
    EXPECT_EQ(file.Name(), "FILE");
    files.push_back(file.Attributes());
  }
  // CRCs are written as unsigned decimals: 0xE8B7BE43 is 3904355907, where a signed reading would
  // give -390611389. A time of exactly midnight is written as the date alone. Files of the folder
  // itself come before those of its subfolder, whose names use a backslash, and other.txt appears
  // nowhere.
  EXPECT_EQ(
      files,
      (std::vector<Attributes>{
          {{"NAME", "a.dll"},
           {"SIZE", "1"},
           {"TIME", "2024-03-15T10:20:30.000"},
           {"CRC", "3904355907"}},
          {{"NAME", "b.bin"}, {"SIZE", "0"}, {"TIME", "2024-03-15T10:20:30.000"}, {"CRC", "0"}},
          {{"NAME", "conn.ini"},
           {"SIZE", "8"},
           {"TIME", "2024-03-15T10:20:30.000"},
           {"CRC", std::to_string(FileCRC32(At("prog/conn.ini")))}},
          {{"NAME", "Sub\\x.dat"},
           {"SIZE", "3"},
           {"TIME", "2024-03-15"},
           {"CRC", std::to_string(FileCRC32(At("prog/Sub/x.dat")))}},
      }));

  std::vector<Attributes> resources;
  for (XmlNode resource : ChildElements(lists[1])) {
    EXPECT_EQ(resource.Name(), "RESOURCE");
    resources.push_back(resource.Attributes());
  }
  EXPECT_EQ(resources, (std::vector<Attributes>{{{"NAME", "CLIENT"}}, {{"NAME", "INI"}}}));
}

// New and set-aside files a rolled-back run left are the updater's own: the
// server never hears of them, so its list never names them (a list that
// does is refused) and the update runs.
TEST_F(UpdateFromServerTest, TheUpdatersOwnFilesAreLeftOutOfTheInventory) {
  for (const char* name : {"master/Sub/x.dat", "prog/Sub/x.dat"}) Make(name, "x");
  Make("prog/Sub/y.dat.~new", "left by a rolled-back run");
  Make("prog/Sub/y.dat.~del", "left by a killed run");
  Connect(StartMainServer());

  EXPECT_NO_THROW(Engine()->UpdateFiles({"CLIENT"}));

  auto tasks = FTransport->Tasks("compare_files");
  ASSERT_EQ(tasks.size(), 1u);
  std::vector<std::string> listed;
  for (XmlNode list : ChildElements(tasks[0])) {
    if (list.Name() != "FILE") continue;
    for (XmlNode file : ChildElements(list)) listed.push_back(file.GetAttribute("NAME").value());
  }
  EXPECT_EQ(listed, (Files{"Sub\\x.dat"}));
  EXPECT_EQ(FilesIn("prog"), (Files{"Sub/x.dat", "Sub/y.dat.~del", "Sub/y.dat.~new"}));
}

TEST_F(UpdateFromServerTest, AReplyWithoutFilesChangesNothingAndShowsNoWindow) {
  for (const char* name : {"master/a.dll", "prog/a.dll"}) Make(name, "same");
  for (const char* name : {"master/Sub/x.dat", "prog/Sub/x.dat"}) Make(name, "x");
  Connect(StartMainServer());
  // Progress is switched on so that the missing window further down is due to the empty reply and
  // not to the setting.
  SetShowProgress(true);
  // One engine serves both calls and is kept, because its ProgForm is examined after the update.
  auto engine = Engine();

  EXPECT_FALSE(engine->NeedUpdate());
  engine->UpdateFiles({"CLIENT"});

  EXPECT_NE(LogText().find("Synchronize...\r\n"), std::string::npos);
  EXPECT_NE(LogText().find("Changed files: 0\r\n"), std::string::npos);
  EXPECT_TRUE(FToolkit->Events(ScriptedEvent::Kind::WindowCreated).empty());
  EXPECT_EQ(engine->ProgForm(), nullptr);
  EXPECT_EQ(TUpdaterTransaction::Instance(), nullptr);
  EXPECT_TRUE(FTransport->Tasks("get_file").empty());
  EXPECT_EQ(FilesIn("prog"), (Files{"Sub/x.dat", "a.dll"}));
  EXPECT_EQ(Read("prog/a.dll"), "same");
}

// A user who may only read the program folder: a run with nothing to change
// succeeds without trying a single change there.
TEST_F(UpdateFromServerTest, ANoChangeRunWritesNothingInTheProgramFolder) {
  for (const char* name : {"master/a.dll", "prog/a.dll"}) Make(name, "same");
  Connect(StartMainServer());
  etest::FolderChangeRecorder readOnly(At("prog"), true);

  EXPECT_NO_THROW(Engine()->UpdateFiles({"CLIENT"}));

  EXPECT_EQ(readOnly.Changes(), Files{});
  EXPECT_EQ(FilesIn("prog"), (Files{"a.dll"}));
}

TEST_F(UpdateFromServerTest, NeedUpdateAsksAndChangesNothing) {
  Make("master/a.dll", "new");
  Make("prog/a.dll", "old");
  Make("prog/gone.dll", "local only");
  Connect(StartMainServer());
  SetShowProgress(true);
  // One copy and one deletion are pending here, so the checks that follow would notice if either
  // were carried out.
  EXPECT_TRUE(Engine()->NeedUpdate());
  EXPECT_EQ(Read("prog/a.dll"), "old");
  EXPECT_EQ(FilesIn("prog"), (Files{"a.dll", "gone.dll"}));
  EXPECT_TRUE(FTransport->Tasks("get_file").empty());
  EXPECT_TRUE(FToolkit->Events(ScriptedEvent::Kind::WindowCreated).empty());
  // NeedUpdate compares the required resources only.
  auto request = FTransport->Tasks("compare_files").at(0);
  XmlNode resources = GetChildNode(request, "RESOURCE");
  std::vector<std::string> names;
  for (XmlNode resource : ChildElements(resources)) names.push_back(*resource.GetAttribute("NAME"));
  EXPECT_EQ(names, (std::vector<std::string>{"CLIENT"}));
}

TEST_F(UpdateFromServerTest, CopiesAndDeletesAsTheServerSays) {
  Make("master/a.dll", "new a");
  Make("master/Sub/n.dat", "new sub file");
  Make("prog/a.dll", "old a");
  Make("prog/gone.dll", "local only");
  Make("prog/keep.txt", "not selected");
  Connect(StartMainServer());
  SetShowProgress(true);

  Engine()->UpdateFiles({"CLIENT"});

  // keep.txt survives although the server has no such file: a file outside the selection is not
  // offered for comparison and so is not deleted as gone.dll is.
  EXPECT_EQ(FilesIn("prog"), (Files{"Sub/n.dat", "a.dll", "keep.txt"}));
  EXPECT_EQ(Read("prog/a.dll"), "new a");
  EXPECT_EQ(Read("prog/Sub/n.dat"), "new sub file");
  EXPECT_EQ(TUpdaterTransaction::Instance(), nullptr);
  EXPECT_NE(LogText().find("Changed files: 3\r\n"), std::string::npos);
  EXPECT_NE(LogText().find("Копируется файл: " + At("prog") + "/a.dll"), std::string::npos);

  auto captions = FToolkit->Events(ScriptedEvent::Kind::Caption);
  ASSERT_FALSE(captions.empty());
  EXPECT_EQ(captions.back().text, "Обновление файлов программы");
  // Copies are reported before the deletion. The window shows the name relative to the program
  // folder, with a backslash, while the log line checked above holds the full path.
  EXPECT_EQ(Statuses(),
            (std::vector<std::string>{"Процесс обновления..", "Копируется файл: a.dll",
                                      "Копируется файл: Sub\\n.dat", "Удаляется файл: gone.dll"}));
  auto maxima = FToolkit->Events(ScriptedEvent::Kind::Max);
  ASSERT_FALSE(maxima.empty());
  // The bar counts changes, not bytes or chunks: two copies and one deletion make 3, and the last
  // position equals that maximum.
  EXPECT_EQ(maxima.back().value, 3);
  auto positions = FToolkit->Events(ScriptedEvent::Kind::Position);
  ASSERT_FALSE(positions.empty());
  EXPECT_EQ(positions.back().value, 3);
  EXPECT_EQ(FToolkit->Events(ScriptedEvent::Kind::WindowDestroyed).size(), 1u);
}

TEST_F(UpdateFromServerTest, ALargeFileArrivesInFullChunksWithTheServersTimeToTwoSeconds) {
  const std::string content = Pattern(250000);
  Make("master/big.bin", content, PlusMilliseconds(BaseTime(), 1500));  // 10:20:31.500
  Make("prog/big.bin", "old");
  Connect(StartMainServer());

  Engine()->UpdateFiles({"CLIENT"});

  // 250000 bytes take two full chunks and one of 50000. The third reply ends the file, so nothing
  // is requested at 250000.
  EXPECT_EQ(Offsets("big.bin"), (std::vector<int64_t>{0, 100000, 200000}));
  for (const XmlNode& task : FTransport->Tasks("get_file")) {
    // The last request still asks for the full chunk size, although only half of it is left.
    EXPECT_EQ(task.GetAttribute("max_size"), "100000");
  }
  EXPECT_EQ(Read("prog/big.bin"), content);
  // Seconds are rounded down to an even number, so 10:20:31.500 is stored as 10:20:30.
  EXPECT_EQ(platform::GetLastWriteTime(At("prog/big.bin")), BaseTime());  // 10:20:30.000
  EXPECT_EQ(FilesIn("prog"), (Files{"big.bin"}));
}

TEST_F(UpdateFromServerTest, TheServersTimeIsStoredToTwoSecondsWithinItsRange) {
  Make("master/a.dll", "new a");
  Connect(StartMainServer());
  const TDateTime day = EncodeDate(2024, 3, 15);
  // Rounding goes down: 33.5 seconds become 32, and 31.999 become 30. The +03:00 suffix shifts
  // nothing. One second into 1980 rounds to the start of that day and is kept, whereas one second
  // before 1980, and the first day of 2108, are not stored at all.
  const struct {
    const char* time;                 // as the last reply gives it; nullptr: no attribute
    std::optional<TDateTime> stored;  // nothing: the time of writing stays
  } cases[] = {
      {"2024-03-15T10:20:33.5", day + EncodeTime(10, 20, 32, 0)},
      {"2024-03-15T10:20:31.999+03:00", day + EncodeTime(10, 20, 30, 0)},
      {"2024-03-15", day},
      {"1980-01-01T00:00:01.000", EncodeDate(1980, 1, 1)},
      {"1979-12-31T23:59:59.000", std::nullopt},
      {"2108-01-01", std::nullopt},
      {"", std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.time ? c.time : "(none)");
    // With the copy from the previous case removed, the server has to report a.dll again, so every
    // case really fetches the file and meets its own time value.
    if (Exists("prog/a.dll")) platform::DeleteFile(At("prog/a.dll"));
    FTransport->SetHandler(
        [&c](const XmlNode& task, const etest::ScriptedTransport::Forward& forward) {
          std::string reply = forward();
          if (task.GetAttribute("action") != "get_file") return reply;
          XmlNode root = LoadXMLRoot(reply);
          if (c.time) {
            root.SetAttribute("time", c.time);
          } else {
            // A missing attribute and an empty one are separate cases; both must leave the file's
            // time alone.
            root.RemoveAttribute("time");
          }
          return root.Xml();
        });
    Engine()->UpdateFiles({"CLIENT"});
    EXPECT_EQ(Read("prog/a.dll"), "new a");
    if (c.stored) {
      EXPECT_EQ(platform::GetLastWriteTime(At("prog/a.dll")), *c.stored);
    } else {
      // The moment of writing cannot be predicted, so only a lower bound is checked. It is enough
      // to tell a fresh time from the 1979 value or a zero date.
      EXPECT_GT(platform::GetLastWriteTime(At("prog/a.dll")), EncodeDate(2020, 1, 1));
    }
  }
}

TEST_F(UpdateFromServerTest, AnEmptyFileIsFetchedWithOneRequest) {
  Make("master/empty.bin", "");
  Connect(StartMainServer());
  Engine()->UpdateFiles({"CLIENT"});
  // The request at offset 0 is made even though there is no content, and its reply already ends
  // the file.
  EXPECT_EQ(Offsets("empty.bin"), (std::vector<int64_t>{0}));
  EXPECT_EQ(FilesIn("prog"), (Files{"empty.bin"}));
  EXPECT_EQ(platform::FileSize(At("prog/empty.bin")), 0);
}

TEST_F(UpdateFromServerTest, AnEmptyLastChunkAddsNothing) {
  const std::string content = Pattern(200000, 3);
  Make("master/two.bin", content);
  Connect(StartMainServer());
  // The server ends the file one request later, with an empty chunk.
  FTransport->SetHandler([](const XmlNode& task, const etest::ScriptedTransport::Forward& forward) {
    std::string reply = forward();
    // The second of two full chunks loses its end mark, so the engine has to ask once more at
    // 200000, which is exactly the file size. That reply passes through unchanged, brings no bytes
    // and ends the file.
    if (task.GetAttribute("offset") == "100000") {
      return etest::WithRootAttribute(reply, "finished", "false");
    }
    return reply;
  });
  Engine()->UpdateFiles({"CLIENT"});
  EXPECT_EQ(Offsets("two.bin"), (std::vector<int64_t>{0, 100000, 200000}));
  EXPECT_EQ(Read("prog/two.bin"), content);
}

TEST_F(UpdateFromServerTest, FinishedIsReadAsBooleanTextOrNumber) {
  const std::string content = Pattern(250000, 5);
  Make("master/big.bin", content);
  Connect(StartMainServer());
  // Each pair holds the text for "more to come" and the text for "finished". Letter case does not
  // matter, and a number counts as true when it is not zero, so -1 and 2 both end the file while
  // 0.0 does not.
  const std::vector<std::pair<std::string, std::string>> forms = {
      {"0", "1"}, {"FALSE", "True"}, {"false", "-1"}, {"0.0", "2"}};
  for (const auto& [no, yes] : forms) {
    SCOPED_TRACE(no + "/" + yes);
    if (Exists("prog/big.bin")) platform::DeleteFile(At("prog/big.bin"));
    // The two texts are copied into the handler, which stays installed after this pass of the loop
    // has ended and its variables are gone.
    FTransport->SetHandler([no = no, yes = yes](const XmlNode& task,
                                                const etest::ScriptedTransport::Forward& forward) {
      std::string reply = forward();
      if (task.GetAttribute("action") != "get_file") return reply;
      // The server's own flag decides which text is sent, so the three chunks carry no, no, yes. A
      // "no" taken for true would cut the file off at 100000 bytes.
      bool finished = LoadXMLRoot(reply).GetAttribute("finished") == "true";
      return etest::WithRootAttribute(reply, "finished", finished ? yes : no);
    });
    Engine()->UpdateFiles({"CLIENT"});
    EXPECT_EQ(Read("prog/big.bin"), content);
  }
}

TEST_F(UpdateFromServerTest, ALeftoverNewFileWithTheServersCrcIsNotFetchedAgain) {
  const std::string content = Pattern(250000, 7);
  Make("master/big.bin", content, BaseTime());
  Make("prog/big.bin", "old");
  // The leftover has the server's content but a much older time, which shows that the CRC and not
  // the time decides whether it can be used.
  Make("prog/big.bin.~new", content, EncodeDate(2020, 1, 1));
  AppServerProcess& server = StartMainServer();
  Connect(server);

  Engine()->UpdateFiles({"CLIENT"});

  EXPECT_EQ(server.Count("CLIENTUPDATE.compare_files"), 1);
  EXPECT_EQ(server.Count("CLIENTUPDATE.get_file"), 0);
  EXPECT_EQ(Read("prog/big.bin"), content);
  // The leftover has become the real file, so no .~new remains beside it.
  EXPECT_EQ(FilesIn("prog"), (Files{"big.bin"}));
}

TEST_F(UpdateFromServerTest, ALeftoverNewFileIsFetchedAgainWhenTheCrcDiffersOrIsZero) {
  Make("master/a.dll", "server a");
  Make("master/empty.bin", "");  // CRC-32 0: always fetched
  Make("prog/a.dll.~new", "stale a");
  Make("prog/empty.bin.~new", "stale");
  AppServerProcess& server = StartMainServer();
  Connect(server);

  Engine()->UpdateFiles({"CLIENT"});

  EXPECT_EQ(server.Count("CLIENTUPDATE.get_file"), 2);
  EXPECT_EQ(Read("prog/a.dll"), "server a");
  // The fetched content replaces the leftover instead of being added to it: five stale bytes were
  // there and none remain.
  EXPECT_EQ(platform::FileSize(At("prog/empty.bin")), 0);
  EXPECT_EQ(FilesIn("prog"), (Files{"a.dll", "empty.bin"}));
}

TEST_F(UpdateFromServerTest, TheClientLibraryIsStoredUnderItsNewName) {
  Make("master/vuruzure.dll", "new library");
  Make("prog/vuruzure.dll", "running library");
  Connect(StartMainServer());
  // The server names the library with a leading backslash, in lower case.
  FTransport->SetHandler([](const XmlNode& task, const etest::ScriptedTransport::Forward& forward) {
    std::string reply = forward();
    if (task.GetAttribute("action") != "compare_files") return reply;
    XmlNode root = LoadXMLRoot(reply);
    for (XmlNode file : ChildElements(root)) {
      // Only the name in the compare reply is altered; the server itself still holds the file as
      // vuruzure.dll.
      if (file.GetAttribute("NAME") == "vuruzure.dll") file.SetAttribute("NAME", "\\vuruzure.dll");
    }
    return root.Xml();
  });

  Engine()->UpdateFiles({"CLIENT"});

  auto fetches = FTransport->Tasks("get_file");
  ASSERT_EQ(fetches.size(), 1u);
  // The request repeats the name just as the compare reply spelled it. The renaming applies to the
  // local file only.
  EXPECT_EQ(fetches[0].GetAttribute("file_name"), "\\vuruzure.dll");
  EXPECT_EQ(FilesIn("prog"), (Files{"_VURUZURE.DLL", "vuruzure.dll"}));
  EXPECT_EQ(Read("prog/_VURUZURE.DLL"), "new library");
  EXPECT_EQ(Read("prog/vuruzure.dll"), "running library");
}

TEST_F(UpdateFromServerTest, AnUnknownActionOnlyAdvancesTheBarAndRepeatsTheStatus) {
  Make("master/a.dll", "new a");
  Make("master/b.dll", "new b");
  Make("prog/x.dll", "kept");
  Connect(StartMainServer());
  // After the first change: an "update", one without action and one nested
  // deeper; each counts as a change and does nothing.
  FTransport->SetHandler([](const XmlNode& task, const etest::ScriptedTransport::Forward& forward) {
    std::string reply = forward();
    if (task.GetAttribute("action") != "compare_files") return reply;
    // This replaces the server's whole list, and its entries carry neither size nor CRC, so the
    // copies have to work without them.
    XmlNode root = LoadXMLRoot(
        "<CLIENTUPDATE><FILE action=\"copy\" NAME=\"a.dll\"/>"
        "<FILE action=\"update\" NAME=\"x.dll\"/><FILE NAME=\"x.dll\"/>"
        "<GROUP><FILE action=\"COPY\" NAME=\"x.dll\"/></GROUP>"
        "<FILE action=\"copy\" NAME=\"b.dll\"/></CLIENTUPDATE>");
    return root.Xml();
  });
  SetShowProgress(true);
  auto engine = Engine();
  // The handler answers this comparison with the same list, then answers again for UpdateFiles.
  EXPECT_TRUE(engine->NeedUpdate());
  engine->UpdateFiles({"CLIENT"});

  EXPECT_EQ(FilesIn("prog"), (Files{"a.dll", "b.dll", "x.dll"}));
  EXPECT_EQ(Read("prog/x.dll"), "kept");
  EXPECT_NE(LogText().find("Changed files: 5\r\n"), std::string::npos);
  // a.dll appears four times, once for its own copy and once for each of the three entries that do
  // nothing, because the last status text is set again until b.dll brings a new one.
  EXPECT_EQ(Statuses(),
            (std::vector<std::string>{"Процесс обновления..", "Копируется файл: a.dll",
                                      "Копируется файл: a.dll", "Копируется файл: a.dll",
                                      "Копируется файл: a.dll", "Копируется файл: b.dll"}));
  auto positions = FToolkit->Events(ScriptedEvent::Kind::Position);
  ASSERT_FALSE(positions.empty());
  EXPECT_EQ(positions.back().value, 5);
  EXPECT_EQ(FToolkit->Events(ScriptedEvent::Kind::Max).back().value, 5);
}

TEST_F(UpdateFromServerTest, AnUnknownActionFirstLeavesTheStatusEmpty) {
  Make("master/a.dll", "new a");
  Connect(StartMainServer());
  FTransport->SetHandler([](const XmlNode& task, const etest::ScriptedTransport::Forward& forward) {
    if (task.GetAttribute("action") != "compare_files") return forward();
    return std::string("<CLIENTUPDATE><FILE action=\"update\" NAME=\"a.dll\"/></CLIENTUPDATE>");
  });
  SetShowProgress(true);
  Engine()->UpdateFiles({"CLIENT"});
  // No earlier status exists to repeat, so the window is given an empty text; the step is not left
  // out.
  EXPECT_EQ(Statuses(), (std::vector<std::string>{"Процесс обновления..", ""}));
  EXPECT_TRUE(FilesIn("prog").empty());
}

TEST_F(UpdateFromServerTest, TheReplysWarningsAreShownAndTheChangesStillRead) {
  Make("master/a.dll", "new a");
  Connect(StartMainServer({"--warning", "CLIENTUPDATE.compare_files:Сервер будет перезапущен"}));
  std::vector<std::string> warnings;
  ServerErrorPrompts prompts;
  prompts.ShowWarning = [&warnings](const std::string& text) { warnings.push_back(text); };
  // The prompts outlive this test, and the callback refers to the local warnings list. The earlier
  // prompts therefore have to return on both ways out, after an exception as well as after
  // success; otherwise a later warning would write to a list that is gone.
  ServerErrorPrompts previous = SetServerErrorPrompts(prompts);
  try {
    Engine()->UpdateFiles({"CLIENT"});
  } catch (...) {
    SetServerErrorPrompts(previous);
    throw;
  }
  SetServerErrorPrompts(previous);
  // The warning arrives once, with a line break added to the text given to the server.
  EXPECT_EQ(warnings, (std::vector<std::string>{"Сервер будет перезапущен\r\n"}));
  EXPECT_EQ(Read("prog/a.dll"), "new a");
}

}  // namespace
