/*
 * Turns the command line, and a config file it may name, into an AppServerOptions.
 * ParseAppServerOptions first lets WithConfigFile put the file's switches ahead of the command
 * line's own, then has CLI11 collect the raw strings of each switch in a CommandLine, and last
 * hands these strings, in the order given, to the handlers in ValueSwitches, which convert, check
 * and store them. The table in Switches feeds the parser, the help text and the config file
 * reader, so a new switch that takes a value needs an entry in both tables. Bad values are thrown
 * as EConvertError.
 */
#include "appserver/ServerOptions.h"

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "common/TextUtils.h"
#include "platform/Errors.h"
#include "platform/FileStreams.h"

namespace {

// Declared as never returning, so callers can go on with the checked value without an else branch.
// For --update-kind with the value x the message reads "--update-kind: 'x' is not a number from 0
// to 4".
[[noreturn]] void BadValue(const std::string& name, const std::string& value,
                           const std::string& expected) {
  throw EConvertError(fmt::format("{}: '{}' is not {}", name, value, expected));
}

int ParseInt(const std::string& name, const std::string& text, int minimum, int maximum) {
  // A text that is no number becomes minimum - 1, which the range check rejects, so both mistakes
  // end in the same message. With a minimum of 0 the fallback is -1. The minimum must stay above
  // the lowest int, or the subtraction overflows.
  int32_t value = StrToIntDef(text, minimum - 1);
  if (text.empty() || value < minimum || value > maximum) {
    BadValue(name, text, fmt::format("a number from {} to {}", minimum, maximum));
  }
  return value;
}

int64_t ParseInt64(const std::string& name, const std::string& text, int64_t minimum,
                   int64_t maximum) {
  // Starts just outside the range. If StrToInt64 throws, the value stays there and the check below
  // reports the text together with the allowed range, which is why the exception is swallowed.
  int64_t value = minimum - 1;
  try {
    value = StrToInt64(text);
  } catch (const EConvertError&) {
  }
  if (text.empty() || value < minimum || value > maximum) {
    BadValue(name, text, fmt::format("a number from {} to {}", minimum, maximum));
  }
  return value;
}

// "HEAD:TAIL" split at the first colon; both parts must be present (TAIL may be empty only
// when `tailOptional`).
void SplitPair(const std::string& name, const std::string& value, bool tailOptional,
               std::string& head, std::optional<std::string>& tail) {
  // Later colons stay in the tail: "A:b:c" gives head "A" and tail "b:c". Without a colon the head
  // is the whole value and the tail is unset, which passes only when tailOptional is true. "A:"
  // sets the tail to an empty string, which is not the same as unset and passes in both modes.
  size_t colon = value.find(':');
  head = value.substr(0, colon);
  tail.reset();
  if (colon != std::string::npos) tail = value.substr(colon + 1);
  if (head.empty() || (!tail && !tailOptional)) BadValue(name, value, "of the form NAME:VALUE");
}

FaultRule TextFault(const std::string& name, const std::string& value, FaultKind kind) {
  FaultRule rule;
  rule.kind = kind;
  std::optional<std::string> text;
  SplitPair(name, value, false, rule.selector, text);
  // The optional surely holds a value here, because SplitPair throws on a missing colon when the
  // tail is not optional.
  rule.text = *text;
  return rule;
}

// SELECTOR:CODE:TEXT
FaultRule CodeTextFault(const std::string& name, const std::string& value, FaultKind kind,
                        int64_t minimum, int64_t maximum) {
  FaultRule rule;
  rule.kind = kind;
  std::optional<std::string> rest;
  SplitPair(name, value, false, rule.selector, rest);
  // SplitPair has cut off the selector, so this colon ends the code. "A:12:x:y" becomes selector
  // "A", code 12 and text "x:y"; "A:12" has no second colon and is rejected.
  size_t colon = rest->find(':');
  if (colon == std::string::npos) BadValue(name, value, "of the form NAME:CODE:TEXT");
  std::string code = rest->substr(0, colon);
  int64_t number = 0;
  try {
    number = StrToInt64(code);
  } catch (const EConvertError&) {
    BadValue(name, code, "a number");
  }
  // The comparison is made in 64 bits, so a code too large for 32 bits is refused rather than cut
  // down. The caller sets the limits, such as 0 to 9999 for --fault-orv.
  if (number < minimum || number > maximum) BadValue(name, code, "a valid error code");
  rule.code = number;
  rule.text = rest->substr(colon + 1);
  return rule;
}

// SELECTOR[:N]; N (default 1) is how many matching requests the fault applies to.
FaultRule CountedFault(const std::string& name, const std::string& value, FaultKind kind) {
  FaultRule rule;
  rule.kind = kind;
  std::optional<std::string> count;
  SplitPair(name, value, true, rule.selector, count);
  // "A" alone applies once and "A:3" three times. "A:" does not fall back to 1: its count is
  // present but empty, and ParseInt rejects an empty text.
  rule.uses = count ? ParseInt(name, *count, 1, 1000000) : 1;
  return rule;
}

void ParseListen(const std::string& value, AppServerOptions& options) {
  // The last colon is the one before the port, because an IPv6 address has colons of its own:
  // "[::1]:8080" splits into "[::1]" and "8080". A colon in first place would mean an empty
  // address and is refused.
  size_t colon = value.rfind(':');
  if (colon == std::string::npos || colon == 0) BadValue("--listen", value, "ADDRESS:PORT");
  std::string host = value.substr(0, colon);
  // The brackets serve to set an IPv6 address apart from the port, so the stored host is "::1"
  // without them. The size check leaves a bare "[]" as it is.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  options.listenHost = host;
  options.listenPort = ParseInt("--listen", value.substr(colon + 1), 0, 65535);
}

// "PORT" (on loopback) or "ADDRESS:PORT".
void ParseAdminListen(const std::string& value, AppServerOptions& options) {
  const size_t colon = value.rfind(':');
  // "9100" has no colon, so it is all port and the host becomes 127.0.0.1. "[::1]:9100" goes
  // through the same split and bracket removal as --listen.
  std::string host = colon == std::string::npos ? "127.0.0.1" : value.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  // Catches ":9100", where a colon is present but nothing stands before it; the loopback default
  // applies only when there is no colon.
  if (host.empty()) BadValue("--admin-listen", value, "PORT or ADDRESS:PORT");
  options.adminHost = host;
  options.adminPort = ParseInt(
      "--admin-listen", colon == std::string::npos ? value : value.substr(colon + 1), 0, 65535);
}

using ValueHandler = std::function<void(const std::string& name, const std::string& value,
                                        AppServerOptions& options)>;

const std::map<std::string, ValueHandler>& ValueSwitches() {
  using O = AppServerOptions;
  using S = const std::string&;
  // Built on first use and shared afterwards. A handler gets the switch name along with the value
  // so that its error message can name the switch. Flags and --config have no entry here;
  // ParseAppServerOptions deals with them itself. Limits beyond the int range need ParseInt64, as
  // --max-memory does with its upper bound of 2 to the power 50.
  static const std::map<std::string, ValueHandler> switches = {
      {"--listen", [](S, S v, O& o) { ParseListen(v, o); }},
      {"--port-file", [](S, S v, O& o) { o.portFile = v; }},
      {"--admin-listen", [](S, S v, O& o) { ParseAdminListen(v, o); }},
      {"--admin-port-file", [](S, S v, O& o) { o.adminPortFile = v; }},
      {"--corba-listen", [](S, S v, O& o) { o.corbaListen = v; }},
      {"--corba-port-file", [](S, S v, O& o) { o.corbaPortFile = v; }},
      {"--corba-ssl-cert", [](S, S v, O& o) { o.corbaSslCert = v; }},
      {"--corba-ssl-key", [](S, S v, O& o) { o.corbaSslKey = v; }},
      {"--corba-ssl-ca", [](S, S v, O& o) { o.corbaSslCA = v; }},
      {"--stats", [](S, S v, O& o) { o.statsFile = v; }},
      {"--log", [](S, S v, O& o) { o.logFile = v; }},
      {"--log-chunks",
       [](S n, S v, O& o) {
         // The match is exact, so "Yes" or "1" is refused rather than read as no.
         if (v != "yes" && v != "no") BadValue(n, v, "yes or no");
         o.logChunks = v == "yes";
       }},
      {"--tls-cert", [](S, S v, O& o) { o.tlsCertFile = v; }},
      {"--tls-key", [](S, S v, O& o) { o.tlsKeyFile = v; }},
      {"--max-body",
       [](S n, S v, O& o) { o.maxBodyBytes = ParseInt(n, v, 1024, 1024 * 1024 * 1024); }},
      {"--max-connections-per-peer",
       [](S n, S v, O& o) { o.maxConnectionsPerPeer = ParseInt(n, v, 0, 1000000); }},
      {"--max-connections", [](S n, S v, O& o) { o.maxConnections = ParseInt(n, v, 1, 1000000); }},
      {"--idle-timeout", [](S n, S v, O& o) { o.idleTimeoutSeconds = ParseInt(n, v, 1, 86400); }},
      {"--max-memory",
       [](S n, S v, O& o) { o.maxMemoryBytes = ParseInt64(n, v, 64 << 20, int64_t{1} << 50); }},
      {"--hash-password", [](S, S v, O& o) { o.hashPasswordUser = v; }},
      {"--users", [](S, S v, O& o) { o.usersFile = v; }},
      {"--rights", [](S, S v, O& o) { o.rightsFile = v; }},
      {"--client-ca", [](S, S v, O& o) { o.clientCaFile = v; }},
      {"--session-idle",
       [](S n, S v, O& o) { o.sessionIdleSeconds = ParseInt(n, v, 1, 30 * 86400); }},
      {"--max-sessions-per-user",
       [](S n, S v, O& o) { o.maxSessionsPerUser = ParseInt(n, v, 1, 10000000); }},
      {"--max-sessions-per-peer",
       [](S n, S v, O& o) { o.maxSessionsPerPeer = ParseInt(n, v, 1, 10000000); }},
      {"--job-keep", [](S n, S v, O& o) { o.jobKeepSeconds = ParseInt(n, v, 1, 7 * 86400); }},
      {"--job-memory",
       [](S n, S v, O& o) { o.maxJobBytesPerSession = ParseInt(n, v, 1024, 1024 * 1024 * 1024); }},
      {"--slow-task", [](S, S v, O& o) { o.slowTasks.push_back(v); }},
      {"--stats-task", [](S, S v, O& o) { o.statsTasks.push_back(v); }},
      {"--slow-ms", [](S n, S v, O& o) { o.slowMs = ParseInt(n, v, 0, 3600000); }},
      {"--master", [](S, S v, O& o) { o.masterDir = v; }},
      {"--release-grace",
       [](S n, S v, O& o) { o.releaseGraceSeconds = ParseInt(n, v, 0, 30 * 86400); }},
      {"--master-listing",
       [](S n, S v, O& o) {
         if (v != "kept" && v != "every-request") BadValue(n, v, "kept or every-request");
         o.keepMasterListings = v == "kept";
       }},
      {"--resource-description", [](S, S v, O& o) { o.resourceDescriptionFile = v; }},
      {"--update-kind", [](S n, S v, O& o) { o.updateKind = ParseInt(n, v, 0, 4); }},
      {"--share-folder", [](S, S v, O& o) { o.shareFolder = v; }},
      {"--paths-list", [](S, S v, O& o) { o.pathsList = v; }},
      {"--update-server-ini", [](S, S v, O& o) { o.updateServerIni = v; }},
      {"--update-server-ini-file", [](S, S v, O& o) { o.updateServerIniFile = v; }},
      {"--updater-params", [](S, S v, O& o) { o.updaterParamsFile = v; }},
      {"--datasets", [](S, S v, O& o) { o.datasetsFile = v; }},
      {"--shared-state", [](S, S v, O& o) { o.sharedState = v; }},
      {"--shared-state-password-file", [](S, S v, O& o) { o.sharedStatePasswordFile = v; }},
      {"--trusted-proxy", [](S, S v, O& o) { o.trustedProxies.push_back(v); }},
      {"--warning",
       [](S n, S v, O& o) {
         // TextFault is borrowed here just to split SEL:TEXT. The kind it is given is dropped with
         // the rule, and nothing is added to the faults.
         FaultRule rule = TextFault(n, v, FaultKind::Error);
         o.warnings.push_back({rule.selector, rule.text});
       }},
      {"--hint",
       [](S n, S v, O& o) {
         FaultRule rule = TextFault(n, v, FaultKind::Error);
         o.hints.push_back({rule.selector, rule.text});
       }},
      {"--gate",
       [](S n, S v, O& o) {
         GateRule rule;
         std::optional<std::string> count;
         SplitPair(n, v, false, rule.selector, count);
         // At least 2, since a gate for a single request would have nobody to wait for. The
         // dereference is valid because SplitPair was told that the count is required.
         rule.count = ParseInt(n, *count, 2, 1000);
         o.gates.push_back(rule);
       }},
      {"--gate-ms", [](S n, S v, O& o) { o.gateWaitMs = ParseInt(n, v, 1, 3600000); }},
      {"--fault-error",
       [](S n, S v, O& o) { o.faults.push_back(TextFault(n, v, FaultKind::Error)); }},
      {"--fault-exception",
       [](S n, S v, O& o) { o.faults.push_back(TextFault(n, v, FaultKind::Exception)); }},
      {"--fault-orv",
       [](S n, S v, O& o) { o.faults.push_back(CodeTextFault(n, v, FaultKind::Orv, 0, 9999)); }},
      {"--fault-ignorable",
       [](S n, S v, O& o) {
         // Negative codes are accepted too; the limits are those of a signed 32-bit number.
         o.faults.push_back(CodeTextFault(n, v, FaultKind::Ignorable, INT32_MIN, INT32_MAX));
       }},
      {"--fault-code8",
       [](S n, S v, O& o) { o.faults.push_back(CountedFault(n, v, FaultKind::Code8)); }},
      {"--fault-abort",
       [](S n, S v, O& o) { o.faults.push_back(CountedFault(n, v, FaultKind::Abort)); }},
      {"--fault-drop",
       [](S n, S v, O& o) { o.faults.push_back(CountedFault(n, v, FaultKind::Drop)); }},
      {"--fault-bad-gzip",
       [](S n, S v, O& o) {
         // Alone: every task's answer is damaged.
         if (v.empty()) {
           o.faults.push_back({FaultKind::BadGzip, "*", -1, 0, ""});
         } else {
           o.faults.push_back(CountedFault(n, v, FaultKind::BadGzip));
         }
       }},
      {"--fault-job-fail",
       [](S n, S v, O& o) {
         FaultRule rule;
         rule.kind = FaultKind::JobFail;
         std::optional<std::string> message;
         SplitPair(n, v, true, rule.selector, message);
         // With "SEL" alone the message is unset and the text becomes empty, just as it does with
         // "SEL:".
         rule.text = message.value_or("");
         o.faults.push_back(rule);
       }},
  };
  return switches;
}

}  // namespace

