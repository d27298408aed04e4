// The appserver program: reads its switches, builds the protocol core and the HTTP front,
// prints "listening on ADDRESS:PORT" once bound, and serves until SIGTERM or SIGINT; SIGHUP
// reads the users and rights, the TLS certificate and the resource description again and
// reopens the request log.
#include <atomic>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "appserver/AdminFront.h"
#include "appserver/AppServerCore.h"
#include "appserver/CorbaFront.h"
#include "appserver/Digest.h"
#include "appserver/HttpFront.h"
#include "appserver/PasswordHash.h"
#include "appserver/RequestLog.h"
#include "appserver/ServerMetrics.h"
#include "appserver/ServerOptions.h"
#include "common/tuf/MasterRelease.h"
#include "common/tuf/MetadataFetcher.h"
#include "common/tuf/TufError.h"
#include "platform/Clock.h"
#include "platform/Errors.h"
#include "platform/FilePaths.h"
#include "platform/FileStreams.h"
#include "platform/ServiceManager.h"
#include "platform/ServiceSignals.h"
#include "platform/Terminal.h"

namespace {

// Status 2 answers a command line the parser refuses and a bad user name. Errors found later, such
// as a --corba-listen of the wrong form, end with 1.
constexpr int kExitBadSwitches = 2;
constexpr int kExitFailure = 1;
// Bounds each wait for a signal, so the main loop also notices when the server thread has ended by
// itself.
constexpr int kStopPollMs = 50;
// Uncovered master files named in the warning at start; --check lists them all.
constexpr size_t kUncoveredNamed = 10;

// --hash-password: the users file line for `user`, with the hash of the digest of a
// password asked for on the terminal (twice, not echoed) or read as one line of stdin.
int WriteUsersLine(const std::string& user) {
  // The printed line is NAME:HASH, so a ':' in the name would move the border between them. A '#'
  // matters only in front: "a#b" passes, "#ab" does not.
  if (user.find(':') != std::string::npos || user.find('#') == 0) {
    std::fprintf(stderr, "appserver: a user name may not contain ':' or start with '#'\n");
    return kExitBadSwitches;
  }
  std::optional<std::string> password = platform::ReadSecretLine("Password for " + user + ": ");
  if (!password || password->empty()) {
    std::fprintf(stderr, "appserver: an empty password is refused\n");
    return kExitFailure;
  }
  // Piped input supplies a single line, so the repetition is asked for only when a person is
  // typing.
  if (platform::IsTerminal(platform::StandardStream::Input)) {
    std::optional<std::string> again = platform::ReadSecretLine("The same password again: ");
    // Both sides are optionals. A second prompt that yields nothing compares unequal to the
    // password already held and is refused too.
    if (again != password) {
      std::fprintf(stderr, "appserver: the two passwords differ\n");
      return kExitFailure;
    }
  }
  // The line alone goes to stdout, while messages go to stderr, so the output can be redirected
  // into a file.
  std::printf("%s:%s\n", user.c_str(), HashLoginDigest(PasswordDigest(*password)).c_str());
  return 0;
}

// --check: the master files that no mask covers, one per line; then, when the master is a
// signed release, whether a client would accept it as it stands (on stderr, every file
// changed after publishing named; exit status 1 when not).
int CheckMaster(const AppServerCore& core, const AppServerOptions& options) {
  if (options.masterDir.empty()) throw Exception("--check needs --master");
  core.ClientUpdate().VerifyMaster();
  // Uncovered files are only listed; they do not change the exit status.
  for (const std::string& name : core.ClientUpdate().UncoveredFiles()) {
    std::printf("%s\n", name.c_str());
  }
  // For a master without release metadata the check ends here with success.
  if (!tuf::HasReleaseMetadata(options.masterDir)) return 0;
  // Verification starts from version 1 of the root file, read from the master's own metadata
  // folder.
  const std::string root = platform::JoinPath(
      platform::JoinPath(options.masterDir, tuf::kMetadataFolderName), tuf::RootFileName(1));
  tuf::MasterVerification verification;
  try {
    verification = tuf::VerifyMasterRelease(options.masterDir, platform::ReadWholeFile(root));
  } catch (const tuf::ETufError& error) {
    std::fprintf(stderr, "appserver: the signed release would be refused: %s\n", error.what());
    return kExitFailure;
  }
  if (!verification.differences.empty()) {
    std::fprintf(stderr, "appserver: %zu file(s) of the master differ from the signed release:\n",
                 verification.differences.size());
    for (const std::string& line : verification.differences) {
      std::fprintf(stderr, "  %s\n", line.c_str());
    }
    return kExitFailure;
  }
  std::fprintf(stderr,
               "appserver: the master is the signed release: %zu file(s), targets version %llu\n",
               verification.targets.Files().size(),
               static_cast<unsigned long long>(verification.targets.TargetsVersion()));
  return 0;
}

void WarnOfUncovered(const AppServerCore& core) {
  std::vector<std::string> uncovered = core.ClientUpdate().UncoveredFiles();
  if (uncovered.empty()) return;
  std::string names;
  // With 12 uncovered files the warning gives the count 12, ten names and ", ..."; with exactly 10
  // it gives all the names and no dots.
  for (size_t i = 0; i < uncovered.size() && i < kUncoveredNamed; ++i) {
    names += (i == 0 ? "" : ", ") + uncovered[i];
  }
  if (uncovered.size() > kUncoveredNamed) names += ", ...";
  std::fprintf(stderr,
               "appserver: warning: %zu file(s) of the master folder are covered by no mask of "
               "the resource description and are never sent (list them with --check): %s\n",
               uncovered.size(), names.c_str());
}

FrontSettings FrontSettingsOf(const AppServerOptions& options) {
  // True when exactly one of the two is given. Both empty means no TLS, and the TLS fields keep
  // their defaults.
  if (options.tlsCertFile.empty() != options.tlsKeyFile.empty()) {
    throw Exception("--tls-cert and --tls-key go together");
  }
  FrontSettings settings;
  settings.maxBodyBytes = static_cast<size_t>(options.maxBodyBytes);
  settings.maxConnectionsPerPeer = options.maxConnectionsPerPeer;
  settings.maxConnections = options.maxConnections;
  settings.idleTimeoutSeconds = options.idleTimeoutSeconds;
  settings.trustedProxies = options.trustedProxies;
  if (!options.tlsCertFile.empty()) {
    // The settings carry the contents and not the paths, so a certificate renewed on disk takes
    // effect only through Reload. An unreadable file stops the start before the port is bound.
    settings.tlsCertificate = platform::ReadWholeFile(options.tlsCertFile);
    settings.tlsKey = platform::ReadWholeFile(options.tlsKeyFile);
  }
  return settings;
}

// Starts the CORBA front on --corba-listen; returns where it listens.
std::string StartCorba(CorbaFront& corba, const AppServerOptions& options) {
  // The caller must have checked that the switch was given; the optional is read without a test.
  const std::string& value = *options.corbaListen;
  // The last colon separates the port, as an IPv6 address has colons of its own: "[::1]:2809"
  // splits into "[::1]" and "2809", and the brackets are then removed to leave "::1".
  const size_t colon = value.rfind(':');
  std::string host = colon == std::string::npos ? std::string() : value.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  // -1 marks a port that is absent or cannot be converted, so a missing colon and a std::stoi
  // exception end in the same message below. Port 0 passes the range test.
  int port = -1;
  try {
    port = colon == std::string::npos ? -1 : std::stoi(value.substr(colon + 1));
  } catch (const std::exception&) {
  }
  if (host.empty() || port < 0 || port > 65535) {
    throw Exception("--corba-listen: '" + value + "' is not of the form ADDRESS:PORT");
  }
  const CorbaSslFiles ssl{options.corbaSslCert, options.corbaSslKey, options.corbaSslCA};
  if (ssl.Enabled() && (ssl.keyFile.empty() || ssl.caFile.empty())) {
    throw Exception("--corba-ssl-cert needs --corba-ssl-key and --corba-ssl-ca");
  }
  const int bound =
      corba.Start(host, port, ssl, CorbaLimits{options.idleTimeoutSeconds, options.maxConnections});
  // Written after Start has returned, so the file holds the port actually bound and its appearance
  // means that the front is up.
  if (!options.corbaPortFile.empty()) {
    platform::WriteWholeFile(options.corbaPortFile, std::to_string(bound));
  }
  return host + ":" + std::to_string(bound) + (ssl.Enabled() ? " (ssl)" : "");
}

// What SIGHUP reads again. Each part that fails keeps what was in force and says so on
// stderr; the connections and the sessions of users still named stay.
void Reload(AppServerCore& core, HttpFront& front, RequestLog& log, const AppServerOptions& options,
            std::atomic<uint64_t>& count, std::atomic<uint64_t>& failed) {
  // The service manager regards the service as reloading until READY=1 follows, so that notice is
  // sent at the end even when a part has failed.
  platform::NotifyServiceManager("RELOADING=1");
  bool ok = true;
  if (!options.tlsCertFile.empty()) {
    // Each part has its own try, so a broken certificate does not keep the users or the log from
    // being renewed. Both files are read before the replacement is called; an unreadable key
    // leaves the pair in force.
    try {
      front.ReplaceTlsCertificate(platform::ReadWholeFile(options.tlsCertFile),
                                  platform::ReadWholeFile(options.tlsKeyFile));
    } catch (const std::exception& error) {
      ok = false;
      std::fprintf(stderr, "appserver: reload: the TLS certificate in force stays: %s\n",
                   error.what());
    }
  }
  try {
    core.ReloadAccess(options);
  } catch (const std::exception& error) {
    ok = false;
    std::fprintf(stderr, "appserver: reload: the users and rights in force stay: %s\n",
                 error.what());
  }
  // Without the switch there is no file to read again.
  if (options.resourceDescriptionFile) {
    try {
      core.ReloadDescription(options);
    } catch (const std::exception& error) {
      ok = false;
      std::fprintf(stderr, "appserver: reload: the resource description in force stays: %s\n",
                   error.what());
    }
  }
  try {
    log.Reopen();
  } catch (const std::exception& error) {
    ok = false;
    std::fprintf(stderr, "appserver: reload: the request log stays where it was: %s\n",
                 error.what());
  }
  if (ok) {
    std::fprintf(stderr, "appserver: reloaded the users, the rights%s%s and the request log\n",
                 options.tlsCertFile.empty() ? "" : ", the TLS certificate",
                 options.resourceDescriptionFile ? ", the resource description" : "");
  }
  // Every attempt counts, failed ones included: three reloads of which one failed give 3 and 1.
  // Several failing parts still make one failed reload.
  ++count;
  if (!ok) ++failed;
  platform::NotifyServiceManager("READY=1");
}

// Why the server should get no clients now; empty when it is ready.
std::string NotReadyReason(const HttpFront& front, const AppServerOptions& options) {
  if (!front.Serving()) return "the main listener does not serve";
  // Without a master folder, serving is all that readiness requires.
  if (options.masterDir.empty()) return {};
  try {
    // The listing is thrown away; what matters is whether it throws. Since it runs at each
    // question, a folder that disappears later makes the server not ready without a restart.
    platform::ListDirectory(options.masterDir);
  } catch (const std::exception& error) {
    return "the master folder cannot be read: " + std::string(error.what());
  }
  return {};
}

int Serve(const AppServerOptions& options) {
  AppServerCore core(options);
  // The check returns before the request log is opened or a port bound, so it can run beside a
  // serving instance.
  if (options.checkMaster) return CheckMaster(core, options);
  if (!options.masterDir.empty()) {
    core.ClientUpdate().VerifyMaster();
    WarnOfUncovered(core);
  }
  RequestLog log(options.logFile, options.logChunks);
  ServerMetrics metrics;
  // Update summaries reach the log and the metrics through this sink; ordinary request lines reach
  // the metrics through the observer set below.
  core.SetUpdateSummarySink([&log, &metrics](const RequestLog::UpdateLine& line) {
    log.Write(line);
    metrics.ObserveUpdate(line);
  });
  log.SetObserver([&metrics](const RequestLog::Line& line) { metrics.Observe(line); });
  HttpFront front(core, FrontSettingsOf(options), log);
  // Binding happens here and serving only later on the server thread, so a port that cannot be had
  // fails the start before anything is announced.
  int port = front.Bind(options.listenHost, options.listenPort);
  std::atomic<uint64_t> reloads{0};
  std::atomic<uint64_t> failedReloads{0};
  // The two callbacks give the readiness answer and the metrics text. They hold references to
  // core, front, metrics and the counters, which are declared earlier and therefore outlive the
  // admin front.
  AdminFront admin({[&] { return NotReadyReason(front, options); },
                    [&] {
                      ServerMetrics::Gauges gauges;
                      gauges.sessions = core.SessionCount();
                      gauges.jobs = core.JobCount();
                      gauges.connections = front.OpenConnections();
                      gauges.ready = NotReadyReason(front, options).empty();
                      gauges.reloads = reloads.load();
                      gauges.failedReloads = failedReloads.load();
                      return metrics.Text(gauges);
                    }});
  std::string adminAddress;
  if (options.adminHost) {
    const int adminPort = admin.Start(*options.adminHost, options.adminPort);
    adminAddress = *options.adminHost + ":" + std::to_string(adminPort);
    if (!options.adminPortFile.empty()) {
      platform::WriteWholeFile(options.adminPortFile, std::to_string(adminPort));
    }
  }
  if (!options.portFile.empty()) platform::WriteWholeFile(options.portFile, std::to_string(port));
  // The CORBA front is up before the first line is printed, so that whoever waits for that
  // line finds both fronts serving.
  CorbaFront corba(core);
  std::string corbaAddress;
  if (options.corbaListen) corbaAddress = StartCorba(corba, options);

  // True from the start and not set by the thread: otherwise the loop below could test it before
  // the thread had run and stop the server at once.
  std::atomic<bool> serving{true};
  // A plain string written by the server thread; it may be read only after the join.
  std::string failure;
  std::thread server([&] {
    // An exception leaving a thread's function would terminate the process, so its text is kept
    // for the main thread to raise.
    try {
      front.Serve();
    } catch (const std::exception& error) {
      failure = error.what();
    }
    serving = false;
  });
  std::printf("listening on %s:%d\n", options.listenHost.c_str(), port);
  if (options.corbaListen) std::printf("corba listening on %s\n", corbaAddress.c_str());
  if (options.adminHost) std::printf("admin listening on %s\n", adminAddress.c_str());
  // Into a pipe stdout is buffered in full, and a program waiting for the line would not see it
  // without the flush.
  std::fflush(stdout);
  platform::NotifyServiceManager("READY=1");
  // The handlers only note the signals; the reload and the orderly stop happen here, on the
  // main thread.
  while (serving.load()) {
    const platform::ServiceSignal signal = platform::ServiceSignals::Next(kStopPollMs);
    // The loop ends either by this signal or because the server thread has cleared `serving`; both
    // ways lead through the same shutdown.
    if (signal == platform::ServiceSignal::Stop) break;
    if (signal == platform::ServiceSignal::Reload) {
      Reload(core, front, log, options, reloads, failedReloads);
    }
  }
  platform::NotifyServiceManager("STOPPING=1");
  // The admin front goes first, as its callbacks query the others. The HTTP front must be stopped
  // before the join, which waits for Serve to return.
  admin.Stop();
  corba.Stop();
  front.Stop();
  server.join();
  // Raised only after everything has stopped, so a failed listener ends in main with its message
  // and status 1, whereas a requested stop returns 0.
  if (!failure.empty()) throw Exception(failure);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    // Done before the switches are read, and so before the server's threads exist and the loop in
    // Serve begins asking for signals.
    platform::ServiceSignals::Install();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "appserver: %s\n", error.what());
    return kExitFailure;
  }
  AppServerOptions options;
  try {
    options = ParseAppServerOptions(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const Exception& error) {
    std::fprintf(stderr, "appserver: %s\nTry 'appserver --help'.\n", error.Message().c_str());
    return kExitBadSwitches;
  }
  // The first match wins: help, then version, then the password line; none of these builds the
  // server.
  if (options.showHelp) {
    std::fputs(AppServerHelpText().c_str(), stdout);
    return 0;
  }
  if (options.showVersion) {
    std::fputs(AppServerVersionText().c_str(), stdout);
    return 0;
  }
  if (!options.hashPasswordUser.empty()) return WriteUsersLine(options.hashPasswordUser);
  try {
    return Serve(options);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "appserver: %s\n", error.what());
    return kExitFailure;
  }
}
