#include "tests/server/RunningAppServer.h"

#include <fstream>

#include "platform/Clock.h"
#include "platform/Process.h"

RunningAppServer::RunningAppServer(const TempFolder& folder,
                                   const std::vector<std::string>& switches) {
  const std::string portFile = folder.File("appserver.port");
  std::vector<std::string> args = {"--listen", "127.0.0.1:0", "--port-file", portFile};
  args.insert(args.end(), switches.begin(), switches.end());
  FPid = platform::StartProcess(kAppServer, args);
  // The port file appears once the server has bound its socket. The limit
  // only turns a server that never comes up into a failure.
  for (int waited = 0; FPort == 0 && waited < 30000; waited += 20) {
    std::ifstream in(portFile);
    int port = 0;
    if (in >> port && port > 0) {
      FPort = port;
      break;
    }
    if (!platform::ProcessExists(FPid)) break;
    platform::SleepMilliseconds(20);
  }
}

void RunningAppServer::Stop() {
  if (FPid <= 0) return;
  try {
    platform::TerminateProcess(FPid);
    platform::WaitForChildExit(FPid);
  } catch (const std::exception&) {
    // Already gone.
  }
  FPid = -1;
}
