// appserver's protocol core behind cpp-httplib, used through its public interface only, so
// that bench/appserver/run can put the library beside appserver's own event-driven front
// under the same load: the same core, the same master folder, the same clients.
//
//   appserver_httplib --master DIR --port-file FILE [--threads N]
//
// Listens on 127.0.0.1 and a free port (written to FILE), answers binary POSTs to "/" (the
// `method` and `sessionid` headers, the body) with the core's reply, keeps connections
// alive for 30 s and serves them on a pool of N threads (default: the library's own
// number). A shared reply (a cached get_file answer) is sent from its buffer, not copied.
// Ends on SIGTERM or SIGINT.
#include <httplib.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "appserver/AppServerCore.h"
#include "appserver/ServerOptions.h"

namespace {

std::atomic<int> gStop{0};

extern "C" void OnStop(int signalNumber) { gStop.store(signalNumber); }

}  // namespace

int main(int argc, char** argv) {
  std::string master;
  std::string portFile;
  size_t threads = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string name = argv[i];
    if (name == "--master") {
      master = argv[i + 1];
    } else if (name == "--port-file") {
      portFile = argv[i + 1];
    } else if (name == "--threads") {
      threads = std::strtoul(argv[i + 1], nullptr, 10);
    } else {
      std::fprintf(stderr, "appserver_httplib: unknown switch %s\n", name.c_str());
      return 2;
    }
  }
  if (master.empty() || portFile.empty()) {
    std::fprintf(stderr, "usage: appserver_httplib --master DIR --port-file FILE [--threads N]\n");
    return 2;
  }
  std::signal(SIGTERM, OnStop);
  std::signal(SIGINT, OnStop);

  AppServerCore core(ParseAppServerOptions({"--master", master}));
  core.ClientUpdate().VerifyMaster();
  httplib::Server server;
  if (threads > 0) {
    server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  }
  server.set_keep_alive_max_count(1000000);
  server.set_keep_alive_timeout(30);
  server.set_read_timeout(30);
  server.set_payload_max_length(32 * 1024 * 1024);
  server.Post("/", [&core](const httplib::Request& request, httplib::Response& response) {
    WireReply reply;
    if (request.get_header_value("Content-Type").starts_with("application/octet-stream")) {
      reply = core.HandleBinary(request.get_header_value("method"),
                                request.get_header_value("sessionid"), request.body);
    } else {
      reply = core.HandleForm(request.body);
    }
    std::shared_ptr<const std::string> bytes =
        reply.sharedBody ? reply.sharedBody
                         : std::make_shared<const std::string>(std::move(reply.body));
    response.set_content_provider(bytes->size(), "application/octet-stream",
                                  [bytes](size_t offset, size_t length, httplib::DataSink& sink) {
                                    return sink.write(bytes->data() + offset, length);
                                  });
  });

  int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::fprintf(stderr, "appserver_httplib: cannot listen on 127.0.0.1\n");
    return 1;
  }
  std::ofstream(portFile) << port << "\n";
  std::thread stopper([&server] {
    while (gStop.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    server.stop();
  });
  server.listen_after_bind();
  gStop.store(SIGTERM);
  stopper.join();
  return 0;
}
