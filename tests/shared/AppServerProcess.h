#pragma once

// A running appserver for the integration tests of several test programs. Kept
// in this header alone, because each test program builds only the sources of
// its own folder.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

// Connection settings text for an HTTP session at `url`.
inline std::string HttpSettingsText(const std::string& url) {
  return "[SERVER]\r\nServerMode=HTTP\r\n[HTTP]\r\nURL=" + url + "\r\n";
}

// A running appserver: started from the build's program folder on 127.0.0.1
// and a port of its own choosing, with the switches given plus
// "--stats <file>", so a test can count the requests it received. The
// constructor returns once the server has printed its "listening on" line;
// the destructor stops it (SIGTERM, then waits for it).
//
// Owned by one test; one thread.
class AppServerProcess {
 public:
  // `statsFile`: where the server keeps its request counts.
  AppServerProcess(const std::vector<std::string>& switches, std::string statsFile)
      : FStatsFile(std::move(statsFile)) {
    std::vector<std::string> args = {KS_BIN_DIR "/appserver", "--listen", "127.0.0.1:0", "--stats",
                                     FStatsFile};
    args.insert(args.end(), switches.begin(), switches.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    int rc = posix_spawn(&FPid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    FOutput = pipeEnds[0];
    if (rc != 0) {
      FPid = -1;
      close(FOutput);
      FOutput = -1;
      throw std::runtime_error("cannot start " + args[0]);
    }

    // The first line tells the port; end of output first means the server
    // gave up (its reason is on the test's standard error).
    static constexpr char kListening[] = "listening on 127.0.0.1:";
    std::string line;
    char c = 0;
    while (true) {
      ssize_t got = read(FOutput, &c, 1);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0 || c == '\n') break;
      line += c;
    }
    if (line.rfind(kListening, 0) != 0) {
      Stop();
      throw std::runtime_error("appserver did not start: '" + line + "'");
    }
    FPort = std::stoi(line.substr(sizeof(kListening) - 1));
  }
  ~AppServerProcess() { Stop(); }
  AppServerProcess(const AppServerProcess&) = delete;
  AppServerProcess& operator=(const AppServerProcess&) = delete;

  int Port() const { return FPort; }
  // "http://127.0.0.1:<port>/".
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(FPort) + "/"; }
  // Connection settings text for a session that talks to this server.
  std::string SettingsText() const { return HttpSettingsText(Url()); }

  // The request counts by key ("CLIENTUPDATE.get_file", "job_process", ...).
  std::map<std::string, int64_t> Stats() const {
    std::map<std::string, int64_t> counts;
    std::ifstream in(FStatsFile);
    std::string key;
    int64_t count = 0;
    while (in >> key >> count) counts[key] = count;
    return counts;
  }
  int64_t Count(const std::string& key) const {
    auto counts = Stats();
    auto found = counts.find(key);
    return found == counts.end() ? 0 : found->second;
  }

  // Ends the server at once (SIGTERM, then waits for it): later requests find
  // no one listening. Stopping twice does nothing.
  void Stop() {
    if (FPid > 0) {
      kill(FPid, SIGTERM);
      int status = 0;
      while (waitpid(FPid, &status, 0) < 0 && errno == EINTR) {
      }
      FPid = -1;
    }
    if (FOutput >= 0) {
      close(FOutput);
      FOutput = -1;
    }
  }

 private:
  int FPid = -1;
  int FOutput = -1;  // read end of the server's standard output
  int FPort = 0;
  std::string FStatsFile;
};
