#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/LinkWindow.h"

// Keeps a bounded number of get_file requests of one update in flight ahead of
// the thread that writes the files, so that a fetch made of many small
// exchanges pays the round trip to the server once per window rather than once
// per chunk.
//
// The consumer (the update engine, on the main thread) registers the files it
// is going to fetch, in the order it will fetch them, and then asks for each
// chunk in that same order: file by file, offsets rising. The requests form
// one sequence of keys (file slot, offset). Worker threads send the planned
// requests in key order, at most `window` of them outstanding (sent and not
// yet taken) and while the answered replies held stay below a byte budget, and
// keep each reply's raw text. Workers do nothing but send: they never touch
// files, the log or any window, and a reply reaches the consumer only through
// Take.
//
// Which chunks are planned:
// - the first chunk (offset 0) of every file;
// - when a file's size is known from the comparison, every further offset of
//   a full-chunk walk below that size, revealed one at a time as the previous
//   one is sent;
// - when a reply says the file goes on after n bytes, the offset after them;
//   for a file of unknown size whose reply held a full chunk, also the next
//   few full-chunk offsets after that, ahead of time.
// A planned request that turns out unnecessary (past the end of a file, a
// file the consumer does not fetch after all) is answered and dropped unseen.
//
// Whatever goes wrong with a request sent here (a transport error, an error
// answer, a job started in the background instead of an answer) is never
// reported: Take then answers nothing, and the consumer sends that request
// itself on its normal path, with that path's error handling. A failure taken
// this way also closes the window for the rest of the run, so that a server or
// link in trouble meets the normal path alone. What a worker's own code throws
// (not a request's) is caught at the worker's edge and raised by Take: the
// run ends with it, the process goes on.
//
// Owned by the consumer for one run; every member belongs to the consumer's
// thread. The workers start with the first Open (more in Take as the window
// widens) and are joined by Stop (and by the destructor); Stop waits for the
// requests in flight to end.
//
// With Window::FollowsLink, how many requests may be outstanding follows the
// link, between kLeastWindow and `window` (LinkWindow): each full chunk's time
// from its request to the end of its reply (but a worker's first, which opens
// its connection) moves it.
//
// Hand-offs wake only the thread that has something to do: a worker is woken
// when a request may be sent (one worker per request, each worker that takes
// one passing the turn on while more may go), and the consumer only when the
// reply it waits for has ended or its request may no longer be sent. Nothing
// polls.
class ChunkPrefetcher {
 public:
  // Sends one request text and returns the raw reply text; may throw.
  // Called on worker threads, several at once.
  using SendProc = std::function<std::string(const std::string& requestText)>;
  // The request text for one chunk of a file. Called on worker threads,
  // several at once.
  using RequestTextProc = std::function<std::string(const std::string& fileName, int64_t offset)>;

  // The chunk size the requests ask for.
  static constexpr int64_t kChunkSize = 100000;
  // How many full-chunk offsets past the one a reply announces are planned
  // for a file whose size is not known.
  static constexpr int kUnknownSizeLookahead = 3;
  // The default limit on the bytes of answered replies held at once.
  static constexpr size_t kDefaultByteBudget = 32u * 1024 * 1024;
  // The narrowest window that follows the link, where it starts.
  static constexpr size_t kLeastWindow = LinkWindow::kLeastWindow;

  // Whether the window stays as given or follows the link (see above).
  enum class Window { Fixed, FollowsLink };

  // `window`: how many requests may be outstanding at once (at most, when the
  // window follows the link); also the most worker threads, which are started
  // as the window needs them. 0 makes a prefetcher that never sends anything.
  ChunkPrefetcher(SendProc send, RequestTextProc requestText, size_t window,
                  size_t byteBudget = kDefaultByteBudget, Window mode = Window::Fixed);
  // Stop.
  ~ChunkPrefetcher();
  ChunkPrefetcher(const ChunkPrefetcher&) = delete;
  ChunkPrefetcher& operator=(const ChunkPrefetcher&) = delete;

  // Registers the next file to be fetched; returns its slot (0, 1, 2 ... in
  // the order of the calls). `sizeHint` is the file's size when known, else
  // negative. Its first chunk is planned.
  size_t AddFile(std::string fileName, int64_t sizeHint);

  // Lets the workers send (starting them on the first call). Does nothing once
  // a failure has closed the window or after Stop. When no thread can be
  // started, nothing is ever sent.
  void Open();

