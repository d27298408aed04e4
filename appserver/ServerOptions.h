#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The configuration of one appserver run, as its command line gives it. Files named here
// are read when the server is built, not while the switches are parsed.

// What a fault rule does to a request it matches.
enum class FaultKind {
  Error,      // answers the task with an "error:" document (MESSAGE = text)
  Exception,  // answers the task with an "exception:" document (MESSAGE = text)
  Orv,        // answers the task with "ORV-" + four-digit code + ": " + text
  Ignorable,  // an ignorable error (code, PARAM = text) until a rerun ignores it
  Code8,      // an error document with code 8
  Abort,      // an error document with the lost-connection code (E_ABORT)
  Drop,       // closes the connection without answering
  BadGzip,    // sends the task's answer as a damaged "gzipv2" payload
  JobFail,    // runs the task as a background job that ends with an error (MESSAGE = text)
};

// One fault rule. `selector` names the requests it matches: "*" (all), a wire method
// ("job_get_status"), a task's root element ("CLIENTUPDATE") or root and action
// ("CLIENTUPDATE.get_file"); ASCII case is ignored.
struct FaultRule {
  FaultKind kind = FaultKind::Error;
  std::string selector;
  int uses = -1;  // how many more matching requests it applies to; -1 = every one
  int64_t code = 0;
  std::string text;
};

// A gate that holds the first `count` requests `selector` matches until all of them are
// being served at once (see RequestGate).
struct GateRule {
  std::string selector;
  int count = 2;
};

// A warning or hint added to the answers of the tasks `selector` matches.
struct NoteRule {
  std::string selector;
  std::string text;
};

struct AppServerOptions {
  std::string listenHost = "127.0.0.1";
  int listenPort = 0;  // 0: any free port
  // The admin address (/livez, /readyz, /metrics); absent: not served.
  std::optional<std::string> adminHost;
  int adminPort = 0;
  std::string adminPortFile;
  std::string configFile;  // where switches were read from besides the command line
  std::string portFile;
  std::string statsFile;
  bool verbose = false;
  std::string logFile;    // the request log; empty: stderr
  bool logChunks = true;  // false: the answered get_file requests are left out of the log

  // Serving HTTPS instead of HTTP: the certificate chain and its private key (PEM).
  std::string tlsCertFile;
  std::string tlsKeyFile;

  // Limits that hold for every connection, logged in or not.
  int64_t maxBodyBytes = 32 * 1024 * 1024;  // a request body, after every decoding
  int maxConnectionsPerPeer = 64;           // open connections of one address; 0: no cap
  int maxConnections = 10000;               // open connections in all
  int idleTimeoutSeconds = 30;              // a connection silent that long is closed
  // What the requests in progress may hold together: bodies, unpacked texts, parsed tasks.
  int64_t maxMemoryBytes = int64_t{1} << 30;

  std::string usersFile;
  std::string rightsFile;      // empty: no provider may be read, every user receives updates
  std::string clientCaFile;    // authorities of client certificates; empty: no certificate login
  bool anonymousLogin = true;  // false: "nobody" is refused

  // Sessions and the jobs they leave behind.
  int sessionIdleSeconds = 8 * 60 * 60;  // a session unused that long is ended
  int maxSessionsPerUser = 10000;
  int maxSessionsPerPeer = 256;
  int jobKeepSeconds = 600;                          // a finished job not fetched is dropped then
  int64_t maxJobBytesPerSession = 64 * 1024 * 1024;  // answers one session's jobs may hold

  std::vector<std::string> slowTasks;  // selectors of tasks answered as background jobs
  // Selectors of further tasks --stats counts (the server answers procedures it does not
  // implement by echo and counts none of them otherwise).
  std::vector<std::string> statsTasks;
  int slowMs = 1000;  // how long such a job runs
  std::vector<FaultRule> faults;
  std::vector<GateRule> gates;
  int gateWaitMs = 30000;  // how long a request waits at a gate that stays shut
  std::vector<NoteRule> warnings;
  std::vector<NoteRule> hints;

  std::string masterDir;
  bool keepMasterListings = true;  // false: every compare_files reads the master's folders
  // How long a session stays on the release it began with after the master's link is turned.
  int releaseGraceSeconds = 3600;
  std::optional<std::string> resourceDescriptionFile;
  std::optional<int> updateKind;
  std::optional<std::string> shareFolder;
  std::optional<std::string> pathsList;
  std::optional<std::string> updateServerIni;
  std::optional<std::string> updateServerIniFile;
  std::optional<std::string> updaterParamsFile;

  std::string datasetsFile;  // SQLite file or PostgreSQL URI of the data providers; empty: none

  // The engine that a fleet of instances keeps its sessions and jobs in ("redis://HOST:PORT"
  // or "unix:PATH"); empty: this instance's memory. Its password comes from a file only.
  std::string sharedState;
  std::string sharedStatePasswordFile;
  // Peer addresses of load balancers whose X-Forwarded-For names the client (see
  // ForwardedPeer.h).
  std::vector<std::string> trustedProxies;

  std::optional<std::string> corbaListen;  // ADDRESS:PORT of the CORBA front, when it runs
  std::string corbaPortFile;
  std::string corbaSslCert, corbaSslKey, corbaSslCA;  // all three: SSL connections only

  bool showHelp = false;
  bool showVersion = false;
  bool checkMaster = false;      // list the master's files no mask covers, then end
  std::string hashPasswordUser;  // write a users file line for this user, then end
};

// Reads the switches (without the program name). Each switch takes its value as the next
// argument or after "=" ("--slow-ms=200"); a rule switch adds a rule each time it is
// given, any other switch given twice is refused. "--config FILE" reads further switches
// from FILE (see ConfigFileArguments); a switch on the command line replaces the file's
// lines of that switch. Throws EConvertError naming the switch for an unknown switch, a
// missing value, a value of the wrong form or a switch given twice, and EOSError for a
// config file that cannot be read.
AppServerOptions ParseAppServerOptions(const std::vector<std::string>& args);

// The switches a config file's text gives, as command-line arguments: one switch a line,
// its name without the dashes, then its value after "=" or a space ("listen =
// 0.0.0.0:8080", "listen 0.0.0.0:8080"); a flag alone on its line ("no-anonymous"). Blank
// lines and lines whose first character other than a space is '#' are skipped; spaces
// around the name and the value do not count. Throws EConvertError naming the line for an
// unknown switch, a value missing or a value after a flag, and for "config" itself.
std::vector<std::string> ConfigFileArguments(const std::string& text, const std::string& path);

// The text of "appserver --help": every switch and what it does.
std::string AppServerHelpText();

// The text of "appserver --version".
std::string AppServerVersionText();
