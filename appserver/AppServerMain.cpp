// The appserver program: reads its switches, builds the protocol core and the HTTP front,
// prints "listening on ADDRESS:PORT" once bound, and serves until SIGTERM or SIGINT.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "appserver/AppServerCore.h"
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

extern "C" void OnStopSignal(int signalNumber) { gStopSignal.store(signalNumber); }

int Serve(const AppServerOptions& options) {
  AppServerCore core(options);
  HttpFront front(core, options.verbose);
  int port = front.Bind(options.listenHost, options.listenPort);
  if (!options.portFile.empty()) platform::WriteWholeFile(options.portFile, std::to_string(port));
  std::printf("listening on %s:%d\n", options.listenHost.c_str(), port);
  std::fflush(stdout);

  std::atomic<bool> serving{true};
  std::thread server([&] {
    front.Serve();
    serving = false;
  });
  // The handler only notes the signal; the orderly stop happens here, on the main thread.
  while (gStopSignal.load() == 0 && serving.load()) platform::SleepMilliseconds(kStopPollMs);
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
