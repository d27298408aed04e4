#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// A running appserver for integration tests: started from the build's program
// folder on 127.0.0.1 and a port of its own choosing, with the switches given
// plus "--stats <file>", so a test can count the requests it received. The
// constructor returns once the server has printed its "listening on" line;
// the destructor stops it (SIGTERM, then waits for it).
//
// Owned by one test; one thread.
class AppServerProcess {
 public:
  // `statsFile`: where the server keeps its request counts.
  AppServerProcess(const std::vector<std::string>& switches, std::string statsFile);
  ~AppServerProcess();
  AppServerProcess(const AppServerProcess&) = delete;
  AppServerProcess& operator=(const AppServerProcess&) = delete;

  int Port() const { return FPort; }
  // "http://127.0.0.1:<port>/".
  std::string Url() const;
  // Connection settings text for a session that talks to this server.
  std::string SettingsText() const;

  // The request counts by key ("CLIENTUPDATE.get_file", "job_process", ...).
  std::map<std::string, int64_t> Stats() const;
  int64_t Count(const std::string& key) const;

 private:
  void Stop();

  int FPid = -1;
  int FOutput = -1;  // read end of the server's standard output
  int FPort = 0;
  std::string FStatsFile;
};

// Connection settings text for an HTTP session at `url`.
std::string HttpSettingsText(const std::string& url);
