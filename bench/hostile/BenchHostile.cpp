// What hostile input costs. Each figure is measured in this one process:
// - the ini reader on 40,000 sections, against ten times its time on 4,000
//   (linear time gives a ratio near 1, quadratic near 10);
// - the resource description of 20,000 resources read for its masks, against
//   ten times its time on 2,000;
// - the peak memory of unpacking a 3 MB "gzipv2" bomb (3 GB of zeros) under
//   the reply cap;
// - the time from a cancel to the end of a request that a server stalls.
//
// Usage: bench_hostile
// Prints "NAME VALUE" lines: bomb_peak_mb, baseline_mb, bomb_size_mb,
// ini_ratio, ini_ms, resources_ratio, resources_ms, cancel_ms.

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <thread>

#include "common/Compression.h"
#include "common/IniFile.h"
#include "engine/ClientUpdateUtils.h"
#include "server/HTTPClient.h"
#include "server/HTTPLib_Indy.h"
#include "server/NServerConn.Http.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration elapsed) {
  return std::chrono::duration<double, std::milli>(elapsed).count();
}

template <typename Work>
double BestMs(Work work, int rounds = 3) {
  double best = 1e300;
  for (int i = 0; i < rounds; ++i) {
    const Clock::time_point start = Clock::now();
    work();
    best = std::min(best, Ms(Clock::now() - start));
  }
  return best;
}

std::string IniText(int sections) {
  std::string text;
  for (int i = 0; i < sections; ++i) text += fmt::format("[Section{}]\r\nkey=value{}\r\n", i, i);
  return text;
}

std::string Description(int resources) {
  std::string text = "<RESOURCELIST><RESOURCE>";
  for (int i = 0; i < resources; ++i) {
    text += fmt::format(
        "<RESOURCE NAME=\"R{}\" REQUIRED=\"1\"><ITEM><ITEM PATH=\"f{}.dll\"/>"
        "</ITEM></RESOURCE>",
        i, i);
  }
  return text + "</RESOURCE></RESOURCELIST>";
}

// An engine over a description, to read its masks.
class DescriptionReader : public TUpdateEngine {
 public:
  explicit DescriptionReader(const std::string& text) : TUpdateEngine("/nonexistent", text) {}
  void BeforeUpdate() override {}
  void AfterUpdate() override {}
  bool NeedUpdate() override { return false; }
  void UpdateFiles(const std::vector<std::string>&) override {}
  const std::vector<std::string>& Names() const { return FResNames; }
};

double MasksMs(int resources) {
  DescriptionReader reader(Description(resources));
  return BestMs([&] {
    if (reader.GetResourceMasks(reader.Names()).size() != static_cast<size_t>(resources)) {
      throw std::runtime_error("wrong mask count");
    }
  });
}

double PeakMb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Accepts one connection, reads it and never answers until closed.
double CancelMs() {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  listen(listener, 4);
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  const int port = ntohs(address.sin_port);

  IfxHttpRequestPtr http = NewHttpRequest(NewIndyHttpLib());
  TfxHTTPConnection connection(http, fmt::format("http://127.0.0.1:{}/", port));
  Clock::time_point cancelled;
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    cancelled = Clock::now();
    AbortHttpTransfers(true);
  });
  double elapsed = -1;
  try {
    connection.ProcessJob("<CLIENTUPDATE action=\"get_resource_description\"/>", true);
  } catch (const EHttpAborted&) {
    elapsed = Ms(Clock::now() - cancelled);
  }
  canceller.join();
  AbortHttpTransfers(false);
  close(listener);
  return elapsed;
}

}  // namespace

int main() {
  try {
    // Before anything large is held: the peak so far is the baseline.
    const double baseline = PeakMb();
    std::string bomb;
    {
      GZipCompressor packer([&bomb](const char* data, size_t size) { bomb.append(data, size); },
                            kCompressedMarker);
      const std::string zeros(size_t{1} << 20, '\0');
      for (int i = 0; i < 3072; ++i) packer.Write(zeros);  // 3 GiB
      packer.Finish();
    }
    try {
      DecompressIfMarked(bomb, kDefaultMaxReplyBytes);
    } catch (const EZBombError&) {
    } catch (const EZOutputLimitError&) {
    }
    std::printf("bomb_peak_mb %.1f\nbaseline_mb %.1f\nbomb_size_mb %.1f\n", PeakMb(), baseline,
                static_cast<double>(bomb.size()) / (1 << 20));

    const std::string small = IniText(4000);
    const std::string large = IniText(40000);
    IniFile::FromText(small);  // warm-up
    const double iniSmall = BestMs([&] { IniFile::FromText(small); });
    const double iniLarge = BestMs([&] { IniFile::FromText(large); });
    std::printf("ini_ratio %.2f\nini_ms %.1f\n", iniLarge / (10 * iniSmall), iniLarge);

    const double masksSmall = MasksMs(2000);
    const double masksLarge = MasksMs(20000);
    std::printf("resources_ratio %.2f\nresources_ms %.1f\n", masksLarge / (10 * masksSmall),
                masksLarge);

    std::printf("cancel_ms %.1f\n", CancelMs());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_hostile: %s\n", error.what());
    return 1;
  }
  return 0;
}
