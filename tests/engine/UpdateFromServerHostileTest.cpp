// The server engine against a server that answers as an attacker or a broken
// network would, and against links planted in the program folder. After each
// refusal the program folder is as before and nothing outside it changed.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/Compression.h"
#include "common/XmlHelpers.h"
#include "engine/UpdateFromServer.h"
#include "engine/UpdaterTransaction.h"
#include "jobs/NError.h"
#include "platform/Errors.h"
#include "platform/FileQueries.h"
#include "platform/InterruptSignal.h"
#include "server/HTTPLib_Indy.h"
#include "server/NServerConn.Http.h"
#include "tests/engine/ServerEngineTestSupport.h"

namespace {

using Files = std::vector<std::string>;
using etest::ScriptedTransport;

// A server on 127.0.0.1 that reads each request's head and then answers with
// a fixed byte string and closes, or sends it and then nothing more until it
// is stopped (a stalled connection). One connection at a time; its own thread.
class RawServer {
 public:
  explicit RawServer(std::string answer, bool stallAfterwards = false)
      : FAnswer(std::move(answer)), FStall(stallAfterwards) {
    FListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(FListen, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(listen(FListen, 8), 0);
    socklen_t length = sizeof address;
    getsockname(FListen, reinterpret_cast<sockaddr*>(&address), &length);
    FPort = ntohs(address.sin_port);
    FThread = std::thread([this] { Serve(); });
  }
  ~RawServer() {
    {
      std::lock_guard lock(FLock);
      FStopping = true;
    }
    FWake.notify_all();
    shutdown(FListen, SHUT_RDWR);
    close(FListen);
    FThread.join();
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(FPort) + "/"; }

 private:
  void Serve() {
    for (;;) {
      int connection = accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) return;
      std::string head;
      char buffer[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        ssize_t got = recv(connection, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        head.append(buffer, static_cast<size_t>(got));
      }
      size_t sent = 0;
      while (sent < FAnswer.size()) {
        ssize_t n = send(connection, FAnswer.data() + sent, FAnswer.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      if (FStall) {
        std::unique_lock lock(FLock);
        FWake.wait(lock, [this] { return FStopping; });
      }
      close(connection);
      std::lock_guard lock(FLock);
      if (FStopping) return;
    }
  }

  std::string FAnswer;
  bool FStall;
  int FListen = -1;
  int FPort = 0;
  std::thread FThread;
  std::mutex FLock;
  std::condition_variable FWake;
  bool FStopping = false;
};

std::string HttpAnswer(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// A gzipv2 body that unpacks to `size` zero bytes, its size field set to `announced`.
std::string GZipBomb(size_t size, uint32_t announced) {
  std::string member = GZipCompress(std::string(size, '\0'), kCompressedMarker, 9);
  for (int i = 0; i < 4; ++i) {
    member[member.size() - 4 + i] = static_cast<char>((announced >> (8 * i)) & 0xFF);
  }
  return member;
}

// The text with `element` put in as the last child of the root.
std::string WithRawChange(const std::string& reply, const std::string& element) {
  size_t close = reply.rfind("</");
  if (close == std::string::npos) {
    // A root without children: "<X .../>".
    size_t end = reply.rfind("/>");
    std::string open = reply.substr(0, end) + ">";
    std::string name = LoadXMLRoot(reply).Name();
    return open + element + "</" + name + ">";
  }
  return reply.substr(0, close) + element + reply.substr(close);
}

// Sets an attribute of the change for `name` in a compare_files reply.
std::string WithChangeAttribute(const std::string& reply, const std::string& name,
                                const std::string& attribute, const std::string& value) {
  XmlNode root = LoadXMLRoot(reply);
  for (XmlNode change : FindDescendantElements(root, "FILE")) {
    if (change.GetAttribute("NAME") == name) change.SetAttribute(attribute, value);
  }
  return root.Xml();
}

// One hostile answer.
struct HostileCase {
  const char* name;
  // Changes the compare_files reply text; null keeps it.
  std::function<std::string(const std::string&)> compare;
  // Replaces the answer to a get_file request (the task, the real answer);
  // null keeps it.
  std::function<std::string(const XmlNode&, const ScriptedTransport::Forward&)> getFile;
  // Text the error message holds.
  std::string message;
  int64_t maxFileSize = TUpdateFromServer::kDefaultMaxFileSize;
};

Files WithoutNewFiles(Files files) {
  std::erase_if(files, [](const std::string& name) { return name.ends_with(".~new"); });
  return files;
}

// A transport over a raw server: the bomb and stall answers come through the
// real HTTP client, with a short stall limit and a small reply cap.
std::string ThroughRawServer(const std::string& answer, const XmlNode& task,
                             bool stallAfterwards = false, int64_t stallLimitMs = 700) {
  RawServer server(answer, stallAfterwards);
  IfxHttpRequestPtr http = NewHttpRequest(NewIndyHttpLib());
  http->SetStallLimitMs(stallLimitMs);
  http->SetMaxReplyBytes(size_t{1} << 20);
  TfxHTTPConnection connection(http, server.Url());
  return connection.ProcessJob(task.Xml(), false);
}

const HostileCase kCases[] = {
    {"NulInName",
     [](const std::string& reply) {
       return WithRawChange(reply, "<FILE action=\"copy\" NAME=\"B.BPL&#0;/../../x\" CRC=\"1\"/>");
     },
     nullptr, "NUL character"},
    {"ControlCharacterInName",
     [](const std::string& reply) {
       return WithRawChange(reply, "<FILE action=\"copy\" NAME=\"B.BPL&#1;\" CRC=\"1\"/>");
     },
     nullptr, "Недопустимое имя файла (вне папки программы): B.BPL\\x01"},
    {"NameNotUtf8",
     [](const std::string& reply) {
       return WithRawChange(reply, "<FILE action=\"delete\" NAME=\"a\xFF.dll\"/>");
     },
     nullptr, "Недопустимое имя файла (вне папки программы): a\\xFF.dll"},
    {"WrongCrc",
     [](const std::string& reply) { return WithChangeAttribute(reply, "big.bin", "CRC", "12345"); },
     nullptr, "Контрольная сумма файла не совпадает с переданной сервером: big.bin"},
    {"LargerThanAnnounced",
     [](const std::string& reply) {
       return WithChangeAttribute(reply, "big.bin", "SIZE", "150000");
     },
     nullptr, "Сервер передаёт файл больше 150000 байт: big.bin"},
    {"LargerThanTheCap", nullptr, nullptr, "Сервер передаёт файл больше 120000 байт: big.bin",
     120000},
    {"EndlessFile",
     // Every chunk is a full one and none is the last, whatever the offset.
     [](const std::string& reply) { return WithChangeAttribute(reply, "big.bin", "SIZE", ""); },
     [](const XmlNode&, const ScriptedTransport::Forward&) {
       std::string text;
       for (int i = 0; i < 33333; ++i) text += "YmJi";  // "bbb"
       return "<CLIENTUPDATE part_size=\"99999\" finished=\"false\" "
              "time=\"2024-03-15T10:20:30.000\"><FILE>" +
              text + "</FILE></CLIENTUPDATE>";
     },
     "Сервер передаёт файл больше 1000000 байт: big.bin", 1000000},
    {"BombReplyWithLyingSize", nullptr,
     [](const XmlNode& task, const ScriptedTransport::Forward&) {
       return ThroughRawServer(HttpAnswer(GZipBomb(8 << 20, 100)), task);
     },
     "HTTP: reply larger than 1048576 bytes"},
    {"BombReplyWithWrappedSize", nullptr,
     [](const XmlNode& task, const ScriptedTransport::Forward&) {
       return ThroughRawServer(HttpAnswer(GZipBomb(8 << 20, 0)), task);
     },
     "HTTP: reply larger than 1048576 bytes"},
    {"EndlessBody", nullptr,
     [](const XmlNode& task, const ScriptedTransport::Forward&) {
       // A plain body far past the cap (its length announced as far more).
       std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\n";
       return ThroughRawServer(answer + std::string(3 << 20, 'x'), task);
     },
     "HTTP: reply larger than 1048576 bytes"},
    {"StalledConnection", nullptr,
     [](const XmlNode& task, const ScriptedTransport::Forward&) {
       return ThroughRawServer(std::string(), task, true);
     },
     "No data received for 700 ms"},
    {"StalledInTheMiddleOfTheBody", nullptr,
     [](const XmlNode& task, const ScriptedTransport::Forward&) {
       // A promised body that never comes after its first bytes.
       return ThroughRawServer("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n<CLIENT", task,
                               true);
     },
     "No data received for 700 ms"},
};

std::ostream& operator<<(std::ostream& out, const HostileCase& c) { return out << c.name; }

class UpdateFromServerHostileTest : public etest::ServerEngineTest,
                                    public ::testing::WithParamInterface<HostileCase> {};

// Only the middle chunk of big.bin meets the hostile get_file answer, so
// a.dll is already fetched and big.bin half-written when the run fails.
TEST_P(UpdateFromServerHostileTest, IsRefusedAndRolledBack) {
  const HostileCase& c = GetParam();
  Make("outside/victim.dll", "outside");
  Make("master/a.dll", "new a");
  Make("master/big.bin", std::string(250000, 'b'));
  Make("prog/a.dll", "old a");
  Make("prog/big.bin", "old big");
  Make("prog/gone.dll", "local only");
  Connect(StartMainServer());
  FEngineOptions.maxFileSize = c.maxFileSize;
  FTransport->SetHandler([&](const XmlNode& task, const ScriptedTransport::Forward& forward) {
    const std::string action = task.GetAttribute("action").value_or("");
    if (action == "compare_files" && c.compare) return c.compare(forward());
    const bool middle =
        task.GetAttribute("file_name") == "big.bin" && task.GetAttribute("offset") == "100000";
    const bool endless =
        std::string(c.name) == "EndlessFile" && task.GetAttribute("file_name") == "big.bin";
    if (action == "get_file" && c.getFile && (middle || endless)) {
      return c.getFile(task, forward);
    }
    return forward();
  });

  try {
    Engine()->UpdateFiles({"CLIENT"});
    FAIL() << "the update succeeded";
  } catch (const Exception& error) {
    EXPECT_NE(error.Message().find(c.message), std::string::npos) << "[" << error.Message() << "]";
  }
  EXPECT_EQ(WithoutNewFiles(FilesIn("prog")), (Files{"a.dll", "big.bin", "gone.dll"}));
  // What was written of a refused or broken download goes with it.
  if (c.getFile || c.message.find("big.bin") != std::string::npos) {
    EXPECT_FALSE(Exists("prog/big.bin.~new"));
  }
  EXPECT_EQ(Read("prog/a.dll"), "old a");
  EXPECT_EQ(Read("prog/big.bin"), "old big");
  EXPECT_EQ(Read("prog/gone.dll"), "local only");
  EXPECT_EQ(FilesIn("outside"), (Files{"victim.dll"}));
  EXPECT_EQ(Read("outside/victim.dll"), "outside");
  EXPECT_EQ(TUpdaterTransaction::Instance(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Answers, UpdateFromServerHostileTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A change list that names an entry of the updater's own, or touches one file
// twice, is refused as a whole: nothing in the program folder changes and no
// file is fetched.
struct RefusedList {
  const char* name;
  const char* change;   // added to the server's own list (copy a.dll, delete gone.dll)
  const char* message;  // the refusal holds it
};

const RefusedList kRefusedLists[] = {
    {"TheJournal", "<FILE action=\"copy\" NAME=\"updater.~jnl\" CRC=\"1\"/>",
     "Недопустимое имя файла (служебный файл обновления): updater.~jnl"},
    {"TheJournalsNewTextAsAFolder",
     "<FILE action=\"copy\" NAME=\"updater.~jnl.tmp\\x.bpl\" CRC=\"1\"/>",
     "Недопустимое имя файла (служебный файл обновления): updater.~jnl.tmp\\x.bpl"},
    {"ASetAsideName", "<FILE action=\"delete\" NAME=\"X.~del\"/>",
     "Недопустимое имя файла (служебный файл обновления): X.~del"},
    {"ANewFileName", "<FILE action=\"copy\" NAME=\"Sub\\b.dll.~NEW\" CRC=\"1\"/>",
     "Недопустимое имя файла (служебный файл обновления): Sub\\b.dll.~NEW"},
    {"OneFileInAnotherCase", "<FILE action=\"copy\" NAME=\"A.DLL\" CRC=\"1\"/>",
     "Файл назван в списке изменений дважды: a.dll, A.DLL"},
    {"OneFileRemovedAndFetched", "<FILE action=\"delete\" NAME=\"\\a.dll\"/>",
     "Файл назван в списке изменений дважды: a.dll, \\a.dll"},
};

std::ostream& operator<<(std::ostream& out, const RefusedList& c) { return out << c.name; }

class RefusedChangeListTest : public etest::ServerEngineTest,
                              public ::testing::WithParamInterface<RefusedList> {};

TEST_P(RefusedChangeListTest, IsRefusedBeforeAnythingIsTouched) {
  const RefusedList& c = GetParam();
  Make("master/a.dll", "new a");
  Make("prog/a.dll", "old a");
  Make("prog/gone.dll", "local only");
  Connect(StartMainServer());
  FTransport->SetHandler([&](const XmlNode& task, const ScriptedTransport::Forward& forward) {
    if (task.GetAttribute("action") == "compare_files") return WithRawChange(forward(), c.change);
    return forward();
  });
  etest::FolderChangeRecorder recorder(At("prog"), false);

  try {
    Engine()->UpdateFiles({"CLIENT"});
    FAIL() << "the update succeeded";
  } catch (const ENError& error) {
    EXPECT_NE(error.Message().find(c.message), std::string::npos) << "[" << error.Message() << "]";
  }
  EXPECT_EQ(recorder.Changes(), Files{});
  EXPECT_TRUE(FTransport->Tasks("get_file").empty());
  EXPECT_EQ(FilesIn("prog"), (Files{"a.dll", "gone.dll"}));
  EXPECT_EQ(Read("prog/a.dll"), "old a");
}

// A name too deep for the system is refused by the folder it needs; none of
// the folders made on the way stays.
TEST_F(RefusedChangeListTest, ARefusedDeepNameLeavesNoFolderBehind) {
  Make("master/a.dll", "new a");
  Make("prog/a.dll", "old a");
  std::string deep;
  for (int level = 0; level < 2040; ++level) deep += "d\\";
  Connect(StartMainServer());
  FTransport->SetHandler([&](const XmlNode& task, const ScriptedTransport::Forward& forward) {
    if (task.GetAttribute("action") != "compare_files") return forward();
    return WithRawChange(forward(), "<FILE action=\"copy\" NAME=\"" + deep + "x.dll\" CRC=\"1\"/>");
  });

  EXPECT_THROW(Engine()->UpdateFiles({"CLIENT"}), Exception);

  EXPECT_FALSE(std::filesystem::exists(At("prog/d")));
  EXPECT_EQ(WithoutNewFiles(FilesIn("prog")), (Files{"a.dll"}));
  EXPECT_EQ(Read("prog/a.dll"), "old a");
}

INSTANTIATE_TEST_SUITE_P(Lists, RefusedChangeListTest, ::testing::ValuesIn(kRefusedLists),
                         [](const auto& info) { return std::string(info.param.name); });

// Ctrl-C while a request waits on a silent server: the request ends at once,
// not at the stall limit of ten minutes, the run ends as a cancel, and
// nothing of it is left in the folder.
TEST_F(UpdateFromServerHostileTest, CtrlCEndsARequestInFlightAndLeavesNothing) {
  Make("master/a.dll", "new a");
  Make("master/big.bin", std::string(250000, 'b'));
  Make("prog/a.dll", "old a");
  Make("prog/big.bin", "old big");
  Connect(StartMainServer());
  FTransport->SetHandler([&](const XmlNode& task, const ScriptedTransport::Forward& forward) {
    if (task.GetAttribute("file_name") == "big.bin" && task.GetAttribute("offset") == "100000") {
      return ThroughRawServer(std::string(), task, true, 600000);
    }
    return forward();
  });
  platform::InterruptScope interrupts;
  std::thread interrupter([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    kill(getpid(), SIGINT);
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_THROW(Engine()->UpdateFiles({"CLIENT"}), EAbort);
  interrupter.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::minutes(1));
  EXPECT_EQ(FilesIn("prog"), (Files{"a.dll", "big.bin"}));
  EXPECT_EQ(Read("prog/a.dll"), "old a");
  EXPECT_EQ(Read("prog/big.bin"), "old big");
  EXPECT_EQ(TUpdaterTransaction::Instance(), nullptr);
}

// ------------------------------------------------------------ links

class UpdateFromServerLinksTest : public etest::ServerEngineTest {};

// Links planted in the program folder: whatever the server asks for, nothing
// outside the folder is created, written, deleted or changed in mode, and the
// run fails naming the link.
TEST_F(UpdateFromServerLinksTest, NothingIsDoneThroughALinkInTheFolder) {
  struct Case {
    const char* name;
    const char* action;      // of the change the server adds
    const char* serverName;  // its NAME
    const char* link;        // the link below prog/
    const char* linkTarget;  // what it points to, below the test folder
    const char* message;     // text of the error
  } cases[] = {
      {"new file through a folder link", "copy", "lnk\\pwned.dll", "lnk", "outside",
       "Символическая ссылка в папке программы: "},
      {"delete through a folder link", "delete", "lnk\\victim.dll", "lnk", "outside",
       "Символическая ссылка в папке программы: "},
      {"planted new-file link", "copy", "a.dll", "a.dll.~new", "outside/victim.dll",
       "Символическая ссылка в папке программы: "},
      {"planted set-aside link", "copy", "a.dll", "a.dll.~del", "outside/victim.dll",
       "Символическая ссылка в папке программы: "},
      {"client file is a link", "delete", "linked.dll", "linked.dll", "outside/victim.dll",
       "Символическая ссылка в папке программы: "},
  };
  Make("master/a.dll", "new a");
  Connect(StartMainServer());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(At("prog"));
    std::filesystem::remove_all(At("outside"));
    Make("prog/a.dll", "old a");
    Make("outside/victim.dll", "outside");
    std::filesystem::permissions(At("outside/victim.dll"), std::filesystem::perms::owner_read |
                                                               std::filesystem::perms::group_read |
                                                               std::filesystem::perms::others_read);
    std::filesystem::create_symlink(At(c.linkTarget), At(std::string("prog/") + c.link));
    FTransport->SetHandler([&](const XmlNode& task, const ScriptedTransport::Forward& forward) {
      std::string reply = forward();
      if (task.GetAttribute("action") != "compare_files") return reply;
      XmlNode root = LoadXMLRoot(reply);
      bool present = false;
      for (XmlNode change : FindDescendantElements(root, "FILE")) {
        present = present || change.GetAttribute("NAME") == c.serverName;
      }
      if (!present) {
        XmlNode change = root.AppendChild("FILE");
        change.SetAttribute("action", c.action);
        change.SetAttribute("NAME", c.serverName);
      }
      return root.Xml();
    });
    try {
      Engine()->UpdateFiles({"CLIENT"});
      ADD_FAILURE() << "the update succeeded";
    } catch (const ENError& error) {
      EXPECT_NE(error.Message().find(c.message), std::string::npos) << error.Message();
    }
    EXPECT_EQ(FilesIn("outside"), (Files{"victim.dll"}));
    EXPECT_EQ(Read("outside/victim.dll"), "outside");
    EXPECT_EQ(std::filesystem::status(At("outside/victim.dll")).permissions() &
                  std::filesystem::perms::owner_write,
              std::filesystem::perms::none);
    EXPECT_TRUE(std::filesystem::is_symlink(At(std::string("prog/") + c.link)));
    EXPECT_EQ(Read("prog/a.dll"), "old a");
    EXPECT_EQ(TUpdaterTransaction::Instance(), nullptr);
  }
}

}  // namespace