namespace {

// One switch on the command line and its line in the help text.
struct SwitchHelp {
  const char* name;
  const char* value;  // the value's name in the help text; empty for a flag
  const char* text;
  // When true, the parser also accepts the switch without a value, and the handler must then cope
  // with an empty string.
  bool optionalValue = false;
};

const std::vector<SwitchHelp>& Switches() {
  // CommandLine registers the switches in this order. An empty second field makes an entry a flag,
  // which decides how the parser binds it and whether a config file line may carry a value for it.
  static const std::vector<SwitchHelp> switches = {
      {"--listen", "ADDR:PORT", "address to bind (default 127.0.0.1:0; port 0 = any free port)"},
      {"--port-file", "FILE", "also write the bound port number to FILE"},
      {"--admin-listen", "[ADDR:]PORT",
       "serve GET /livez, /readyz and /metrics (Prometheus text format), and nothing else, on "
       "this address (default address 127.0.0.1; not served without this switch)"},
      {"--admin-port-file", "FILE", "write the admin address's port to FILE once bound"},
      {"--config", "FILE",
       "read switches from FILE, one a line: the name without dashes, then the value after "
       "'=' or a space; a flag alone; '#' starts a comment line. Switches on the command line "
       "replace the file's"},
      {"--stats", "FILE",
       "rewrite FILE after every request with the request counts, one \"KEY COUNT\" line per "
       "kind (the text of GET /stats, which answers on loopback only)"},
      {"--log", "FILE",
       "append the request log to FILE instead of stderr: one line per request with time, "
       "peer, session, task, status, bytes in and out and milliseconds, and one line per "
       "update"},
      {"--log-chunks", "yes|no",
       "no: leave the answered get_file requests out of the request log (the update's line "
       "sums them up; default yes)"},
      {"--verbose", "", "accepted as before; every request is logged anyway (see --log)"},
      {"--tls-cert", "FILE", "serve HTTPS with this certificate chain (PEM); needs --tls-key"},
      {"--tls-key", "FILE", "the private key (PEM) of --tls-cert"},
      {"--max-body", "BYTES",
       "largest request body, counted after every decoding (default 33554432)"},
      {"--max-connections-per-peer", "N",
       "open connections one address may hold (default 64; 0 = no cap)"},
      {"--max-connections", "N", "open connections in all (default 10000)"},
      {"--max-memory", "BYTES",
       "memory the requests in progress may hold together, bodies and parsed tasks; a request "
       "that does not fit is refused (default 1073741824)"},
      {"--idle-timeout", "SECONDS",
       "close a connection that sends nothing for this long, also in the middle of a request "
       "(default 30)"},
      {"--users", "FILE",
       "accounts, one \"name:hash\" line each as --hash-password writes it ('#' starts a "
       "comment); a password in clear or as an unsalted digest is refused at start. "
       "\"nobody\" with the empty password may log in unless --no-anonymous"},
      {"--hash-password", "USER",
       "ask for a password (without echo on a terminal, else one line of stdin) and print "
       "the users file line for USER with its salted Argon2id hash, then end"},
      {"--rights", "FILE",
       "what each user may do: lines \"USER read=PROVIDER,...|*|- update=yes|no\"; a user "
       "not named reads no data provider and receives updates"},
      {"--no-anonymous", "", "refuse every login as \"nobody\""},
      {"--client-ca", "FILE",
       "certificate authorities (PEM) that client certificates of crtlogin and verify_cert "
       "must chain to; without it certificate login is refused"},
      {"--session-idle", "SECONDS", "end a session unused this long (default 28800)"},
      {"--max-sessions-per-user", "N",
       "open sessions one user may hold (default 10000; a named user's new login replaces "
       "its session, so this bounds \"nobody\")"},
      {"--max-sessions-per-peer", "N", "open sessions opened from one address (default 256)"},
      {"--job-keep", "SECONDS",
       "drop a finished background job whose result is not fetched after this long (default "
       "600)"},
      {"--job-memory", "BYTES",
       "largest total of the results one session's background jobs hold (default 67108864)"},
      {"--stats-task", "SEL",
       "count these tasks too (--stats counts the wire methods and the tasks the server "
       "implements, never names only a client chose)"},
      {"--slow-task", "SEL",
       "answer the tasks SEL selects as background jobs (repeatable): \"job started:N\", "
       "status documents until complete, then the result on job_fetch"},
      {"--slow-ms", "N", "how long such a job runs, in milliseconds (default 1000)"},
      {"--fault-error", "SEL:MESSAGE", "answer \"error:\" + error document with MESSAGE"},
      {"--fault-exception", "SEL:MESSAGE", "answer \"exception:\" + error document"},
      {"--fault-orv", "SEL:CODE:TEXT", "answer \"ORV-CODE: TEXT\", CODE in four digits"},
      {"--fault-ignorable", "SEL:CODE:PARAM",
       "answer an ignorable error until the task comes again with an ignore_exception for "
       "that code (and that PARAM, or no param)"},
      {"--fault-code8", "SEL[:N]", "answer an error document with code 8"},
      {"--fault-abort", "SEL[:N]", "answer an error document with code -2147467260 (E_ABORT)"},
      {"--fault-drop", "SEL[:N]", "close the connection without any answer"},
      {"--fault-bad-gzip", "SEL[:N]",
       "send the task's answer as a \"gzipv2\" payload whose CRC-32 is wrong; without a "
       "value: every task's answer",
       true},
      {"--fault-job-fail", "SEL[:MESSAGE]",
       "run the task as a background job that ends with an error document"},
      {"--gate", "SEL:N",
       "hold the first N requests SEL selects until all N are being served at the same time "
       "(repeatable)"},
      {"--gate-ms", "N", "how long a request waits at a gate that stays shut (default 30000)"},
      {"--warning", "SEL:TEXT", "add TEXT to WARNINGS in the answers of SEL (repeatable)"},
      {"--hint", "SEL:TEXT", "add TEXT to HINTS in the answers of SEL (repeatable)"},
      {"--master", "DIR",
       "master copy for compare_files and get_file; the server does not start when it is "
       "missing, unreadable or holds no file the resource description covers"},
      {"--release-grace", "SECONDS",
       "when --master is a symbolic link turned to a new release, a session that began on the "
       "old one is served from it for up to SECONDS after it began (default 3600; 0: never)"},
      {"--master-listing", "MODE",
       "kept (the default): the listings of the master's folders are kept while the kernel's "
       "change notifications vouch for them (folders on network or user-space file systems "
       "are read by every request); every-request: every compare_files reads them"},
      {"--check", "",
       "list the master's files that no mask of the resource description covers (they are "
       "never sent); for a signed release (.tuf in the master) also check that a client would "
       "accept it and name every file changed after publishing (exit status 1); then end"},
      {"--resource-description", "FILE",
       "resource description XML, sent as client_resource_description and used for the "
       "masks (default: the built-in list, not sent)"},
      {"--update-kind", "N", "client_update_type_default (0..4)"},
      {"--share-folder", "PATH", "client_share_folder"},
      {"--paths-list", "TEXT", "client_pathes_list"},
      {"--update-server-ini", "TEXT",
       "update_server_ini: ini text naming a separate update server"},
      {"--update-server-ini-file", "FILE", "the same, read from FILE"},
      {"--updater-params", "FILE", "XML text sent in the child client_updater_params"},
      {"--corba-listen", "ADDR:PORT",
       "serve the CORBA front too, under the object keys SessionProvider, DataSetProvider and "
       "TransactEngine (port 0: any free port)"},
      {"--corba-port-file", "FILE", "write the CORBA front's port to FILE once bound"},
      {"--corba-ssl-cert", "FILE", "certificate of the CORBA front; with the key and CA: SSL only"},
      {"--corba-ssl-key", "FILE", "the certificate's private key"},
      {"--corba-ssl-ca", "FILE", "CA that client certificates must come from"},
      {"--datasets", "FILE|URI",
       "SQLite database, or PostgreSQL database as postgresql://..., whose tables and views "
       "are the data providers (DATASETFETCH, get_metadata); change tracking is installed in "
       "it"},
      {"--shared-state", "ADDRESS",
       "keep sessions and jobs in the Redis server at redis://HOST:PORT[/DB] or unix:PATH, "
       "shared with the other instances of a fleet"},
      {"--shared-state-password-file", "FILE", "the Redis password, the first line of FILE"},
      {"--trusted-proxy", "ADDRESS",
       "a load balancer whose X-Forwarded-For header names the client's address (again for "
       "each one)"},
  };
  return switches;
}

constexpr const char* kHelpFooter = R"(
Selectors (SEL): "*" (everything), a wire method ("job_get_status"), a task's root
element ("CLIENTUPDATE") or root and action ("CLIENTUPDATE.get_file"); ASCII case is
ignored. N after a selector is how many matching requests a fault hits (default 1).
Once bound the server prints one line "listening on ADDRESS:PORT"; SIGTERM or SIGINT
end it (exit 0). SIGHUP reads the users and rights files, the TLS certificate and the resource
description again and reopens the request log, closing no connection; a file
that fails keeps the old one in force. A switch that
adds a rule (--fault-*, --gate, --warning, --hint, --slow-task, --stats-task) may be
given again; any other switch only once. A bad switch ends the server with exit code 2,
a failure to start with 1.
)";

