// The apply rate of patches, for bench/delta/run:
//
//   bench_delta_apply ROUNDS BASE PATCH [BASE PATCH ...]
//
// Loads every base and patch into memory (not timed), then applies all the
// patches one after another into an output buffer, ROUNDS times; prints
// "output_bytes B seconds S" for the best round.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "common/delta/ZstdPatch.h"
#include "platform/FileStreams.h"

int main(int argc, char** argv) {
  if (argc < 4 || (argc - 2) % 2 != 0) {
    std::fprintf(stderr, "usage: bench_delta_apply ROUNDS BASE PATCH [BASE PATCH ...]\n");
    return 2;
  }
  try {
    const int rounds = std::max(1, std::atoi(argv[1]));
    std::vector<std::pair<std::string, std::string>> pairs;
    for (int i = 2; i + 1 < argc; i += 2)
      pairs.emplace_back(platform::ReadWholeFile(argv[i]), platform::ReadWholeFile(argv[i + 1]));
    std::string out;
    double best = 1e30;
    uint64_t bytes = 0;
    for (int round = 0; round < rounds; ++round) {
      bytes = 0;
      const auto start = std::chrono::steady_clock::now();
      for (const auto& [base, patch] : pairs) {
        out.clear();
        bytes += delta::ApplyPatch(base, patch, UINT64_MAX,
                                   [&](const char* data, size_t size) { out.append(data, size); });
      }
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      best = std::min(best, took.count());
    }
    fmt::print("output_bytes {} seconds {:.6f}\n", bytes, best);
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_delta_apply: %s\n", error.what());
    return 1;
  }
}
