// appserver as an administrator runs it: refusals at start, limits that hold before login,
// form bodies, the request log and HTTPS, each against the real program.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <thread>

#include "AppServerHarness.h"
#include "CoreTestSupport.h"
#include "appserver/Digest.h"
#include "appserver/PasswordHash.h"
#include "appserver/RequestLog.h"
#include "common/Compression.h"
#include "common/XmlHelpers.h"
#include "common/protocol/Base64.h"
#include "platform/FileChanges.h"
#include "platform/FileStreams.h"
#include "tests/support/TestCertificates.h"

// POSIX leaves this declaration to the program. Spawn hands it to the child, so a variable set
// with setenv before a start reaches the server.
extern char** environ;

namespace {

using astest::ErrorMessage;
using astest::StampedTask;
using astest::WireClient;
using test_support::ScratchFolder;

// KS_BIN_DIR has to come from the build as a string literal naming the folder of the built
// program.
const std::string kProgram = std::string(KS_BIN_DIR) + "/appserver";

// Starts the program with its standard output and error on the given descriptors, which stay the
// caller's to close. The caller must also wait for the returned process, as ExitCode does.
int Spawn(const std::vector<std::string>& switches, int out, int err) {
  std::vector<std::string> args{kProgram};
  args.insert(args.end(), switches.begin(), switches.end());
  // The pointers lead into the strings of `args`, so that vector must be complete before they are
  // taken and must live until posix_spawn returns.
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  // The argument array has to end with a null pointer.
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_adddup2(&actions, err, 2);
  pid_t pid = -1;
  int failed = posix_spawn(&pid, kProgram.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Checked after the file actions are destroyed, so they are released on failure too.
  if (failed != 0) throw std::runtime_error("cannot start appserver");
  return pid;
}

// Waits for the process to end and reaps it. Death by a signal is reported as shells do, 128 plus
// the signal number: SIGTERM, 15, gives 143.
int ExitCode(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A run of appserver to its end: exit code and what it wrote.
struct Finished {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Sends the output to files and not to pipes, so the program can write as much as it likes while
// the test just waits for its end.
Finished RunToEnd(const std::vector<std::string>& switches, const std::string& input = "") {
  ScratchFolder folder;
  std::string outPath = folder.Make("out", "");
  std::string errPath = folder.Make("err", "");
  std::string inPath = folder.Make("in", input);
  FILE* out = std::fopen(outPath.c_str(), "w");
  FILE* err = std::fopen(errPath.c_str(), "w");
  // Spawn redirects descriptors 1 and 2 only, so the child reads the test's own descriptor 0. That
  // is pointed at the input file for the start, and this copy serves to put it back.
  int in = dup(0);
  FILE* source = std::freopen(inPath.c_str(), "r", stdin);
  pid_t pid = Spawn(switches, fileno(out), fileno(err));
  std::fclose(out);
  std::fclose(err);
  Finished finished;
  // The files are read after the process has ended, when its output is complete.
  finished.exitCode = ExitCode(pid);
  if (source != nullptr) dup2(in, 0);
  close(in);
  finished.out = platform::ReadWholeFile(outPath);
  finished.err = platform::ReadWholeFile(errPath);
  return finished;
}

// A running appserver whose stderr goes to a file, so that its warnings and log can be read.
class Server {
 public:
  // Returns once the server has printed its "listening on" line, so a test can connect straight
  // after construction. Standard output is a pipe read up to that first line end; standard error
  // goes to a file that can be read again and again.
  explicit Server(const std::vector<std::string>& switches) {
    FErrPath = FFolder.Make("stderr", "");
    int ends[2];
    if (pipe(ends) != 0) throw std::runtime_error("pipe failed");
    FILE* err = std::fopen(FErrPath.c_str(), "w");
    FPid = Spawn(switches, ends[1], fileno(err));
    std::fclose(err);
    // The test's own write end must be closed before reading. While it is open, a server that
    // exits without printing its line would not give an end of stream, and the read would wait for
    // ever.
    close(ends[1]);
    std::string line;
    char c = 0;
    while (read(ends[0], &c, 1) == 1 && c != '\n') line += c;
    close(ends[0]);
    size_t colon = line.rfind(':');
    if (!line.starts_with("listening on ") || colon == std::string::npos) {
      // The destructor does not run when a constructor throws, so the process is ended here.
      // Stopping first also means that the message holds everything the server wrote.
      Stop();
      throw std::runtime_error("appserver did not start: " + Stderr());
    }
    FPort = std::stoi(line.substr(colon + 1));
  }
  ~Server() { Stop(); }

  int Port() const { return FPort; }
  pid_t Pid() const { return FPid; }
  std::string Stderr() const { return platform::ReadWholeFile(FErrPath); }

  // The most memory the process has held so far, in bytes.
  int64_t PeakMemory() const {
    std::ifstream status("/proc/" + std::to_string(FPid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      // Linux gives this figure in kilobytes: "VmHWM: 20480 kB" becomes 20971520. std::stoll skips
      // the leading blanks and stops at the unit. Ask before Stop, which forgets the process
      // number.
      if (line.starts_with("VmHWM:")) return std::stoll(line.substr(6)) * 1024;
    }
    return -1;
  }

  // Asks for an orderly end with SIGTERM and returns the exit code. A second call returns -1 and
  // sends no signal, so the destructor may follow an explicit Stop.
  int Stop() {
    if (FPid <= 0) return -1;
    kill(FPid, SIGTERM);
    int code = ExitCode(FPid);
    FPid = -1;
    return code;
  }

 private:
  // Removed after the destructor's body has run, so the server has ended before its stderr file
  // goes.
  ScratchFolder FFolder;
  std::string FErrPath;
  pid_t FPid = -1;
  int FPort = 0;
};

// Each refused start must exit with 1, give exactly its message and print nothing on standard
// output, so no "listening on" line either.
TEST(AppServerAdministration, RefusesToStartWithAMasterItCannotServeOrAPortInUse) {
  ScratchFolder folder;
  std::string empty = folder.Path() + "/empty";
  const std::string oldUsers =
      folder.Make("users", "# old\nbob:ver3:" + PasswordDigest("x").substr(5) + "\n");
  // The folder is not really empty: it holds one file outside the masks, which the server must
  // treat like having nothing to serve.
  folder.Make("empty/notes.txt", "covered by no mask");
  // Holds a port for the whole test, so that the case which listens on it again must fail.
  Server first({"--listen", "127.0.0.1:0"});
  std::string taken = "127.0.0.1:" + std::to_string(first.Port());
  struct Case {
    std::vector<std::string> switches;
    std::string message;
  };
  const Case cases[] = {
      {{"--master", folder.Path() + "/missing"},
       "appserver: The master folder does not exist: " + folder.Path() + "/missing\n"},
      {{"--master", empty},
       "appserver: The master folder holds no file that the resource description covers: " + empty +
           "\n"},
      {{"--listen", taken}, "appserver: Cannot listen on " + taken + ": Address already in use\n"},
      {{"--users", oldUsers},
       "appserver: " + oldUsers +
           "(2): the password of 'bob' is kept in an old form (in clear or as an unsalted digest), "
           "which the server no longer accepts; write the line anew with 'appserver "
           "--hash-password bob' and put its output in place of this one\n"},
      {{"--rights", folder.Make("rights", "bob read=A,B update=maybe\n")},
       "appserver: " + folder.Path() +
           "/rights(1): 'update=maybe' is no right; expected read=NAME,NAME|*|- or "
           "update=yes|no\n"},
  };
  for (const Case& c : cases) {
    Finished run = RunToEnd(c.switches);
    EXPECT_EQ(run.exitCode, 1) << c.message;
    EXPECT_EQ(run.err, c.message);
    EXPECT_EQ(run.out, "");
  }
  // The first server still has the port to itself.
  WireClient client(first.Port());
  EXPECT_TRUE(client.Login("nobody", "").starts_with("<SESSIONPROVIDER"));
}

// The list printed by --check and the warning at a normal start must name the same two files, with
// backslashes between folder and file.
TEST(AppServerAdministration, NamesTheMasterFilesNoMaskCovers) {
  ScratchFolder master;
  master.Make("VaroRurazadivo.exe", "client");
  master.Make("notes.txt", "x");
  master.Make("Sub/extra.dll", "x");
  Finished check = RunToEnd({"--master", master.Path(), "--check"});
  // Uncovered files are reported but are no error, so the exit code stays 0.
  EXPECT_EQ(check.exitCode, 0) << check.err;
  EXPECT_EQ(check.out, "Sub\\extra.dll\nnotes.txt\n");

  Server server({"--master", master.Path()});
  EXPECT_NE(server.Stderr().find("appserver: warning: 2 file(s) of the master folder are covered "
                                 "by no mask of the resource description and are never sent "
                                 "(list them with --check): Sub\\extra.dll, notes.txt\n"),
            std::string::npos)
      << server.Stderr();

  Finished version = RunToEnd({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_TRUE(std::regex_match(version.out, std::regex("appserver [0-9]+(\\.[0-9]+)+\n")))
      << version.out;
  Finished bad = RunToEnd({"--master"});
  // A faulty command line exits with 2, unlike the 1 of a start that is refused for its settings.
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_EQ(bad.err, "appserver: --master: 1 required DIR missing\nTry 'appserver --help'.\n");
}

TEST(AppServerAdministration, WritesAUsersFileLineWithASaltedHash) {
  Finished run = RunToEnd({"--hash-password", "alice"}, "S3cret pw\n");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  ASSERT_TRUE(run.out.starts_with("alice:$argon2id$") && run.out.ends_with("\n")) << run.out;
  // "alice:" takes 6 characters and the final line feed 1, so the hash is the output's length less
  // 7.
  const std::string hash = run.out.substr(6, run.out.size() - 7);
  // The check takes the login digest, not the password. That the shortened password fails shows
  // that the blank and what follows it were hashed too.
  EXPECT_TRUE(VerifyLoginDigest(hash, PasswordDigest("S3cret pw")));
  EXPECT_FALSE(VerifyLoginDigest(hash, PasswordDigest("S3cret")));
  EXPECT_EQ(run.out.find("S3cret"), std::string::npos);
  EXPECT_EQ(run.out.find(PasswordDigest("S3cret pw").substr(5)), std::string::npos);
  // A new salt for each run makes the same password give a different line.
  EXPECT_NE(RunToEnd({"--hash-password", "alice"}, "S3cret pw\n").out, run.out);

  // An empty line and no input at all both count as an empty password.
  for (const char* input : {"\n", ""}) {
    Finished empty = RunToEnd({"--hash-password", "alice"}, input);
    EXPECT_EQ(empty.exitCode, 1);
    EXPECT_EQ(empty.err, "appserver: an empty password is refused\n");
    EXPECT_EQ(empty.out, "");
  }
}

// A gzip member of `size` zero bytes, packed piece by piece.
std::string ZeroBomb(size_t size) {
  std::string packed;
  GZipCompressor compressor([&](const char* data, size_t length) { packed.append(data, length); });
  std::string piece(1 << 20, '\0');
  // Writes whole pieces of 1 MiB, so a size between two multiples is rounded up; 512 MiB takes 512
  // writes of the same piece and never stands in memory as a whole.
  for (size_t done = 0; done < size; done += piece.size()) compressor.Write(piece);
  compressor.Finish();
  return packed;
}

// Sends the same bomb by two routes, as an HTTP content encoding and behind the protocol's own
// marker, then a plain body one byte over the limit. The first and last are refused with 413, the
// marked one with an error document under status 200.
TEST(AppServerAdministration, BodiesAreLimitedAfterDecodingAndMemoryStaysBounded) {
  constexpr int64_t kLimit = 1 << 20;
  constexpr size_t kBomb = 512u << 20;
  const std::string expected = "Тело запроса больше допустимых 1048576 байт.";
  Server server({"--max-body", std::to_string(kLimit)});
  std::string bomb = ZeroBomb(kBomb);
  // Deflate packs zeros at about 1000 to 1, so the bomb is about half a megabyte. It must arrive
  // below the 1 MiB limit, or the refusal would prove nothing about the size after decoding.
  ASSERT_LT(bomb.size(), 1u << 20);

  httplib::Client http("127.0.0.1", server.Port());
  http.set_decompress(false);
  httplib::Headers encoded{{"Content-Encoding", "gzip"}, {"method", "job_process"}};
  httplib::Result refused = http.Post("/", encoded, bomb, "application/octet-stream");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 413);
  EXPECT_EQ(ErrorMessage(refused->body), expected);

  WireClient client(server.Port());
  // The HTTP layer sees an ordinary body here; the marker at its start tells the server to unpack
  // the rest itself.
  std::string marked = std::string(kCompressedMarker) + bomb;
  httplib::Result unpacked =
      client.Http().Post("/", {{"method", "job_process"}}, marked, "application/octet-stream");
  ASSERT_TRUE(unpacked);
  EXPECT_EQ(unpacked->status, 200);
  EXPECT_EQ(ErrorMessage(unpacked->body), expected);

  // An undecoded body over the limit is refused as it arrives.
  httplib::Result plain = client.Http().Post(
      "/", {{"method", "job_process"}}, std::string(kLimit + 1, 'x'), "application/octet-stream");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->status, 413);
  // The figure is the peak over the server's life, so it covers all three posts. Unpacking a bomb
  // in full would take 512 MiB and break the bound.
  EXPECT_LT(server.PeakMemory(), 128 << 20);
  // Still serving.
  EXPECT_TRUE(client.Login("nobody", "").starts_with("<SESSIONPROVIDER"));
}

// A 32 KB "gzipv2" body of 8 million empty elements, within --max-body once unpacked: it is
// refused before it is parsed, for a session and without one, and costs the server little.
TEST(AppServerAdministration, AnElementBombIsRefusedBeforeItIsParsed) {
  Server server({});
  std::string bomb = "<CLIENTUPDATE action=\"compare_files\">";
  // 8000000 elements of 4 bytes are 32000000 bytes; the reserve leaves room for the root's tags
  // without growing the string on the way.
  bomb.reserve(33000000);
  for (int i = 0; i < 8000000; ++i) bomb += "<a/>";
  bomb += "</CLIENTUPDATE>";
  WireClient client(server.Port());
  // The order matters: the first round must run before the login, since the client keeps its
  // session afterwards. Without a session the answer names the missing session, with one it names
  // the elements.
  for (bool loggedIn : {false, true}) {
    if (loggedIn) ASSERT_TRUE(client.Login("nobody", "").starts_with("<SESSIONPROVIDER"));
    httplib::Result sent = client.Binary(bomb);
    ASSERT_TRUE(sent);
    ASSERT_LT(sent->body.size(), 64u << 10);
    std::string answer = sent->body;
    DecompressIfMarked(answer);
    EXPECT_NE(ErrorMessage(answer).find(loggedIn ? "элементов" : "Сессия 0 не найдена"),
              std::string::npos)
        << answer.substr(0, 2000);
  }
  // The 32 MB of text fit below this bound, but a parsed tree would not: 8 million nodes of 40
  // bytes each are already 320 MB.
  EXPECT_LT(server.PeakMemory(), 256 << 20);
  EXPECT_TRUE(client.ProcessStamped("<CLIENTUPDATE action=\"get_resource_description\"/>")
                  .starts_with("<CLIENTUPDATE"));
}

// A GIOP 1.2 request in little-endian CDR (alignment counted from the message's start) to
// the object `key`: "ServerName" without arguments, or "ProcessJob" for session 0 with a
// task of `taskBytes` bytes, which the caller sends after the returned text.
std::string GiopRequest(const std::string& key, const std::string& operation,
                        uint32_t taskBytes = 0) {
  std::string m = "GIOP";
  m += std::string{1, 2, 1, 0};  // version 1.2, little-endian, Request
  m += std::string(4, '\0');     // the message size, set below
  // Pads with zeros up to the next multiple of n: at length 13, align(4) gives 16. The string
  // starts with the message header, so its length is the offset that CDR alignment counts from.
  auto align = [&](size_t n) { m.resize((m.size() + n - 1) / n * n, '\0'); };
  auto ulong = [&](uint32_t value) {
    align(4);
    // Shifting writes the low byte first on any host, which agrees with the little-endian flag in
    // the header.
    for (int i = 0; i < 4; ++i) m += static_cast<char>(value >> (8 * i));
  };
  ulong(1);                      // request id
  m += std::string{3, 0, 0, 0};  // response expected, reserved
  m += std::string{0, 0};        // target: the object key
  ulong(static_cast<uint32_t>(key.size()));
  m += key;
  // A CDR string's length includes its terminating zero, so "ServerName" is sent as 11; the object
  // key above is a plain byte sequence without one.
  ulong(static_cast<uint32_t>(operation.size() + 1));
  m += operation + '\0';
  ulong(0);  // no service contexts
  // GIOP 1.2 starts the request body on a multiple of 8.
  align(8);
  if (operation == "ProcessJob") {
    ulong(0);  // session
    ulong(taskBytes);
  }
  // The size field leaves out the 12 bytes of the header but counts the task, although its bytes
  // are not in the returned text. A caller that passes `taskBytes` owes the server that many more.
  const uint32_t size = static_cast<uint32_t>(m.size() - 12) + taskBytes;
  for (int i = 0; i < 4; ++i) m[8 + i] = static_cast<char>(size >> (8 * i));
  return m;
}

// Returns a connected socket that the caller closes, or -1.
int ConnectTo(int port) {
  int handle = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
  if (connect(handle, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    close(handle);
    return -1;
  }
  // A server that stays silent makes recv fail after a minute, so a test cannot hang on it.
  timeval limit{60, 0};
  setsockopt(handle, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return handle;
}

// Whether a new client's ServerName call to the CORBA front is answered with a reply.
bool CorbaAnswers(int port) {
  // Opens a connection of its own for each call, so it also tells whether the server takes one
  // more client.
  const int handle = ConnectTo(port);
  if (handle < 0) return false;
  const std::string request = GiopRequest("TransactEngine", "ServerName");
  // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would end
  // the whole test program.
  bool answered = send(handle, request.data(), request.size(), MSG_NOSIGNAL) ==
                  static_cast<ssize_t>(request.size());
  char header[12] = {};
  size_t got = 0;
  // TCP may deliver the header in pieces, so reading goes on until its 12 bytes are there or the
  // connection fails.
  while (answered && got < sizeof header) {
    const ssize_t n = recv(handle, header + got, sizeof header - got, 0);
    if (n <= 0) answered = false;
    got += n > 0 ? static_cast<size_t>(n) : 0;
  }
  close(handle);
  // Byte 7 of the header is the message type. The reply's status is not looked at, so an exception
  // sent back counts as an answer as well.
  return answered && std::string_view(header, 4) == "GIOP" && header[7] == 1;  // a Reply
}

// appserver with its CORBA front; the CORBA port in `corbaPort`.
struct CorbaServer {
  explicit CorbaServer(std::vector<std::string> switches = {}) {
    const std::string portFile = folder.Path() + "/corba.port";
    switches.insert(switches.end(),
                    {"--corba-listen", "127.0.0.1:0", "--corba-port-file", portFile});
    server = std::make_unique<Server>(switches);
    // The port file can be read here because Server's constructor has already waited for the
    // server's "listening on" line.
    corbaPort = std::stoi(platform::ReadWholeFile(portFile));
  }
  // Declared before the server, so it exists when the constructor builds the port file's path and
  // is removed only after the server has stopped.
  ScratchFolder folder;
  std::unique_ptr<Server> server;
  int corbaPort = 0;
};

// A 900 MiB call is refused as its header arrives: the server neither reads nor keeps it.
TEST(AppServerAdministration, AHugeCorbaCallIsRefusedWithoutBeingRead) {
  CorbaServer corba;
  const uint32_t task = 900u << 20;
  const int handle = ConnectTo(corba.corbaPort);
  ASSERT_GE(handle, 0);
  // The first chunk is the request's head, which announces the 900 MiB; the chunks after it are
  // zeros.
  std::string chunk = GiopRequest("TransactEngine", "ProcessJob", task);
  uint64_t sent = 0;
  const uint64_t total = chunk.size() + uint64_t{task};
  while (sent < total) {
    const ssize_t n =
        send(handle, chunk.data(), std::min<uint64_t>(chunk.size(), total - sent), MSG_NOSIGNAL);
    // Once the server has closed the connection a send fails, which is the outcome the test hopes
    // for.
    if (n <= 0) break;
    sent += static_cast<uint64_t>(n);
    // Replaces the head by 1 MiB of zeros after the first send; the length check keeps it from
    // being filled again on later rounds.
    if (chunk.size() < (1u << 20)) chunk.assign(1u << 20, '\0');
  }
  close(handle);
  // How much goes out before the refusal depends on the socket buffers, so the test asks only that
  // it was not everything.
  EXPECT_LT(sent, total);
  EXPECT_LT(corba.server->PeakMemory(), 256 << 20);
  EXPECT_TRUE(CorbaAnswers(corba.corbaPort));
}

// The threads of a process.
int ThreadsOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
  }
  return -1;
}

// Whether the server has closed the connection (its end is read as the end of the stream).
bool ClosedByServer(int handle) {
  char byte = 0;
  // recv returns 0 at the end of the stream and -1 while the connection is open and silent. It
  // must not wait, because hundreds of sockets are polled in turn.
  return recv(handle, &byte, 1, MSG_DONTWAIT) == 0;
}

// Idle connections hold no thread of the server: a new client is served beside 600 of them,
// and the server closes them once they have been silent for the idle time.
TEST(AppServerAdministration, IdleCorbaConnectionsHoldNoThreadAndAreClosed) {
  CorbaServer corba({"--idle-timeout", "2"});
  std::vector<int> idle;
  for (int i = 0; i < 600; ++i) {
    const int handle = ConnectTo(corba.corbaPort);
    ASSERT_GE(handle, 0) << i;
    idle.push_back(handle);
  }
  // Each call needs a new connection served while the 600 are still open or being timed out.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(CorbaAnswers(corba.corbaPort)) << i;
  // One thread per connection would mean more than 600.
  EXPECT_LT(ThreadsOf(corba.server->Pid()), 200);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  size_t closed = 0;
  while (closed < idle.size() && std::chrono::steady_clock::now() < deadline) {
    // Counts from the start each time, which works because an ended stream goes on returning 0.
    // The function is passed by name, so the overload with a time limit must stay declared below
    // this test, or the template argument could not be deduced.
    closed = static_cast<size_t>(std::count_if(idle.begin(), idle.end(), ClosedByServer));
    if (closed < idle.size()) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_EQ(closed, idle.size());
  for (int handle : idle) close(handle);
}

// Connections past --max-connections are closed at once; the others are served.
TEST(AppServerAdministration, CorbaConnectionsPastTheCapAreClosed) {
  CorbaServer corba({"--max-connections", "20"});
  std::vector<int> held;
  // Silent connections take all 20 places, so the next client has to be turned away.
  for (int i = 0; i < 20; ++i) {
    const int handle = ConnectTo(corba.corbaPort);
    ASSERT_GE(handle, 0) << i;
    held.push_back(handle);
  }
  // The server accepts connections on a thread of its own: wait until it has seen them all.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Until the held connections have been counted, the probe itself may still get a place and be
  // answered, so it is repeated until it is refused.
  while (CorbaAnswers(corba.corbaPort) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_FALSE(CorbaAnswers(corba.corbaPort));
  EXPECT_NE(corba.server->Stderr().find("--max-connections 20"), std::string::npos);
  for (int handle : held) close(handle);
  const auto again = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // A place becomes free only when the server notices the close, so the first probes may still be
  // refused.
  while (!CorbaAnswers(corba.corbaPort) && std::chrono::steady_clock::now() < again) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(CorbaAnswers(corba.corbaPort));
}

// A TCP connection from `source` (a loopback address) to the server's port.
int ConnectFrom(const char* source, int port) {
  int handle = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, source, &local.sin_addr);
  if (bind(handle, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return -1;
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
  if (connect(handle, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    close(handle);
    return -1;
  }
  return handle;
}

// True when the server has closed the connection (waits up to `seconds`).
bool ClosedByServer(int handle, int seconds) {
  timeval timeout{seconds, 0};
  setsockopt(handle, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  char buffer[256];
  ssize_t got = recv(handle, buffer, sizeof buffer, 0);
  // A reset counts as closed too: a server that closes with unread data in its buffer sends one in
  // place of an orderly end. Received data, or an open connection that stays silent, gives false.
  return got == 0 || (got < 0 && errno == ECONNRESET);
}

// One address opens 600 connections with unfinished requests while a client from another address
// logs in. The cap of 16 has to close the surplus, and the idle time the remainder.
TEST(AppServerAdministration, HalfOpenConnectionsOfOnePeerHoldOffNobodyElse) {
  constexpr int kHalfOpen = 600;
  constexpr int kPerPeer = 16;
  Server server({"--max-connections-per-peer", std::to_string(kPerPeer), "--idle-timeout", "2"});
  std::vector<int> connections;
  // The header announces 100 bytes of body and 4 follow, so the server is left waiting for the
  // rest.
  const std::string start = "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nmeth";
  for (int i = 0; i < kHalfOpen; ++i) {
    int handle = ConnectFrom("127.0.0.2", server.Port());
    ASSERT_GE(handle, 0) << "connection " << i;
    send(handle, start.data(), start.size(), MSG_NOSIGNAL);
    connections.push_back(handle);
  }
  // Another client logs in at once, well within its read timeout.
  WireClient client(server.Port());
  // The limits are short, so a login that had to wait behind the half-open connections would fail.
  client.Http().set_read_timeout(5, 0);
  client.Http().set_connection_timeout(5, 0);
  EXPECT_TRUE(client.Login("nobody", "").starts_with("<SESSIONPROVIDER"));

  // Beyond the cap the peer's connections were closed; the rest time out.
  int closedAtOnce = 0;
  // The first 16 connections fill the peer's share, so the ones from index 16 on are those over
  // the cap: 600 - 16 = 584.
  for (int i = kPerPeer; i < kHalfOpen; ++i) closedAtOnce += ClosedByServer(connections[i], 0);
  EXPECT_EQ(closedAtOnce, kHalfOpen - kPerPeer);
  // The idle time is 2 seconds; 10 leave room for a slow machine.
  for (int i = 0; i < kPerPeer; ++i) EXPECT_TRUE(ClosedByServer(connections[i], 10)) << i;
  for (int handle : connections) close(handle);
  // The administrator is told which cap closed them, and how to raise it.
  EXPECT_NE(server.Stderr().find("appserver: a new connection was closed unanswered: 16 "
                                 "connections from its address (--max-connections-per-peer) or "
                                 "10000 in all (--max-connections) are open\n"),
            std::string::npos)
      << server.Stderr();
}

// The form encoding as browsers and form tools write it: a space as "+".
std::string FormValue(const std::string& value) {
  static const char* digits = "0123456789ABCDEF";
  std::string encoded;
  // Taken as unsigned char because std::isalnum is undefined for negative values, and because the
  // shift below must give an index from 0 to 15.
  for (unsigned char c : value) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      encoded += static_cast<char>(c);
    } else if (c == ' ') {
      encoded += '+';
    } else {
      encoded += '%';
      // The high half of the byte comes first: a plus sign, 0x2B, becomes "%2B" and so differs
      // from the "+" that stands for a space.
      encoded += digits[c >> 4];
      encoded += digits[c & 15];
    }
  }
  return encoded;
}

TEST(AppServerAdministration, FormBodiesFollowTheFormEncoding) {
  Server server({});
  WireClient client(server.Port());
  client.Login("nobody", "");
  std::string body =
      "method=job_process&sessionid=" + std::to_string(client.Session()) +
      "&unknown=x&task=" + FormValue(StampedTask("<ECHO TEXT=\"a b+c%20\"/>", false));
  // Makes sure that the body really contains a space written as "+", or the echo would not test
  // its decoding.
  ASSERT_NE(body.find('+'), std::string::npos);
  httplib::Result echoed = client.Http().Post("/", body, "application/x-www-form-urlencoded");
  ASSERT_TRUE(echoed);
  // The blank went out as "+", the plus as "%2B" and the percent sign as "%25"; each must come
  // back as it was, decoded once and not twice.
  EXPECT_EQ(echoed->body, "<ECHO TEXT=\"a b+c%20\"/>");

  httplib::Result malformed = client.Http().Post("/", "method=job_process&task=%3CECHO%2",
                                                 "application/x-www-form-urlencoded");
  ASSERT_TRUE(malformed);
  EXPECT_EQ(ErrorMessage(malformed->body),
            "Неверное тело формы: поле 'task': неверная escape-последовательность в позиции 7");
}

TEST(AppServerAdministration, LogsEveryRequestOnOneLineWithoutSecrets) {
  ScratchFolder folder;
  const std::string password = "Pa55word-in-clear";
  std::string users =
      folder.Make("users", "alice:" + HashLoginDigest(PasswordDigest(password)) + "\n");
  std::string logPath = folder.Path() + "/requests.log";
  Server server({"--users", users, "--log", logPath});
  WireClient client(server.Port());
  ASSERT_TRUE(client.Login("alice", password).starts_with("<SESSIONPROVIDER"));
  client.ProcessStamped("<ECHO action=\"run\" NOTE=\"payload-of-the-task\"/>");
  // Starts with the marker of a packed body but holds no packed data, so the server finds neither
  // a session nor a task to log. Its 17 characters appear as "in=17" below.
  client.Http().Post("/", {{"method", "job_process"}}, "gzipv2 not packed",
                     "application/octet-stream");
  // The log is read after the server has ended, so that its last line is there.
  server.Stop();

  std::string log = platform::ReadWholeFile(logPath);
  std::vector<std::string> lines;
  std::istringstream stream(log);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 3u) << log;
  const std::string stamp = "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z 127\\.0\\.0\\.1 ";
  // The log carries a tag derived from the session number; the number itself is among the secrets
  // searched for below.
  const std::string session = RequestLog::SessionTag(std::to_string(client.Session()));
  EXPECT_TRUE(std::regex_match(
      lines[0], std::regex(stamp + "session=0 job_process SESSIONPROVIDER.login 200 in=[1-9]\\d* "
                                   "out=[1-9]\\d* ms=\\d+")))
      << lines[0];
  EXPECT_TRUE(std::regex_match(
      lines[1], std::regex(stamp + "session=" + session +
                           " job_process ECHO.run 200 in=[1-9]\\d* out=[1-9]\\d* ms=\\d+")))
      << lines[1];
  EXPECT_TRUE(std::regex_match(lines[2],
                               std::regex(stamp + "session=- - - 200 in=17 out=[1-9]\\d* ms=\\d+")))
      << lines[2];
  // The digest is searched for with and without its five-character prefix, since a login needs no
  // more than the digest.
  for (const std::string& secret :
       {password, PasswordDigest(password), std::to_string(client.Session()),
        PasswordDigest(password).substr(5), std::string("payload")}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
}

// Logs in and fetches a file through the TLS listener, then tries a client that trusts another
// authority and one that speaks plain HTTP.
TEST(AppServerAdministration, ServesHttpsWithTheGivenCertificate) {
  if (!TestCertificates::Available()) GTEST_SKIP() << "openssl is missing";
  ScratchFolder master;
  master.Make("VaroRurazadivo.exe", "client over TLS");
  ScratchFolder keys;
  const TestCertificates certificates = TestCertificates::Make(keys.Path());
  Server server({"--master", master.Path(), "--tls-cert", certificates.serverPem, "--tls-key",
                 certificates.serverKey});
  httplib::SSLClient https("127.0.0.1", server.Port());
  https.set_ca_cert_path(certificates.caPem.c_str());
  https.enable_server_certificate_verification(true);
  XmlNode login = NewXMLRoot("SESSIONPROVIDER");
  login.SetAttribute("action", "login");
  login.SetAttribute("LOGIN", "nobody");
  login.SetAttribute("PASSWORD", PasswordDigest(""));
  httplib::Result opened = https.Post("/", {{"method", "job_process"}, {"sessionid", "0"}},
                                      StampedTask(login), "application/octet-stream");
  ASSERT_TRUE(opened) << httplib::to_string(opened.error());
  // The posts are built by hand here, so the session number has to be taken from the login's
  // answer and sent in the next header.
  std::string session = astest::RootAttribute(opened->body, "SESSION_ID");
  httplib::Result file = https.Post(
      "/", {{"method", "job_process"}, {"sessionid", session}},
      StampedTask("<CLIENTUPDATE action=\"get_file\" file_name=\"varorurazadivo.exe\"/>", false),
      "application/octet-stream");
  ASSERT_TRUE(file);
  // The file was asked for in lower case and is stored in mixed case, so this also shows that the
  // server finds names regardless of case.
  EXPECT_EQ(DecodeBase64(GetChildNode(LoadXMLRoot(file->body), "FILE").Text()), "client over TLS");

  // Without the CA the certificate is not trusted, and plain HTTP gets no answer.
  httplib::SSLClient untrusting("127.0.0.1", server.Port());
  untrusting.enable_server_certificate_verification(true);
  untrusting.set_ca_cert_path(certificates.strangerCa.c_str());
  EXPECT_FALSE(untrusting.Post("/", "", "application/octet-stream"));
  httplib::Client plain("127.0.0.1", server.Port());
  plain.set_read_timeout(5, 0);
  httplib::Result cleartext = plain.Post("/", "", "application/octet-stream");
  // Closing the connection and answering with an error status are both accepted; just a successful
  // reply would fail.
  EXPECT_TRUE(!cleartext || cleartext->status >= 400);
}

// What `openssl s_client` makes of a handshake with the server: whether it
// completed, and the protocol and cipher it settled on.
struct Handshake {
  bool done = false;
  std::string output;
};

Handshake ClientHandshake(int port, const std::string& caFile, const std::string& options,
                          const std::string& outputFile) {
  // Security level 0 lets the client offer what the server must refuse itself.
  const std::string command =
      "timeout 30 openssl s_client -connect 127.0.0.1:" + std::to_string(port) + " -CAfile '" +
      caFile + "' -verify_return_error " + options + " </dev/null >'" + outputFile + "' 2>&1";
  Handshake result;
  // With -verify_return_error an untrusted certificate fails the command as well, so `done` means
  // trusted and completed. The empty input makes s_client leave after the handshake, and `timeout`
  // ends one that hangs with a code other than 0.
  result.done = std::system(command.c_str()) == 0;
  std::ifstream in(outputFile);
  result.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return result;
}

TEST(AppServerAdministration, HttpsTakesOnlyTls12And13WithForwardSecrecy) {
  if (!TestCertificates::Available()) GTEST_SKIP() << "openssl is missing";
  ScratchFolder master;
  master.Make("VaroRurazadivo.exe", "client");
  ScratchFolder keys;
  // An RSA key, so that a static-RSA key exchange is possible at all.
  const TestCertificates certificates = TestCertificates::Make(keys.Path(), true);
  Server server({"--master", master.Path(), "--tls-cert", certificates.serverPem, "--tls-key",
                 certificates.serverKey});
  // The refused TLS 1.2 rows offer ciphers with a static RSA or a DHE key exchange, so of the 1.2
  // rows just the ECDHE one may pass. The options go to the shell unquoted, as several words.
  const struct {
    const char* options;
    bool accepted;
    const char* settled;  // what the client reports of an accepted handshake
  } cases[] = {
      {"-tls1 -cipher DEFAULT@SECLEVEL=0", false, ""},
      {"-tls1_1 -cipher DEFAULT@SECLEVEL=0", false, ""},
      {"-tls1_2 -cipher AES128-GCM-SHA256:AES256-SHA256:AES128-SHA@SECLEVEL=0", false, ""},
      {"-tls1_2 -cipher DHE-RSA-AES128-GCM-SHA256@SECLEVEL=0", false, ""},
      {"-tls1_2 -cipher ECDHE-RSA-AES128-GCM-SHA256", true, "ECDHE-RSA-AES128-GCM-SHA256"},
      {"-tls1_3", true, "TLSv1.3"},
  };
  for (const auto& c : cases) {
    const Handshake handshake =
        ClientHandshake(server.Port(), certificates.caPem, c.options, keys.Path() + "/s_client");
    EXPECT_EQ(handshake.done, c.accepted) << c.options << "\n" << handshake.output;
    // A refused handshake has settled on nothing, so its output is not searched.
    if (c.accepted) {
      EXPECT_NE(handshake.output.find(c.settled), std::string::npos) << handshake.output;
    }
  }
}

// One GET /stats over a connection the test holds itself, so that it sees whether the
// server closed it; the reply's status line, or empty when the connection is gone.
std::string StatsOver(int handle) {
  // HTTP/1.1 keeps a connection open unless told otherwise, so the same handle can be used for the
  // next request.
  const std::string request = "GET /stats HTTP/1.1\r\nHost: x\r\n\r\n";
  if (send(handle, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    return {};
  }
  timeval timeout{10, 0};
  setsockopt(handle, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  // The reply is read to its end because bytes left in the socket would be taken for the start of
  // the next reply on this handle.
  std::string reply;
  char buffer[4096];
  // The whole reply: the headers, then the body of the length they give.
  while (true) {
    const size_t end = reply.find("\r\n\r\n");
    if (end != std::string::npos) {
      const size_t length = reply.find("Content-Length: ");
      // "Content-Length: " is 16 characters long. If the headers end at 100 and the length is 50,
      // the reply is complete at 100 + 4 + 50 = 154 bytes.
      const size_t body = length == std::string::npos ? 0 : std::stoul(reply.substr(length + 16));
      if (reply.size() >= end + 4 + body) break;
    }
    const ssize_t got = recv(handle, buffer, sizeof buffer, 0);
    // An end of stream, an error and 10 seconds of silence all give the empty result.
    if (got <= 0) return {};
    reply.append(buffer, static_cast<size_t>(got));
  }
  return reply.substr(0, reply.find("\r\n"));
}

// Waits for `text` to appear `times` times in what the server wrote on stderr.
bool StderrTells(const Server& server, const std::string& text, int times) {
  // 500 rounds of 20 ms make about 10 seconds. The file is read from its start each time, so
  // `times` counts since the server started: waiting for a second occurrence means asking for 2.
  for (int attempt = 0; attempt < 500; ++attempt) {
    const std::string err = server.Stderr();
    int found = 0;
    for (size_t at = err.find(text); at != std::string::npos; at = err.find(text, at + 1)) ++found;
    if (found >= times) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(AppServerAdministration, SighupReadsTheUsersAgainAndReopensTheLogWithoutDroppingAConnection) {
  ScratchFolder folder;
  const std::string users = folder.Make("users", HashedUsersLine("alice", "a-pass") + "\n");
  const std::string logPath = folder.Path() + "/requests.log";
  Server server({"--users", users, "--log", logPath});
  WireClient alice(server.Port());
  ASSERT_TRUE(alice.Login("alice", "a-pass").starts_with("<SESSIONPROVIDER"));
  // A raw connection shows whether the server closed it; a client that reconnects by itself would
  // hide that.
  const int held = ConnectFrom("127.0.0.1", server.Port());
  ASSERT_GE(held, 0);
  ASSERT_EQ(StatsOver(held), "HTTP/1.1 200 OK");

  // A new users file; the log was rotated away.
  platform::WriteWholeFile(
      users, HashedUsersLine("alice", "a-pass") + "\n" + HashedUsersLine("bob", "b-pass") + "\n");
  // The server keeps writing to the renamed file until the signal makes it open the old name
  // again.
  platform::RenameNoReplace(logPath, logPath + ".1");
  kill(server.Pid(), SIGHUP);
  // The signal is handled at some later moment, so the test waits for the message before it relies
  // on the new users.
  ASSERT_TRUE(
      StderrTells(server, "appserver: reloaded the users, the rights and the request log", 1))
      << server.Stderr();
  WireClient bob(server.Port());
  EXPECT_TRUE(bob.Login("bob", "b-pass").starts_with("<SESSIONPROVIDER")) << server.Stderr();
  // The session opened before the reload is still valid after it.
  EXPECT_EQ(alice.ProcessStamped("<ECHO action=\"x\"/>"), "<ECHO action=\"x\"/>");
  EXPECT_EQ(StatsOver(held), "HTTP/1.1 200 OK");
  // The lines after the reload go to a new file of the log's name.
  const std::string log = platform::ReadWholeFile(logPath);
  EXPECT_NE(log.find("SESSIONPROVIDER.login 200"), std::string::npos) << log;
  // The echo was sent after the reload, so its line must not be in the file that was moved away.
  EXPECT_EQ(platform::ReadWholeFile(logPath + ".1").find("ECHO.x"), std::string::npos);

  // A broken users file keeps the one in force, and says so.
  platform::WriteWholeFile(users, "carol\n");
  kill(server.Pid(), SIGHUP);
  EXPECT_TRUE(StderrTells(server, "appserver: reload: the users and rights in force stay: ", 1))
      << server.Stderr();
  WireClient again(server.Port());
  // The file on disk no longer names bob, so his login proves that the earlier list is still used.
  EXPECT_TRUE(again.Login("bob", "b-pass").starts_with("<SESSIONPROVIDER")) << server.Stderr();
  EXPECT_EQ(StatsOver(held), "HTTP/1.1 200 OK");
  close(held);
  EXPECT_EQ(server.Stop(), 0);
}

// The datagrams a service manager would receive on $NOTIFY_SOCKET, one at a time.
std::string NextNotification(int socketHandle) {
  timeval timeout{10, 0};
  setsockopt(socketHandle, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  char buffer[512];
  // A datagram socket keeps messages apart, so one recv gives exactly one notification; the empty
  // string means that none came within 10 seconds.
  const ssize_t got = recv(socketHandle, buffer, sizeof buffer, 0);
  return got <= 0 ? std::string() : std::string(buffer, static_cast<size_t>(got));
}

TEST(AppServerAdministration, TellsTheServiceManagerWhenReadyAndAroundAReload) {
  ScratchFolder folder;
  const std::string path = folder.Path() + "/notify";
  const int manager = socket(AF_UNIX, SOCK_DGRAM, 0);
  ASSERT_GE(manager, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path is a small fixed array. Being strictly shorter leaves at least one zero of the
  // cleared structure as terminator.
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::copy(path.begin(), path.end(), address.sun_path);
  // Bound before the server starts, because a notification sent to a name without a socket would
  // be lost.
  ASSERT_EQ(bind(manager, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The server inherits the variable through Spawn. It is taken away again right after the start,
  // so that servers started by later tests do not see it.
  setenv("NOTIFY_SOCKET", path.c_str(), 1);
  Server server({});
  unsetenv("NOTIFY_SOCKET");
  EXPECT_EQ(NextNotification(manager), "READY=1");
  kill(server.Pid(), SIGHUP);
  const std::string reloading = NextNotification(manager);
  // systemd's protocol wants the monotonic time along with RELOADING=1, and a new READY=1 when the
  // reload is over.
  EXPECT_TRUE(std::regex_match(reloading, std::regex("RELOADING=1\nMONOTONIC_USEC=[1-9]\\d*")))
      << reloading;
  EXPECT_EQ(NextNotification(manager), "READY=1");
  EXPECT_EQ(server.Stop(), 0);
  // The process has ended by now, but the datagram waits in the test's socket.
  EXPECT_EQ(NextNotification(manager), "STOPPING=1");
  close(manager);
}

TEST(AppServerAdministration, SighupPutsANewTlsCertificateInForceForNewConnectionsOnly) {
  if (!TestCertificates::Available()) GTEST_SKIP() << "openssl is missing";
  ScratchFolder first;
  ScratchFolder second;
  const TestCertificates before = TestCertificates::Make(first.Path());
  const TestCertificates after = TestCertificates::Make(second.Path());
  ScratchFolder settings;
  // The server gets copies under fixed names, so that the test can change their content under it.
  const std::string cert = settings.Make("server.pem", platform::ReadWholeFile(before.serverPem));
  const std::string key = settings.Make("server.key", platform::ReadWholeFile(before.serverKey));
  Server server({"--tls-cert", cert, "--tls-key", key});
  // Builds a new client that trusts one authority, so its first request makes a fresh handshake
  // and sees the certificate then in force.
  auto trusting = [&](const std::string& ca) {
    auto client = std::make_unique<httplib::SSLClient>("127.0.0.1", server.Port());
    client->set_ca_cert_path(ca.c_str());
    client->enable_server_certificate_verification(true);
    // Without keep-alive `old` would connect anew after the reload and meet the new certificate.
    client->set_keep_alive(true);
    return client;
  };
  // A failed handshake gives an empty result and so counts as no answer.
  auto answers = [](httplib::SSLClient& client) {
    httplib::Result result = client.Get("/stats");
    return result && result->status == 200;
  };
  std::unique_ptr<httplib::SSLClient> old = trusting(before.caPem);
  // This first request opens the connection that must outlive the reload.
  ASSERT_TRUE(answers(*old));

  // Both files are written before the signal, since a certificate and a key from different pairs
  // would be rejected.
  platform::WriteWholeFile(cert, platform::ReadWholeFile(after.serverPem));
  platform::WriteWholeFile(key, platform::ReadWholeFile(after.serverKey));
  kill(server.Pid(), SIGHUP);
  ASSERT_TRUE(StderrTells(server,
                          "appserver: reloaded the users, the rights, the TLS certificate and the "
                          "request log",
                          1))
      << server.Stderr();
  EXPECT_TRUE(answers(*trusting(after.caPem)));
  EXPECT_FALSE(answers(*trusting(before.caPem)));
  // The connection made before the reload goes on (a new one would not be trusted).
  EXPECT_TRUE(answers(*old));

  // A key that does not fit keeps the certificate in force.
  platform::WriteWholeFile(key, platform::ReadWholeFile(before.serverKey));
  kill(server.Pid(), SIGHUP);
  EXPECT_TRUE(StderrTells(server, "appserver: reload: the TLS certificate in force stays: ", 1))
      << server.Stderr();
  EXPECT_TRUE(answers(*trusting(after.caPem)));
}

TEST(AppServerAdministration, SighupPutsANewResourceDescriptionInForce) {
  ScratchFolder folder;
  folder.Make("master/Old.DLL", "old");
  folder.Make("master/New.OCX", "new");
  // A description with one required resource and a single mask, so that changing the mask changes
  // which of the two files may be fetched.
  auto description = [](const std::string& mask) {
    return "<RESOURCELIST><RESOURCE><RESOURCE NAME=\"CLIENT\" REQUIRED=\"1\"><ITEM><ITEM PATH=\"" +
           mask + "\"/></ITEM></RESOURCE></RESOURCE></RESOURCELIST>";
  };
  const std::string file = folder.Make("description.xml", description("*.DLL"));
  Server server({"--master", folder.Path() + "/master", "--resource-description", file});
  WireClient client(server.Port());
  ASSERT_TRUE(client.Login("nobody", "").starts_with("<SESSIONPROVIDER"));
  // Gives the file's decoded content, or "refused" for a reply that is not a CLIENTUPDATE
  // document.
  auto fetched = [&](const std::string& name) {
    const std::string reply = client.ProcessStamped(
        "<CLIENTUPDATE action=\"get_file\" file_name=\"" + name + "\"/>", false);
    return reply.starts_with("<CLIENTUPDATE")
               ? DecodeBase64(GetChildNode(LoadXMLRoot(reply), "FILE").Text())
               : std::string("refused");
  };
  EXPECT_EQ(fetched("New.OCX"), "refused");

  platform::WriteWholeFile(file, description("*.OCX"));
  kill(server.Pid(), SIGHUP);
  ASSERT_TRUE(StderrTells(server, "reloaded the users, the rights, the resource description", 1))
      << server.Stderr();
  // The session was opened before the reload and is used on, so the new description applies to
  // sessions already open.
  EXPECT_EQ(fetched("New.OCX"), "new");
  EXPECT_EQ(fetched("Old.DLL"), "refused");
  EXPECT_EQ(astest::RootAttribute(
                client.ProcessStamped("<CLIENTUPDATE action=\"get_resource_description\"/>"),
                "client_resource_description"),
            description("*.OCX"));

  // No XML, or a description that covers no file of the master, keeps the one in force.
  int failures = 0;
  // The second text is well-formed, but its mask matches neither of the master's files.
  for (const std::string& broken : {std::string("<RESOURCELIST"), description("*.EXE")}) {
    platform::WriteWholeFile(file, broken);
    kill(server.Pid(), SIGHUP);
    // The message stays in the stderr file, so the second round must wait for two occurrences; the
    // counter grows with each broken text.
    EXPECT_TRUE(StderrTells(
        server, "appserver: reload: the resource description in force stays: ", ++failures))
        << server.Stderr();
    EXPECT_EQ(fetched("New.OCX"), "new");
  }
}

}  // namespace
