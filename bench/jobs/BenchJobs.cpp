// Per-task overhead of the job layer. On one session to a running appserver,
// times N ExecText of a trivial task that the server answers at once against N
// bare ProcessJob calls of the same stamped task text on the same transport.
// Both sides run in alternating rounds, so that load on the machine falls on
// both alike.
//
// Usage: bench_jobs URL [COUNT [ROUNDS]]
// Prints one line: "exectext_seconds S processjob_seconds S count N rounds R".

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>

#include "common/IniFile.h"
#include "common/XmlHelpers.h"
#include "jobs/NServerExec.h"
#include "server/NServerMain.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration elapsed) { return std::chrono::duration<double>(elapsed).count(); }

// A task the server answers at once with a short echo: what an inexpensive
// request of the program looks like.
INServerTaskPtr TrivialTask(TNServer& session) {
  INServerTaskPtr task = GetNServerTaskIntf(&session, kProcTypeProcedure, "ping", "echo");
  task->SetAttribute("ID", Variant(std::string("1")));
  return task;
}

int Run(const std::string& url, int count, int rounds) {
  const IniFile settings =
      IniFile::FromText("[SERVER]\r\nServerMode=HTTP\r\n[HTTP]\r\nURL=" + url + "\r\n");
  TNServer session;
  session.Init(&settings);
  session.OpenNoBody();

  // The exact text ExecText sends: the task once run, so that it carries its
  // stamps.
  std::string stamped;
  {
    INServerTaskPtr task = TrivialTask(session);
    const std::string answer = task->ExecText();
    if (LoadXMLRoot(answer).IsNull()) throw std::runtime_error("no answer: " + answer);
    stamped = task->GetXML();
  }
  // Warm both paths (connection, allocator) before timing.
  for (int i = 0; i < 200; ++i) {
    TrivialTask(session)->ExecText();
    session.ProcessJob(stamped);
  }

  Clock::duration execTime{};
  Clock::duration processTime{};
  size_t answered = 0;
  const int perRound = count / rounds;
  for (int round = 0; round < rounds; ++round) {
    const bool execFirst = round % 2 == 0;
    for (int side = 0; side < 2; ++side) {
      const auto start = Clock::now();
      if ((side == 0) == execFirst) {
        for (int i = 0; i < perRound; ++i) answered += TrivialTask(session)->ExecText().size();
        execTime += Clock::now() - start;
      } else {
        for (int i = 0; i < perRound; ++i) answered += session.ProcessJob(stamped).size();
        processTime += Clock::now() - start;
      }
    }
  }
  session.Close(true);
  if (answered == 0) throw std::runtime_error("the server answered nothing");
  fmt::print("exectext_seconds {:.6f} processjob_seconds {:.6f} count {} rounds {}\n",
             Seconds(execTime), Seconds(processTime), perRound * rounds, rounds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_jobs URL [COUNT [ROUNDS]]\n");
    return 2;
  }
  try {
    const int count = argc > 2 ? std::stoi(argv[2]) : 10000;
    const int rounds = argc > 3 ? std::stoi(argv[3]) : 10;
    return Run(argv[1], count, rounds < 1 ? 1 : rounds);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_jobs: %s\n", error.what());
    return 1;
  }
}
