// Small calls over the two transports. One anonymous session over HTTP and one over CORBA
// to the same running appserver; each sends N bare ProcessJob calls of the same stamped
// trivial task, which the server answers at once. The sides run in alternating rounds, so
// that load on the machine falls on both alike.
//
// Usage: bench_corba URL SERVER LIBRARY_FOLDER [COUNT [ROUNDS]]
//   URL             the server's HTTP address ("http://127.0.0.1:8080/")
//   SERVER          its CORBA address ("127.0.0.1:9090"), as the Server setting writes it
//   LIBRARY_FOLDER  the folder that holds VuruZure.dll
// Prints one line: "http_seconds S corba_seconds S count N rounds R".

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>

#include "common/IniFile.h"
#include "common/XmlHelpers.h"
#include "jobs/NServerExec.h"
#include "server/NServerConn.Corba.h"
#include "server/NServerMain.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration elapsed) { return std::chrono::duration<double>(elapsed).count(); }

// The text of a trivial task as the session sends it (with its stamps), after one run.
std::string StampedTask(TNServer& session) {
  INServerTaskPtr task = GetNServerTaskIntf(&session, kProcTypeProcedure, "ping", "echo");
  task->SetAttribute("ID", Variant(std::string("1")));
  const std::string answer = task->ExecText();
  if (LoadXMLRoot(answer).IsNull()) throw std::runtime_error("no answer: " + answer);
  return task->GetXML();
}

int Run(const std::string& url, const std::string& server, int count, int rounds) {
  const IniFile httpSettings =
      IniFile::FromText("[SERVER]\r\nServerMode=HTTP\r\n[HTTP]\r\nURL=" + url + "\r\n");
  const IniFile corbaSettings = IniFile::FromText("[CORBA]\r\nServer=" + server + "\r\n");
  TNServer http;
  http.Init(&httpSettings);
  http.OpenNoBody();
  TNServer corba;
  corba.Init(&corbaSettings);
  corba.OpenNoBody();
  if (corba.ConnectionMode() != "CORBA") throw std::runtime_error("no CORBA session");

  const std::string httpTask = StampedTask(http);
  const std::string corbaTask = StampedTask(corba);
  // Warm both paths (connections, allocator) before timing.
  for (int i = 0; i < 200; ++i) {
    http.ProcessJob(httpTask);
    corba.ProcessJob(corbaTask);
  }

  Clock::duration httpTime{};
  Clock::duration corbaTime{};
  size_t httpBytes = 0;
  size_t corbaBytes = 0;
  const int perRound = count / rounds;
  for (int round = 0; round < rounds; ++round) {
    const bool httpFirst = round % 2 == 0;
    for (int side = 0; side < 2; ++side) {
      const auto start = Clock::now();
      if ((side == 0) == httpFirst) {
        for (int i = 0; i < perRound; ++i) httpBytes += http.ProcessJob(httpTask).size();
        httpTime += Clock::now() - start;
      } else {
        for (int i = 0; i < perRound; ++i) corbaBytes += corba.ProcessJob(corbaTask).size();
        corbaTime += Clock::now() - start;
      }
    }
  }
  http.Close(true);
  corba.Close(true);
  // Both sides must have received the same answers.
  if (httpBytes == 0 || httpBytes != corbaBytes) {
    throw std::runtime_error(
        fmt::format("answers differ: {} bytes over HTTP, {} over CORBA", httpBytes, corbaBytes));
  }
  fmt::print("http_seconds {:.6f} corba_seconds {:.6f} count {} rounds {}\n", Seconds(httpTime),
             Seconds(corbaTime), perRound * rounds, rounds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: bench_corba URL SERVER LIBRARY_FOLDER [COUNT [ROUNDS]]\n");
    return 2;
  }
  try {
    SetServerLibraryFolder(argv[3]);
    const int count = argc > 4 ? std::stoi(argv[4]) : 10000;
    const int rounds = argc > 5 ? std::stoi(argv[5]) : 10;
    return Run(argv[1], argv[2], count, rounds < 1 ? 1 : rounds);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_corba: %s\n", error.what());
    return 1;
  }
}
