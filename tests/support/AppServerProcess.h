#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Connection settings text for an HTTP session at `url`.
std::string HttpSettingsText(const std::string& url);

// The users file line of `user` with `password`, as "appserver --hash-password" of the
// build writes it (the password must hold no single quote). Throws std::runtime_error when
// the program fails.
std::string HashedUsersLine(const std::string& user, const std::string& password);

// The real appserver program of the build, started with the switches given on
// 127.0.0.1 and a port of its own choosing (unless the switches name a
// --listen address themselves), and with "--stats <file>" when a statistics
// file is given, so that a test can count the requests it received. The
// constructor returns once the server has printed its "listening on" line;
// when the program ends without it, the constructor throws
// std::runtime_error naming its exit code and that line. The destructor ends
// a server that is still running with SIGTERM and waits for it.
//
// Owned by one test; one thread.
class AppServerProcess {
 public:
  explicit AppServerProcess(const std::vector<std::string>& switches = {},
                            std::string statsFile = "");
  ~AppServerProcess();
  AppServerProcess(const AppServerProcess&) = delete;
  AppServerProcess& operator=(const AppServerProcess&) = delete;

  int Port() const { return FPort; }
  // The line the server printed once bound.
  const std::string& ListeningLine() const { return FLine; }
  // "http://127.0.0.1:<port>/".
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(FPort) + "/"; }
  // Connection settings text for a session that talks to this server.
  std::string SettingsText() const { return HttpSettingsText(Url()); }

  // The request counts by key ("CLIENTUPDATE.get_file", "job_process", ...),
  // read from the statistics file; empty without one.
  std::map<std::string, int64_t> Stats() const;
  int64_t Count(const std::string& key) const;

  // Sends `signalNumber` (0 sends nothing and waits for the server to end on
  // its own) and returns its exit code (128 + the signal number when a signal
  // ended it); -1 when it was stopped before. Later requests find no one
  // listening.
  int Stop(int signalNumber = 15);

 private:
  int FPid = -1;
  int FOutput = -1;  // read end of the server's standard output
  int FPort = 0;
  std::string FLine;
  std::string FStatsFile;
};
