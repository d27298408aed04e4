#include "tests/support/AppServerProcess.h"

#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "platform/Process.h"

extern char** environ;

std::string HttpSettingsText(const std::string& url) {
  return "[SERVER]\r\nServerMode=HTTP\r\n[HTTP]\r\nURL=" + url + "\r\n";
}

AppServerProcess::AppServerProcess(const std::vector<std::string>& switches, std::string statsFile)
    : FStatsFile(std::move(statsFile)) {
  std::vector<std::string> args = {KS_BIN_DIR "/appserver"};
  // A caller's own --listen replaces the default; port 0 lets the system pick a free one.
  if (std::find(switches.begin(), switches.end(), "--listen") == switches.end()) {
    args.insert(args.end(), {"--listen", "127.0.0.1:0"});
  }
  if (!FStatsFile.empty()) args.insert(args.end(), {"--stats", FStatsFile});
  args.insert(args.end(), switches.begin(), switches.end());
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
  int failed = posix_spawn(&FPid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held this write end, the read loop below would see no end of output from a
  // server that died early.
  close(ends[1]);
  FOutput = ends[0];
  if (failed != 0) {
    FPid = -1;
    close(FOutput);
    FOutput = -1;
    throw std::runtime_error("cannot start " + args[0]);
  }

  // The first line tells the port; the end of the output first means the
  // server gave up (its reason is on the test's standard error).
  bool lineEnded = false;
  char c = 0;
  while (true) {
    ssize_t got = read(FOutput, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    if (c == '\n') {
      lineEnded = true;
      break;
    }
    FLine += c;
  }
  const std::string prefix = "listening on ";
  const size_t colon = FLine.rfind(':');
  if (!lineEnded || !FLine.starts_with(prefix) || colon == std::string::npos) {
    // A destructor does not run for a constructor that throws, so the child is reaped here. A
    // complete but unexpected line means the server may still be running, hence SIGKILL; without a
    // line end its output is over and waiting is enough.
    int code = Stop(lineEnded ? SIGKILL : 0);
    throw std::runtime_error("appserver did not start (exit code " + std::to_string(code) + "): '" +
                             FLine + "'");
  }
  FPort = std::stoi(FLine.substr(colon + 1));
}

AppServerProcess::~AppServerProcess() { Stop(); }

std::map<std::string, int64_t> AppServerProcess::Stats() const {
  std::map<std::string, int64_t> counts;
  if (FStatsFile.empty()) return counts;
  // A running server answers with its counts as they are; the file follows them within a
  // second, and has them all once the server has ended.
  std::string text;
  if (FPid > 0) {
    httplib::Client plain("127.0.0.1", FPort);
    if (httplib::Result result = plain.Get("/stats"); result && result->status == 200) {
      text = result->body;
    } else {
      httplib::SSLClient tls("127.0.0.1", FPort);
      tls.enable_server_certificate_verification(false);  // only counts are read, on loopback
      if (httplib::Result secure = tls.Get("/stats"); secure && secure->status == 200) {
        text = secure->body;
      }
    }
  }
  if (text.empty()) {
    std::ifstream in(FStatsFile);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::istringstream in(text);
  std::string key;
  int64_t count = 0;
  while (in >> key >> count) counts[key] = count;
  return counts;
}

int64_t AppServerProcess::Count(const std::string& key) const {
  auto counts = Stats();
  auto found = counts.find(key);
  return found == counts.end() ? 0 : found->second;
}

int AppServerProcess::Stop(int signalNumber) {
  if (FPid <= 0) return -1;
  if (signalNumber != 0) kill(FPid, signalNumber);
  int code = platform::WaitForChildExit(FPid);
  // Clearing the id makes a second Stop return -1 and keeps a signal from going to a reused
  // process id.
  FPid = -1;
  if (FOutput >= 0) {
    close(FOutput);
    FOutput = -1;
  }
  return code;
}

std::string HashedUsersLine(const std::string& user, const std::string& password) {
  const std::string command =
      "printf '%s\\n' '" + password + "' | " KS_BIN_DIR "/appserver --hash-password '" + user + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run: " + command);
  std::string line;
  std::array<char, 256> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) line += buffer.data();
  if (pclose(pipe) != 0 || !line.starts_with(user + ":")) {
    throw std::runtime_error("appserver --hash-password failed: " + command);
  }
  return line;
}
