#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

// How an update engine is tuned. The defaults are the values every update run
// uses; tests and benchmarks give an engine other values through its
// constructor. A plain value: each engine keeps its own copy, so engines never
// share a setting.
struct TEngineOptions {
  // The widest prefetch window (the window itself follows the link, see
  // ChunkPrefetcher): enough requests in flight to keep a link with a round
  // trip of a few tens of milliseconds busy, few enough that the replies held
  // stay a few megabytes.
  static constexpr size_t kDefaultPrefetchWindow = 8;
  static constexpr int64_t kDefaultMaxFileSize = int64_t{4} << 30;

  // How many get_file requests TUpdateFromServer::UpdateFiles keeps in flight
  // ahead of the file being written (also the number of threads sending
  // them); 0 sends every request in turn.
  size_t prefetchWindow = kDefaultPrefetchWindow;
  // Whether prefetchWindow is the widest window and the window follows the
  // link (the default), or the window itself.
  bool prefetchFollowsLink = true;
  // The largest file the server may send (a "copy" whose SIZE is given may not
  // pass that size either).
  int64_t maxFileSize = kDefaultMaxFileSize;
  // The pause between the tries of TUpdateEngine::RenameToDeleted; empty:
  // platform::SleepMilliseconds. Called on the engine's thread.
  std::function<void(int64_t milliseconds)> retryPause;
};