  // The raw reply of the chunk of file `slot` at `offset`, when it is sent
  // here and answered plainly; waits for it while it is in flight, and while
  // it is planned and the window has room for it (a worker takes it at once).
  // Answers nothing when it is not planned, when the window is closed or full
  // (the request is then taken off the plan: the caller sends it itself), or
  // when it failed (which also closes the window). Everything planned before
  // this key is dropped: keys must be asked in rising order. Raises what
  // escaped a worker's own code (its planning, not a request), which also
  // closes the window: the run ends with that error.
  std::optional<std::string> Take(size_t slot, int64_t offset);

  // The file in `slot` goes on at `offset` (the caller learned it from a
  // reply it fetched itself): plans that chunk unless it is planned already
  // or lies behind the last key taken.
  void PlanNext(size_t slot, int64_t offset);

  // No more requests are sent; waits for the ones in flight, then forgets
  // every reply. Idempotent.
  void Stop() noexcept;

  // What happened so far, for tests and measurements.
  struct Counters {
    int64_t sent = 0;       // requests the workers sent
    int64_t used = 0;       // replies handed over by Take
    int64_t failed = 0;     // requests that failed or were not answered plainly
    int64_t discarded = 0;  // replies (or failures) nobody asked for
  };
  Counters GetCounters() const;

  // The most requests that were outstanding at once, and the most reply bytes
  // held at once.
  size_t PeakOutstanding() const;
  // How many requests may be outstanding now.
  size_t CurrentWindow() const;
  size_t PeakHeldBytes() const;

  // Whether a reply text is a plain answer: not an error text ("error:",
  // "exception:", "ORV-") and not the start of a background job.
  static bool IsPlainReply(const std::string& reply);

  // What the start tag of a get_file reply says about how the file goes on:
  // the offset of the next chunk (`offset` + part_size) when "finished" reads
  // as false and part_size as a positive number, otherwise nothing. Reads
  // only the root element's start tag; a reply it cannot read gives nothing.
  static std::optional<int64_t> NextOffsetOf(const std::string& reply, int64_t offset,
                                             int64_t* partSize = nullptr);

 private:
  using Key = std::pair<size_t, int64_t>;  // file slot, offset

  struct FileState {
    std::string name;
    int64_t sizeHint = -1;
    std::set<int64_t> planned;  // every offset ever planned
  };

  enum class EntryState { InFlight, Answered, Failed };
  struct Entry {
    EntryState state = EntryState::InFlight;
    std::string reply;
  };

  // A worker thread: WorkerTurns, and the edge that keeps what escapes it
  // for Take.
  void WorkerLoop() noexcept;
  void WorkerTurns();
  // Starts workers until there is one for each request the window allows
  // now (fewer when no more threads can be had). Consumer thread.
  void StartWorkersForWindow();
  // REQUIRES: FLock held.
  void PlanLocked(size_t slot, int64_t offset);
  bool CanSendLocked() const;
  // Moves the window after a full chunk took `took` from request to reply
  // while `inFlight` requests (itself among them) were on their way.
  void FollowLinkLocked(std::chrono::steady_clock::duration took, size_t inFlight);
  void DropBeforeLocked(const Key& key);
  // Wakes one idle worker when a request may be sent. REQUIRES: FLock held.
  void WakeWorkerLocked();
  // Wakes the consumer when it waits for `key`, or when it waits for a
  // request still planned that may no longer be sent. REQUIRES: FLock held.
  void WakeConsumerLocked(const Key& key);

  const SendProc FSend;
  const RequestTextProc FRequestText;
  const size_t FWindow;
  const size_t FByteBudget;
  const Window FMode;
  LinkWindow FLinkWindow;  // moved only with Window::FollowsLink; under FLock

  mutable std::mutex FLock;
  std::condition_variable FWorkerWake;    // idle workers wait here
  std::condition_variable FConsumerWake;  // the consumer waits here in Take
  size_t FIdleWorkers = 0;                // workers waiting on FWorkerWake
  std::optional<Key> FAwaited;            // the key the consumer waits for in Take
  std::vector<FileState> FFiles;
  std::set<Key> FPending;         // planned, not sent
  std::map<Key, Entry> FEntries;  // sent, not yet taken
  std::optional<Key> FCursor;     // the last key asked for by Take
  size_t FHeldBytes = 0;
  size_t FLimit;         // requests that may be outstanding now
  size_t FInFlight = 0;  // requests sent and not yet answered
  bool FOpen = false;
  bool FClosedForGood = false;
  bool FStopping = false;
  // What escaped a worker's own code (never a request's failure): Take
  // raises it, as the run's error.
  std::exception_ptr FWorkerFailure;
  Counters FCounters;
  size_t FPeakOutstanding = 0;
  size_t FPeakHeldBytes = 0;
  std::vector<std::thread> FWorkers;
};