// The parser of the command line. Every switch collects each of its values, so that the
// values can be handed to their handlers in command-line order afterwards.
struct CommandLine {
  // The options registered in the constructor refer to the members below, so a CommandLine must
  // stay at its address for as long as the parser is used.
  CLI::App app{
      "A compact application server for the client updater: the HTTP wire format (form "
      "and octet-stream POSTs to \"/\"), sessions, tasks, background jobs, error documents "
      "and the CLIENTUPDATE service over a master folder.",
      "appserver"};
  // The parser keeps a reference to each vector. That works because a std::map does not move its
  // elements when more are inserted; a container that relocates them would leave the earlier
  // options dangling.
  std::map<std::string, std::vector<std::string>> values;
  bool verbose = false;
  bool help = false;
  bool version = false;
  bool check = false;
  bool noAnonymous = false;

  CommandLine() {
    // Removes CLI11's own help flag, which would end the parse with an exception. The -h,--help
    // flag added below merely sets a bool, so a request for help comes back as an ordinary option.
    app.set_help_flag();
    app.footer(kHelpFooter);
    app.get_formatter()->column_width(36);
    for (const SwitchHelp& item : Switches()) {
      std::string name = item.name;
      if (*item.value == '\0') {
        // Each flag is tied to its bool by name, with --check as the fallback. A new flag in
        // Switches needs its own branch here, or it would set check.
        bool* flag = name == "--verbose"        ? &verbose
                     : name == "--no-anonymous" ? &noAnonymous
                                                : &check;
        app.add_flag(name, *flag, item.text);
        continue;
      }
      // TakeAll keeps the values of repeated switches instead of failing on them;
      // ParseAppServerOptions decides later which repeats are allowed. Without
      // allow_extra_args(false) a vector option could also swallow the words after its value,
      // whereas now each occurrence takes one.
      CLI::Option* option = app.add_option(name, values[name], item.text)
                                ->type_name(item.value)
                                ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
                                ->allow_extra_args(false);
      if (item.optionalValue) option->expected(0, 1);
    }
    // These two are registered here and not in Switches, so code that walks that table does not
    // meet them.
    app.add_flag("--version", version, "print the version, then end");
    app.add_flag("-h,--help", help, "this text");
  }
};

}  // namespace

