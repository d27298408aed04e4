// The appserver program: reads its switches, builds the protocol core and the HTTP front,
// prints "listening on ADDRESS:PORT" once bound, and serves until SIGTERM or SIGINT.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "appserver/AppServerCore.h"
#include "appserver/CorbaFront.h"
#include "appserver/HttpFront.h"
#include "appserver/ServerOptions.h"
#include "platform/Clock.h"
#include "platform/Errors.h"
#include "platform/Files.h"

namespace {

constexpr int kExitBadSwitches = 2;
constexpr int kExitFailure = 1;
constexpr int kStopPollMs = 50;

std::atomic<int> gStopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free atomics");

// Does nothing but a lock-free store, because a signal handler may not lock, allocate or print.
extern "C" void OnStopSignal(int signalNumber) { gStopSignal.store(signalNumber); }

// Starts the CORBA front on --corba-listen; returns where it listens.
std::string StartCorba(CorbaFront& corba, const AppServerOptions& options) {
  const std::string& value = *options.corbaListen;
  // The last colon separates the port, because an IPv6 address has colons of its own: "[::1]:9000"
  // gives the host "[::1]", whose brackets are then removed, and the port 9000.
  const size_t colon = value.rfind(':');
  std::string host = colon == std::string::npos ? std::string() : value.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  // Stays -1 when the colon is missing or std::stoi throws, so one range check below refuses all
  // these cases. Port 0 passes; the port that Start returns is the one reported.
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
  const int bound = corba.Start(host, port, ssl);
  if (!options.corbaPortFile.empty()) {
    platform::WriteWholeFile(options.corbaPortFile, std::to_string(bound));
  }
  return host + ":" + std::to_string(bound) + (ssl.Enabled() ? " (ssl)" : "");
}

int Serve(const AppServerOptions& options) {
  AppServerCore core(options);
  HttpFront front(core, options.verbose);
  int port = front.Bind(options.listenHost, options.listenPort);
  if (!options.portFile.empty()) platform::WriteWholeFile(options.portFile, std::to_string(port));
  // The CORBA front is up before the first line is printed, so that whoever waits for that
  // line finds both fronts serving.
  CorbaFront corba(core);
  std::string corbaAddress;
  if (options.corbaListen) corbaAddress = StartCorba(corba, options);
  std::printf("listening on %s:%d\n", options.listenHost.c_str(), port);
  if (options.corbaListen) std::printf("corba listening on %s\n", corbaAddress.c_str());
  std::fflush(stdout);

  std::atomic<bool> serving{true};
  std::thread server([&] {
    front.Serve();
    serving = false;
  });
  // The handler only notes the signal; the orderly stop happens here, on the main thread.
  while (gStopSignal.load() == 0 && serving.load()) platform::SleepMilliseconds(kStopPollMs);
  corba.Stop();
  front.Stop();
  server.join();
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
  try {
    return Serve(options);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "appserver: %s\n", error.what());
    return kExitFailure;
  }
}
