// The appserver program: reads its switches, builds the protocol core and the HTTP front,
// prints "listening on ADDRESS:PORT" once bound, and serves until SIGTERM or SIGINT.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "appserver/AppServerCore.h"
#include "appserver/Digest.h"
#include "appserver/HttpFront.h"
#include "appserver/RequestLog.h"
#include "appserver/ServerOptions.h"
#include "platform/Clock.h"
#include "platform/Errors.h"
#include "platform/Files.h"

namespace {

constexpr int kExitBadSwitches = 2;
constexpr int kExitFailure = 1;
constexpr int kStopPollMs = 50;
// Uncovered master files named in the warning at start; --check lists them all.
constexpr size_t kUncoveredNamed = 10;

std::atomic<int> gStopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free atomics");

extern "C" void OnStopSignal(int signalNumber) { gStopSignal.store(signalNumber); }

// --hash-password: the users file line for `user`, the password read from stdin.
int WriteUsersLine(const std::string& user) {
  if (user.find(':') != std::string::npos || user.find('#') == 0) {
    std::fprintf(stderr, "appserver: a user name may not contain ':' or start with '#'\n");
    return kExitBadSwitches;
  }
  std::string password;
  std::getline(std::cin, password);
  if (!password.empty() && password.back() == '\r') password.pop_back();
  std::printf("%s:%s\n", user.c_str(), PasswordDigest(password).c_str());
  return 0;
}

// --check: the master files that no mask covers, one per line.
int ListUncovered(const AppServerCore& core, const AppServerOptions& options) {
  if (options.masterDir.empty()) throw Exception("--check needs --master");
  core.ClientUpdate().VerifyMaster();
  for (const std::string& name : core.ClientUpdate().UncoveredFiles()) {
    std::printf("%s\n", name.c_str());
  }
  return 0;
}

void WarnOfUncovered(const AppServerCore& core) {
  std::vector<std::string> uncovered = core.ClientUpdate().UncoveredFiles();
  if (uncovered.empty()) return;
  std::string names;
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
  if (options.tlsCertFile.empty() != options.tlsKeyFile.empty()) {
    throw Exception("--tls-cert and --tls-key go together");
  }
  FrontSettings settings;
  settings.maxBodyBytes = static_cast<size_t>(options.maxBodyBytes);
  settings.maxConnectionsPerPeer = options.maxConnectionsPerPeer;
  settings.maxConnections = options.maxConnections;
  settings.idleTimeoutSeconds = options.idleTimeoutSeconds;
  if (!options.tlsCertFile.empty()) {
    settings.tlsCertificate = platform::ReadWholeFile(options.tlsCertFile);
    settings.tlsKey = platform::ReadWholeFile(options.tlsKeyFile);
  }
  return settings;
}

int Serve(const AppServerOptions& options) {
  AppServerCore core(options);
  if (options.checkMaster) return ListUncovered(core, options);
  if (!options.masterDir.empty()) {
    core.ClientUpdate().VerifyMaster();
    WarnOfUncovered(core);
  }
  RequestLog log(options.logFile);
  HttpFront front(core, FrontSettingsOf(options), log);
  int port = front.Bind(options.listenHost, options.listenPort);
  if (!options.portFile.empty()) platform::WriteWholeFile(options.portFile, std::to_string(port));

  std::atomic<bool> serving{true};
  std::string failure;
  std::thread server([&] {
    try {
      front.Serve();
    } catch (const std::exception& error) {
      failure = error.what();
    }
    serving = false;
  });
  std::printf("listening on %s:%d\n", options.listenHost.c_str(), port);
  std::fflush(stdout);
  // The handler only notes the signal; the orderly stop happens here, on the main thread.
  while (gStopSignal.load() == 0 && serving.load()) platform::SleepMilliseconds(kStopPollMs);
  front.Stop();
  server.join();
  if (!failure.empty()) throw Exception(failure);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGTERM, OnStopSignal);
  std::signal(SIGINT, OnStopSignal);
  AppServerOptions options;
  try {
    options = ParseAppServerOptions(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const Exception& error) {
    std::fprintf(stderr, "appserver: %s\nTry 'appserver --help'.\n", error.Message().c_str());
    return kExitBadSwitches;
  }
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