namespace {

// The switches that add a rule, or a name to a list, each time they are given.
bool MayRepeat(const std::string& name) {
  static const std::set<std::string> kRepeatable = {"--slow-task", "--stats-task", "--warning",
                                                    "--hint", "--gate"};
  return kRepeatable.count(name) > 0 || name.starts_with("--fault-");
}

bool IsFlag(const std::string& name) {
  // False means either a switch with a value or a name not in the table, --help and --version
  // among them. Callers therefore have to make sure that the name is a known switch before they
  // expect a value after it.
  for (const SwitchHelp& item : Switches()) {
    if (name == item.name) return *item.value == '\0';
  }
  return false;
}

bool IsSwitch(const std::string& name) {
  // Named separately because the table does not hold them. ConfigFileArguments, which accepts
  // neither in a file, has to exclude them itself.
  if (name == "--version" || name == "--help") return true;
  for (const SwitchHelp& item : Switches()) {
    if (name == item.name) return true;
  }
  return false;
}

// "--master=/srv" gives "--master". Without an equals sign find returns npos and the whole
// argument comes back.
std::string SwitchName(const std::string& arg) { return arg.substr(0, arg.find('=')); }

// The arguments with "--config FILE" replaced by the file's switches, less those the
// command line gives itself.
std::vector<std::string> WithConfigFile(const std::vector<std::string>& args) {
  // Receives the command line without --config and its value, in unchanged order.
  std::vector<std::string> rest;
  std::optional<std::string> path;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (SwitchName(arg) != "--config") {
      rest.push_back(arg);
      continue;
    }
    if (path) throw EConvertError("--config is given twice; it takes one value");
    // The name is known to be --config, which has 8 characters, so a longer argument has its
    // equals sign at index 8 and the path starts at index 9.
    if (arg.size() > 8) {
      path = arg.substr(9);
    } else if (i + 1 < args.size()) {
      // Steps over the path as well, so that it does not end up in rest as a stray argument.
      path = args[++i];
    } else {
      throw EConvertError("--config needs a value");
    }
  }
  if (!path) return rest;
  // One use on the command line drops all of the file's lines for that switch, even for switches
  // that add rules: with two hint lines in the file and one --hint on the command line, only the
  // latter counts.
  std::set<std::string> given;
  for (const std::string& arg : rest) {
    if (arg.starts_with("--")) given.insert(SwitchName(arg));
  }
  std::vector<std::string> merged;
  const std::vector<std::string> fromFile =
      ConfigFileArguments(platform::ReadWholeFile(*path), *path);
  // The list has one element for a flag and two for any other switch. ConfigFileArguments
  // guarantees that layout, so reading element i + 1 stays within bounds.
  for (size_t i = 0; i < fromFile.size(); ++i) {
    const bool flag = IsFlag(fromFile[i]);
    if (given.count(fromFile[i]) == 0) {
      merged.push_back(fromFile[i]);
      if (!flag) merged.push_back(fromFile[i + 1]);
    }
    // The value is passed over even when the switch was dropped; otherwise the next round would
    // take it for a name.
    if (!flag) ++i;
  }
  // The file's switches come first, so its rules also precede those of the command line when the
  // handlers run.
  merged.insert(merged.end(), rest.begin(), rest.end());
  // The path is put back as a single argument, so the parser sees --config exactly once and
  // ParseAppServerOptions can record the file's name. An equals sign within the path does no harm,
  // since the split is made at the first one.
  merged.push_back("--config=" + *path);
  return merged;
}

}  // namespace

