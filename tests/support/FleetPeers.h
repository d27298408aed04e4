#pragma once

#include <memory>
#include <string>
#include <vector>

// The peers a fleet of appservers needs, started by a test as its own processes in a
// folder of its own: never the machine's services, never a fixed port.

// The full path of an installed program (searched in PATH, /usr/sbin and /usr/bin);
// empty when it is not installed.
std::string InstalledProgram(const std::string& name);

// A program run in the foreground with its output in a file; the destructor ends it with
// SIGTERM (SIGKILL after a while) and waits for it. One test, one thread.
class PeerProcess {
 public:
  PeerProcess(const std::vector<std::string>& argv, const std::string& outputFile);
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  // Whether it still runs.
  bool Running();
  int Pid() const { return FPid; }

 private:
  int FPid = -1;
};

// redis-server listening on a local socket in `folder` only (no TCP port), keeping nothing
// on disk. The constructor returns once it answers; throws std::runtime_error when it
// does not start.
class RedisPeer {
 public:
  explicit RedisPeer(const std::string& folder);
  // The address for appserver --shared-state.
  std::string Address() const { return "unix:" + FSocket; }

 private:
  std::string FSocket;
  PeerProcess FProcess;
};

// HAProxy on 127.0.0.1 and a free port, passing HTTP requests to the appservers on
// `ports` of 127.0.0.1 in turn, with the retry and health-check settings of
// contrib/haproxy.cfg except that the check is a connection to the main port. The
// appservers on `backups` take requests only while none of `ports` is up. The constructor
// returns once it accepts connections; throws std::runtime_error when it does not start.
class LoadBalancerPeer {
 public:
  LoadBalancerPeer(const std::string& folder, const std::vector<int>& ports,
                   const std::vector<int>& backups = {});
  int Port() const { return FPort; }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(FPort) + "/"; }

 private:
  int FPort = 0;
  std::unique_ptr<PeerProcess> FProcess;
};
