#pragma once

#include <string>
#include <vector>

#include "tests/server/TestSupport.h"

// The appserver program built beside the tests.
inline const std::string kAppServer = KS_BIN_DIR "/appserver";

// A running appserver on 127.0.0.1 and a port of its own choosing, started
// with the switches given; stopped with the object. Port() is 0 when the
// server did not come up. One test, one thread.
class RunningAppServer {
 public:
  RunningAppServer(const TempFolder& folder, const std::vector<std::string>& switches);
  ~RunningAppServer() { Stop(); }
  RunningAppServer(const RunningAppServer&) = delete;
  RunningAppServer& operator=(const RunningAppServer&) = delete;

  // Ends the server at once: later requests find no one listening.
  void Stop();

  int Port() const { return FPort; }
  // "http://127.0.0.1:<port>/"
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(FPort) + "/"; }
  // Connection settings that select the HTTP transport to this server.
  std::string SettingsText() const {
    return "[SERVER]\r\nServerMode=HTTP\r\n[HTTP]\r\nURL=" + Url() + "\r\n";
  }

 private:
  int FPid = -1;
  int FPort = 0;
};