// Translates config text into arguments: a flag becomes its name, any other switch its name
// followed by its value as a separate element. "max-body = 4096" yields "--max-body" and "4096".
// Blank lines and lines starting with '#' add nothing, and the first bad line throws. The path
// serves error messages alone; the file has been read by the caller.
std::vector<std::string> ConfigFileArguments(const std::string& text, const std::string& path) {
  std::vector<std::string> arguments;
  size_t start = 0;
  int number = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // The last line may lack its line feed; it then runs to the end of the text.
    if (end == std::string::npos) end = text.size();
    std::string line = Trim(text.substr(start, end - start));
    start = end + 1;
    // Counted before blank and comment lines are skipped, so that messages give the line number an
    // editor shows.
    ++number;
    if (line.empty() || line.front() == '#') continue;
    const size_t split = line.find_first_of("= \t");
    const std::string name = "--" + Trim(line.substr(0, split));
    std::string value = split == std::string::npos ? std::string() : Trim(line.substr(split));
    // The name ends at the first separator, so a space before the equals sign leaves that sign at
    // the front of the value. One is removed and later ones stay: "paths-list = a=b" gives "a=b".
    if (!value.empty() && value.front() == '=') value = Trim(value.substr(1));
    // Asks for a separator, not for a non-empty value. "stats=" thus passes with an empty value,
    // while "stats" alone is refused, and "verbose=" is refused because a flag takes none.
    const bool hasValue = split != std::string::npos;
    // It throws each time it is called, so the code after a check can rely on the condition.
    // Messages start with path and line, as in "FILE:3: 'abc' is no switch".
    auto bad = [&](const std::string& what) {
      throw EConvertError(fmt::format("{}:{}: {}", path, number, what));
    };
    if (name == "--config") bad("a config file cannot name another");
    // Has to come before the IsFlag test, which answers false for unknown names and would lead to
    // a complaint about a missing value. A name written with its dashes also ends here, as two
    // more have been put in front.
    if (name == "--help" || name == "--version" || !IsSwitch(name)) {
      bad(fmt::format("'{}' is no switch", name.substr(2)));
    }
    if (IsFlag(name)) {
      if (hasValue) bad(fmt::format("'{}' takes no value", name.substr(2)));
      arguments.push_back(name);
      continue;
    }
    if (!hasValue) bad(fmt::format("'{}' needs a value", name.substr(2)));
    arguments.push_back(name);
    arguments.push_back(value);
  }
  return arguments;
}

