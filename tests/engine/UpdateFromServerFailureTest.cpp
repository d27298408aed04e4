/*
 * Checks that an update from a server which goes wrong leaves the program folder with its old
 * files. Real appservers serve a master folder over HTTP, and a handler in the scripted transport
 * changes chosen replies on their way to the engine. One suite runs a table of failures during the
 * fetch of a file that takes three chunks. The other plants file names in the comparison reply or
 * refuses a link. After a failure the tests compare names and contents in the program folder,
 * ignoring new files that the engine may leave for a later run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/XmlHelpers.h"
#include "engine/UpdateFromServer.h"
#include "engine/UpdaterTransaction.h"
#include "jobs/NError.h"
#include "platform/Errors.h"
#include "platform/FileFaultHook.h"
#include "tests/engine/ServerEngineTestSupport.h"

namespace {

using Files = std::vector<std::string>;
using etest::ScriptedTransport;

// A change to a get_file reply: takes the reply text, returns the one the
// engine gets.
using ReplyChange = std::function<std::string(const std::string& reply)>;

// Builds a change that parses the reply, lets `edit` work on the root and writes the document out
// again. `edit` is captured by value because the result is stored in the table and runs long after
// this call has returned.
ReplyChange EditRoot(std::function<void(XmlNode& root)> edit) {
  return [edit](const std::string& reply) {
    XmlNode root = LoadXMLRoot(reply);
    edit(root);
    return root.Xml();
  };
}

// The capture copies the pointers, not the characters, so callers must pass text that lives as
// long as the table, such as literals.
ReplyChange SetAttr(const char* name, const char* value) {
  return EditRoot([=](XmlNode& root) { root.SetAttribute(name, value); });
}

ReplyChange RemoveAttr(const char* name) {
  return EditRoot([=](XmlNode& root) { root.RemoveAttribute(name); });
}

// Replaces just the text of the FILE child; attributes such as part_size keep what the server
// wrote. The reply must have that child.
ReplyChange SetChunkText(const char* text) {
  return EditRoot([=](XmlNode& root) { GetChildNode(root, "FILE").SetText(text); });
}

// One way for the fetch of a three-chunk file to go wrong.
struct FailureCase {
  // Also the name of the generated test, so it must be unique and made of characters that
  // GoogleTest accepts there.
  const char* name;
  std::vector<std::string> switches;  // for the main server
  // An empty function leaves the reply as it came.
  ReplyChange middleChunk;            // applied to the reply at offset 100000
  ReplyChange lastChunk;              // applied to the reply at offset 200000
  // Takes precedence over middleChunk: the handler returns before any reply could be edited.
  bool dropMiddleChunk = false;       // the request at 100000 meets a dropped connection
  const char* errorClass = "";        // ClassName() of the error; "" for any
  // Empty text is found in any message, so such a row checks the class alone.
  const char* message = "";           // text the message holds
  bool exactMessage = false;
};

// Lets GoogleTest print a failing parameter by its name instead of as raw bytes.
std::ostream& operator<<(std::ostream& out, const FailureCase& c) { return out << c.name; }

// The rows are filled by position, so a new field of FailureCase belongs at the end or in every
// row. In the first row the middle chunk claims 99999 bytes while it carries 100000. The bad time
// sits on the last chunk, the other edits on the middle one, when the file is neither at its start
// nor complete. The switches of the last two rows make the server itself fail, with no edit of a
// reply.
const FailureCase kFailures[] = {
    {"PartSizeDiffersFromTheChunk",
     {},
     SetAttr("part_size", "99999"),
     nullptr,
     false,
     "EAssertionFailed",
     "Assertion failure (client\\updater\\src\\ClientUpdateUtils, line 594)",
     true},
    {"PartSizeMissing", {}, RemoveAttr("part_size"), nullptr, false, "EConvertError", ""},
    {"PartSizeNotANumber", {}, SetAttr("part_size", "lots"), nullptr, false, "EConvertError", ""},
    {"TimeOfNineteenCharacters",
     {},
     nullptr,
     SetAttr("time", "2024-03-15T10:20:30"),
     false,
     "EConvertError",
     "Can not convert string to TDateTime: 2024-03-15T10:20:30",
     true},
    {"FinishedUnreadable", {}, SetAttr("finished", "maybe"), nullptr, false, "EConvertError", ""},
    {"FinishedMissing", {}, RemoveAttr("finished"), nullptr, false, "EConvertError", ""},
    {"ChunkWithoutFileElement",
     {},
     EditRoot([](XmlNode& root) { root.RemoveChild(GetChildNode(root, "FILE")); }),
     nullptr,
     false,
     "",
     "XML format error: child node with name \"FILE\" not found",
     true},
    {"ChunkNotBase64", {}, SetChunkText("***"), nullptr, false, "EConvertError", ""},
    {"EmptyChunkThatDoesNotFinish",
     {},
     [](const std::string& reply) { return SetAttr("finished", "false")(SetChunkText("")(reply)); },
     nullptr,
     false,
     "ENError",
     "Сервер не передал данные файла: big.bin (смещение 100000)",
     true},
    {"ReplyNotXml",
     {},
     [](const std::string&) { return std::string("not xml"); },
     nullptr,
     false,
     "",
     "Error loading XML"},
    {"ConnectionDroppedInTheMiddleOfAFile",
     {},
     nullptr,
     nullptr,
     true,
     "ENError",
     "Empty reply from server"},
    // The HTTP client sends a request once more when a kept-alive connection
    // closes without an answer, so the server drops several.
    {"ConnectionDroppedAtTheFirstChunk",
     {"--fault-drop", "CLIENTUPDATE.get_file:5"},
     nullptr,
     nullptr,
     false,
     "ENError",
     "Empty reply from server"},
    {"ServerRefusesTheFile",
     {"--fault-error", "CLIENTUPDATE.get_file:Файл заблокирован"},
     nullptr,
     nullptr,
     false,
     "ENError",
     "Файл заблокирован"},
};

// Every file below a folder except new files left for a later run.
Files WithoutNewFiles(Files files) {
  // The order of the remaining names is kept, so the result can be compared directly with an
  // expected list.
  files.erase(std::remove_if(files.begin(), files.end(),
                             [](const std::string& name) { return name.ends_with(".~new"); }),
              files.end());
  return files;
}

class UpdateFromServerFailureTest : public etest::ServerEngineTest,
                                    public ::testing::WithParamInterface<FailureCase> {};

// Each row runs in a fixture of its own, with fresh folders and servers.
TEST_P(UpdateFromServerFailureTest, RollsBackAndReportsTheError) {
  const FailureCase& failure = GetParam();
  Make("master/a.dll", "new a");
  // 250000 bytes arrive in chunks of 100000, asked for at offsets 0, 100000 and 200000; the last
  // one carries 50000.
  Make("master/big.bin", std::string(250000, 'b'));
  Make("prog/a.dll", "old a");
  Make("prog/big.bin", "old big");
  // This file fits the CLIENT masks but is absent from the master folder, so the check at the end
  // also covers a file that the update has no new version of.
  Make("prog/gone.dll", "local only");
  Connect(StartMainServer(failure.switches));

  INServerConnectionPtr dropping;
  // A second server is needed because the main one must go on answering the comparison and the
  // other chunks. Its drop count is high enough to outlast the HTTP client's repeated request.
  if (failure.dropMiddleChunk) {
    // A server that closes every connection without an answer.
    dropping = etest::HttpTransport(StartServer("dropping", {"--fault-drop", "*:1000"}).Url());
  }
  // The engine may call this from several threads at once. The handler only reads the locals it
  // captures, and these are set before the update starts, so it takes no lock.
  FTransport->SetHandler([&](const XmlNode& task, const ScriptedTransport::Forward& forward) {
    if (task.GetAttribute("file_name") != "big.bin") return forward();
    std::string offset = task.GetAttribute("offset").value_or("");
    // The request goes to the dropping server instead of the main one, and the exception from
    // there reaches the engine as a transport failure.
    if (offset == "100000" && dropping) return dropping->ProcessJob(task.Xml(), false);
    std::string reply = forward();
    if (offset == "100000" && failure.middleChunk) return failure.middleChunk(reply);
    if (offset == "200000" && failure.lastChunk) return failure.lastChunk(reply);
    return reply;
  });

  try {
    Engine()->UpdateFiles({"CLIENT"});
    FAIL() << "the update succeeded";
  } catch (const Exception& error) {
    // An empty class name in the row accepts any class derived from Exception.
    if (*failure.errorClass) {
      EXPECT_STREQ(error.ClassName(), failure.errorClass);
    }
    if (failure.exactMessage) {
      EXPECT_EQ(error.Message(), failure.message);
    } else {
      EXPECT_NE(error.Message().find(failure.message), std::string::npos) << error.Message();
    }
  }

  // No set-aside name is in the expected list, so a rollback that left a .~del file behind would
  // fail here.
  EXPECT_EQ(WithoutNewFiles(FilesIn("prog")), (Files{"a.dll", "big.bin", "gone.dll"}));
  EXPECT_EQ(Read("prog/a.dll"), "old a");
  EXPECT_EQ(Read("prog/big.bin"), "old big");
  EXPECT_EQ(Read("prog/gone.dll"), "local only");
  // The transaction has ended by the time the error reaches the caller.
  EXPECT_EQ(TUpdaterTransaction::Instance(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Fetch, UpdateFromServerFailureTest, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------ names

class UpdateFromServerNamesTest : public etest::ServerEngineTest {};

// The names of the top level of a folder, less the servers' request counts: appserver's
// writer thread writes "<name>.stats" when it likes after the first request, so the file may
// turn up between two looks.
Files TopLevel(const std::string& folder) {
  // The directory iterator gives no fixed order, hence the sort before two looks are compared.
  Files names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() == ".stats") continue;
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(UpdateFromServerNamesTest, NamesReachingOutsideTheFolderAreRefusedAndNothingStays) {
  Make("victim.dll", "outside");
  Make("master/a.dll", "new a");
  Make("prog/a.dll", "old a");
  Make("prog/Sub/s.dat", "inside");
  Connect(StartMainServer());

  // The handler reads these two by reference, so the loops below choose the planted entry without
  // setting a new handler. They change only between updates.
  std::string action;
  std::string badName;
  FTransport->SetHandler([&](const XmlNode& task, const ScriptedTransport::Forward& forward) {
    std::string reply = forward();
    if (task.GetAttribute("action") != "compare_files") return reply;
    XmlNode root = LoadXMLRoot(reply);
    // The entry is added to the real answer, so the valid copy of a.dll stays in the same list and
    // must not be applied either.
    XmlNode change = root.AppendChild("FILE");
    change.SetAttribute("action", action);
    change.SetAttribute("NAME", badName);
    change.SetAttribute("CRC", "1");
    return root.Xml();
  });

  // Taken once, before the first update, so a stray file left beside the program folder by any run
  // shows up.
  const Files outsideBefore = TopLevel(FRoot);
  // The names climb with either separator, climb out again after entering a real subfolder, or
  // start at a drive or a network share. "Sub\..\..\victim.dll" goes one level down and two up,
  // which ends beside the program folder, where victim.dll exists.
  const std::string names[] = {
      "..\\victim.dll",
      "Sub\\..\\..\\victim.dll",
      "Sub/../../victim.dll",
      "..",
      "C:\\victim.dll",
      "c:victim.dll",
      "\\\\host\\share\\victim.dll",
      "//host/share/victim.dll",
  };
  for (const char* kind : {"copy", "delete"}) {
    for (const std::string& name : names) {
      SCOPED_TRACE(std::string(kind) + " " + name);
      action = kind;
      badName = name;
      try {
        Engine()->UpdateFiles({"CLIENT"});
        // Unlike FAIL, this does not leave the test, so the remaining names are still tried.
        ADD_FAILURE() << "the name was accepted";
      } catch (const ENError& error) {
        EXPECT_EQ(error.Message(), "Недопустимое имя файла (вне папки программы): " + name);
      }
      // The list grows over all the runs. A request for a planted name would show here; no request
      // at all passes too.
      for (const XmlNode& fetch : FTransport->Tasks("get_file")) {
        EXPECT_EQ(fetch.GetAttribute("file_name"), "a.dll");
      }
      EXPECT_EQ(Read("victim.dll"), "outside");
      EXPECT_EQ(TopLevel(FRoot), outsideBefore);
      EXPECT_EQ(WithoutNewFiles(FilesIn("prog")), (Files{"Sub/s.dat", "a.dll"}));
      EXPECT_EQ(Read("prog/a.dll"), "old a");
      EXPECT_EQ(TUpdaterTransaction::Instance(), nullptr);
    }
  }
  EXPECT_NE(LogText().find("Недопустимое имя файла (вне папки программы): ..\\victim.dll"),
            std::string::npos);
}

TEST_F(UpdateFromServerNamesTest, ARootedLookingNameStaysInsideTheFolder) {
  // "/<outside>/victim.dll" is taken below the program folder, where no such
  // file exists: the file outside is never touched.
  Make("victim.dll", "outside");
  Make("master/a.dll", "new a");
  Connect(StartMainServer());
  FTransport->SetHandler([&](const XmlNode& task, const ScriptedTransport::Forward& forward) {
    std::string reply = forward();
    if (task.GetAttribute("action") != "compare_files") return reply;
    XmlNode root = LoadXMLRoot(reply);
    XmlNode change = root.AppendChild("FILE");
    change.SetAttribute("action", "delete");
    // A full path beginning with a slash, which points at the real file outside if it is taken
    // literally.
    change.SetAttribute("NAME", At("victim.dll"));
    return root.Xml();
  });
  // Deleting a file that does not exist is no error, so the update goes through and copies a.dll.
  Engine()->UpdateFiles({"CLIENT"});
  EXPECT_EQ(Read("victim.dll"), "outside");
  EXPECT_EQ(FilesIn("prog"), (Files{"a.dll"}));
}

TEST_F(UpdateFromServerNamesTest, AFileThatStaysLockedRollsBack) {
  Make("master/a.dll", "new a");
  Make("master/b.dll", "new b");
  Make("prog/a.dll", "old a");
  Make("prog/b.dll", "old b");
  Connect(StartMainServer());
  // b.dll never gets its second name: it cannot be set aside.
  platform::FileFaultHook hook(
      [this](platform::FileOperation operation, const std::string& path, const std::string&) {
        // The path test limits the fault to b.dll; a link for a.dll is let through.
        if (operation == platform::FileOperation::Link && path == At("prog/b.dll")) {
          // Thrown at each try, so the engine runs out of tries. The fixture's engine options make
          // the pauses between them return at once.
          throw EOSError("locked", 32);
        }
      });
  try {
    Engine()->UpdateFiles({"CLIENT"});
    FAIL() << "the update succeeded";
  } catch (const ENError& error) {
    EXPECT_EQ(error.Message(), "Не удалось обновить файл: " + At("prog/b.dll"));
  }
  EXPECT_EQ(Read("prog/a.dll"), "old a");
  EXPECT_EQ(Read("prog/b.dll"), "old b");
  // Neither file keeps a second name, and the old contents are back under the original names.
  EXPECT_EQ(WithoutNewFiles(FilesIn("prog")), (Files{"a.dll", "b.dll"}));
}

}  // namespace