// Help, version and check requests are merely recorded in the result, and the rest of the line is
// still examined: "--help --max-body x" throws instead of returning with showHelp set.
AppServerOptions ParseAppServerOptions(const std::vector<std::string>& commandLine) {
  const std::vector<std::string> args = WithConfigFile(commandLine);
  CommandLine line;
  // "--name=value" as two arguments, so that an empty value after "=" stays a value.
  std::vector<std::string> reversed;
  // CLI11's parse of a vector takes the arguments from the back, so the list is built in reverse,
  // with a value pushed before its name. "--stats=a --verbose" becomes "--verbose", "a",
  // "--stats".
  for (auto arg = args.rbegin(); arg != args.rend(); ++arg) {
    size_t equals = arg->find('=');
    if (arg->starts_with("--") && equals != std::string::npos) {
      reversed.push_back(arg->substr(equals + 1));
      reversed.push_back(arg->substr(0, equals));
    } else {
      reversed.push_back(*arg);
    }
  }
  try {
    line.app.parse(reversed);
  } catch (const CLI::ParseError& error) {
    // Turns the library's exception into the type the rest of the parsing throws, so the caller
    // needs to handle no CLI11 types.
    throw EConvertError(error.what());
  }
  for (const auto& [name, values] : line.values) {
    // Each switch that takes a value has an entry, empty if it was not given. A switch present
    // both in the file and on the command line does not fail here, because WithConfigFile has
    // already dropped the file's use of it.
    if (values.size() > 1 && !MayRepeat(name)) {
      throw EConvertError(name + " is given twice; it takes one value");
    }
  }
  AppServerOptions options;
  options.verbose = line.verbose;
  options.showHelp = line.help;
  options.showVersion = line.version;
  options.checkMaster = line.check;
  // The switch is negative and the option positive, so anonymous login stays on unless
  // --no-anonymous is given.
  options.anonymousLogin = !line.noAnonymous;
  // The values in the order they were given: rules keep their order, and a later value of
  // a single-valued switch replaces an earlier one.
  std::map<std::string, size_t> taken;
  // The parse order names an option again for each value, and taken remembers how many of its
  // values have been used. For "--hint A:x --fault-drop B --hint C:y" the first visit to --hint
  // takes "A:x" and the second "C:y", with the fault rule handled in between.
  for (const CLI::Option* option : line.app.parse_order()) {
    std::string name = option->get_name();
    if (name == "--config") {
      // The list cannot be empty here, as the option is in the parse order and WithConfigFile has
      // added it with its path.
      options.configFile = line.values[name].front();
      continue;
    }
    auto handler = ValueSwitches().find(name);
    if (handler == ValueSwitches().end()) continue;  // a flag
    const std::vector<std::string>& values = line.values[name];
    // A name seen for the first time starts at zero, since operator[] creates the entry with that
    // value.
    size_t& index = taken[name];
    if (index >= values.size()) continue;
    handler->second(name, values[index++], options);
  }
  return options;
}

// Builds a fresh parser just to format the help, so the text comes from the same switch table that
// parsing uses and depends on no arguments.
std::string AppServerHelpText() { return CommandLine().app.help(); }

std::string AppServerVersionText() {
  // The macro has to expand to a string. The text ends with its own line feed, so it can be
  // printed as it is.
  return std::string("appserver ") + KS_APPSERVER_VERSION + "\n";
}
