#include "engine/ChunkPrefetcher.h"

#include <algorithm>
#include <limits>
#include <string_view>
#include <system_error>

#include "common/Variant.h"
#include "common/XmlHelpers.h"
#include "common/protocol/ReplyTexts.h"
#include "engine/ThreadFaultHook.h"
#include "jobs/NServerResult.h"

namespace {

// The reply of a task that the server runs in the background instead of
// answering at once.
constexpr std::string_view kJobStarted = kReplyJobStarted;

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

ChunkPrefetcher::ChunkPrefetcher(SendProc send, RequestTextProc requestText, size_t window,
                                 size_t byteBudget, Window mode)
    : FSend(std::move(send)),
      FRequestText(std::move(requestText)),
      FWindow(window),
      FByteBudget(byteBudget),
      FMode(mode),
      FLinkWindow(window),
      FLimit(mode == Window::FollowsLink ? FLinkWindow.Current() : window) {}

ChunkPrefetcher::~ChunkPrefetcher() { Stop(); }

bool ChunkPrefetcher::IsPlainReply(const std::string& reply) {
  // Only the beginning of the reply is compared, so the same words further in do not matter.
  return !StartsWith(reply, kResultErrorPrefix) && !StartsWith(reply, kResultExceptionPrefix) &&
         !StartsWith(reply, kResultServerMessagePrefix) && !StartsWith(reply, kJobStarted);
}

// The first attribute of each name counts. With offset 200000, an unfinished reply and a part_size
// of 100000, the result is 300000. `partSize` is written only when an offset is returned.
std::optional<int64_t> ChunkPrefetcher::NextOffsetOf(const std::string& reply, int64_t offset,
                                                     int64_t* partSize) {
  std::optional<std::string_view> finishedText;
  std::optional<std::string_view> partSizeText;
  for (const auto& [name, value] : RootStartTagAttributes(reply)) {
    if (name == "finished" && !finishedText) finishedText = value;
    if (name == "part_size" && !partSizeText) partSizeText = value;
  }
  if (!finishedText || !partSizeText) return std::nullopt;
  try {
    if (Variant(std::string(*finishedText)).ToBool()) return std::nullopt;
    const int64_t size = Variant(std::string(*partSizeText)).ToInt64();
    // The negative offset is ruled out before the subtraction, which therefore cannot overflow,
    // and the sum below stays in range.
    if (size <= 0 || offset < 0 || size > std::numeric_limits<int64_t>::max() - offset) {
      return std::nullopt;
    }
    if (partSize) *partSize = size;
    return offset + size;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

size_t ChunkPrefetcher::AddFile(std::string fileName, int64_t sizeHint) {
  std::lock_guard lock(FLock);
  FFiles.push_back({std::move(fileName), sizeHint, {}});
  const size_t slot = FFiles.size() - 1;
  PlanLocked(slot, 0);
  WakeWorkerLocked();
  return slot;
}

void ChunkPrefetcher::Open() {
  {
    std::lock_guard lock(FLock);
    if (FClosedForGood || FStopping || FWindow == 0) return;
    FOpen = true;
  }
  if (FWorkers.empty()) {
    StartWorkersForWindow();
    // With none, nothing is sent.
    if (FWorkers.empty()) {
      std::lock_guard lock(FLock);
      FOpen = false;
      FClosedForGood = true;
    }
    // Workers just started look at the plan before they first wait.
    return;
  }
  std::lock_guard lock(FLock);
  WakeWorkerLocked();
}

void ChunkPrefetcher::StartWorkersForWindow() {
  size_t wanted = 0;
  {
    std::lock_guard lock(FLock);
    if (!FOpen) return;
    wanted = FLimit;
  }
  try {
    while (FWorkers.size() < wanted) FWorkers.emplace_back([this] { WorkerLoop(); });
  } catch (const std::system_error&) {
    // Fewer workers only narrow the window.
  }
}

std::optional<std::string> ChunkPrefetcher::Take(size_t slot, int64_t offset) {
  // A window that widened gets its workers here, on the thread that owns them.
  StartWorkersForWindow();
  std::unique_lock lock(FLock);
  const Key key{slot, offset};
  FCursor = key;
  DropBeforeLocked(key);
  // What was dropped may have made room in the window.
  WakeWorkerLocked();
  // Until the key is neither planned nor in flight. A planned key is the
  // smallest one planned: while the window has room a worker takes it at
  // once; otherwise (window full or closed) it is the caller's.
  for (;;) {
    if (FWorkerFailure) std::rethrow_exception(FWorkerFailure);
    if (FPending.count(key) != 0) {
      if (FStopping || !CanSendLocked()) {
        FPending.erase(key);
        return std::nullopt;
      }
    } else {
      auto found = FEntries.find(key);
      if (found == FEntries.end()) return std::nullopt;
      if (found->second.state != EntryState::InFlight) break;
      if (FStopping) return std::nullopt;
    }
    FAwaited = key;
    FConsumerWake.wait(lock);
    FAwaited.reset();
  }
  auto found = FEntries.find(key);
  std::optional<std::string> reply;
  if (found->second.state == EntryState::Answered) {
    FHeldBytes -= found->second.reply.size();
    reply = std::move(found->second.reply);
    ++FCounters.used;
  } else {
    FOpen = false;
    FClosedForGood = true;
  }
  FEntries.erase(found);
  // A reply taken frees room in the window and in the byte budget.
  WakeWorkerLocked();
  return reply;
}

void ChunkPrefetcher::PlanNext(size_t slot, int64_t offset) {
  std::lock_guard lock(FLock);
  PlanLocked(slot, offset);
  WakeWorkerLocked();
}

void ChunkPrefetcher::Stop() noexcept {
  {
    std::lock_guard lock(FLock);
    FStopping = true;
    FOpen = false;
  }
  FWorkerWake.notify_all();
  FConsumerWake.notify_all();
  for (std::thread& worker : FWorkers) {
    if (worker.joinable()) worker.join();
  }
  FWorkers.clear();
  std::lock_guard lock(FLock);
  for (const auto& [key, entry] : FEntries) {
    if (entry.state != EntryState::InFlight) ++FCounters.discarded;
  }
  FEntries.clear();
  FPending.clear();
  FHeldBytes = 0;
}

ChunkPrefetcher::Counters ChunkPrefetcher::GetCounters() const {
  std::lock_guard lock(FLock);
  return FCounters;
}

size_t ChunkPrefetcher::PeakOutstanding() const {
  std::lock_guard lock(FLock);
  return FPeakOutstanding;
}

size_t ChunkPrefetcher::CurrentWindow() const {
  std::lock_guard lock(FLock);
  return FLimit;
}

size_t ChunkPrefetcher::PeakHeldBytes() const {
  std::lock_guard lock(FLock);
  return FPeakHeldBytes;
}

// An offset can be announced both by the walk below a known size and by a reply. `planned` keeps
// offsets even after they are sent, so the second announcement has no effect.
void ChunkPrefetcher::PlanLocked(size_t slot, int64_t offset) {
  if (slot >= FFiles.size() || offset < 0) return;
  const Key key{slot, offset};
  if (FCursor && key <= *FCursor) return;  // the consumer is past it, or fetches it itself
  if (!FFiles[slot].planned.insert(offset).second) return;
  FPending.insert(key);
}

bool ChunkPrefetcher::CanSendLocked() const {
  return FOpen && !FPending.empty() && FEntries.size() < FLimit && FHeldBytes < FByteBudget;
}

void ChunkPrefetcher::FollowLinkLocked(std::chrono::steady_clock::duration took, size_t inFlight) {
  const bool widened = FLinkWindow.NoteFullChunk(took, inFlight);
  FLimit = FLinkWindow.Current();
  if (widened) WakeWorkerLocked();
}

// Keys sort by slot, then offset, so whatever the consumer has passed sits at the front of both
// containers.
void ChunkPrefetcher::DropBeforeLocked(const Key& key) {
  while (!FPending.empty() && *FPending.begin() < key) FPending.erase(FPending.begin());
  while (!FEntries.empty() && FEntries.begin()->first < key) {
    Entry& entry = FEntries.begin()->second;
    if (entry.state == EntryState::Answered) FHeldBytes -= entry.reply.size();
    // A request still in flight is counted by its worker when it ends.
    if (entry.state != EntryState::InFlight) ++FCounters.discarded;
    FEntries.erase(FEntries.begin());
  }
}

void ChunkPrefetcher::WakeWorkerLocked() {
  if (FIdleWorkers > 0 && CanSendLocked()) FWorkerWake.notify_one();
}

void ChunkPrefetcher::WakeConsumerLocked(const Key& key) {
  if (!FAwaited) return;
  if (*FAwaited == key || (FPending.count(*FAwaited) != 0 && !CanSendLocked())) {
    FConsumerWake.notify_one();
  }
}

void ChunkPrefetcher::WorkerLoop() noexcept {
  try {
    WorkerTurns();
  } catch (...) {
    std::lock_guard lock(FLock);
    if (!FWorkerFailure) FWorkerFailure = std::current_exception();
    // Nothing more is sent; the consumer, whatever it waits for, wakes to
    // raise the failure.
    FOpen = false;
    FClosedForGood = true;
    FConsumerWake.notify_all();
  }
}

void ChunkPrefetcher::WorkerTurns() {
  // A worker's first exchange opens its connection: the handshake and the
  // connection's slow start make it no measure of the link.
  bool connected = false;
  std::unique_lock lock(FLock);
  for (;;) {
    while (!FStopping && !CanSendLocked()) {
      ++FIdleWorkers;
      FWorkerWake.wait(lock);
      --FIdleWorkers;
    }
    if (FStopping) return;
    CheckThreadFault("ChunkPrefetcher");
    const Key key = *FPending.begin();
    FPending.erase(FPending.begin());
    const FileState& file = FFiles[key.first];
    // A walk below a known size is revealed one offset at a time, so that
    // the plan never holds more than the files and the offsets in sight.
    if (file.sizeHint > 0 && key.second % kChunkSize == 0 &&
        key.second < file.sizeHint - kChunkSize) {
      PlanLocked(key.first, key.second + kChunkSize);
    }
    const int64_t sizeHint = file.sizeHint;
    const std::string name = file.name;  // FFiles may grow while the lock is released
    FEntries.emplace(key, Entry{});
    const size_t inFlight = ++FInFlight;
    ++FCounters.sent;
    FPeakOutstanding = std::max(FPeakOutstanding, FEntries.size());
    // The turn passes on while more may be sent.
    WakeWorkerLocked();
    lock.unlock();

    std::string reply;
    bool plain = false;
    std::optional<int64_t> next;
    int64_t partSize = 0;
    const auto sentAt = std::chrono::steady_clock::now();
    try {
      reply = FSend(FRequestText(name, key.second));
      plain = IsPlainReply(reply);
      if (plain) next = NextOffsetOf(reply, key.second, &partSize);
    } catch (...) {
      // Whatever it was, the consumer meets it again on its own path.
      plain = false;
    }

    const auto took = std::chrono::steady_clock::now() - sentAt;
    lock.lock();
    --FInFlight;
    if (FMode == Window::FollowsLink && connected && plain && partSize == kChunkSize) {
      FollowLinkLocked(took, inFlight);
    }
    connected = true;
    auto found = FEntries.find(key);
    if (!plain) ++FCounters.failed;
    if (found == FEntries.end()) {
      ++FCounters.discarded;
    } else if (plain) {
      FHeldBytes += reply.size();
      FPeakHeldBytes = std::max(FPeakHeldBytes, FHeldBytes);
      found->second.reply = std::move(reply);
      found->second.state = EntryState::Answered;
    } else {
      found->second.state = EntryState::Failed;
    }
    if (next) {
      PlanLocked(key.first, *next);
      if (sizeHint < 0 && partSize == kChunkSize) {
        for (int ahead = 1; ahead <= kUnknownSizeLookahead; ++ahead) {
          if (*next > std::numeric_limits<int64_t>::max() - ahead * kChunkSize) break;
          PlanLocked(key.first, *next + ahead * kChunkSize);
        }
      }
    }
    WakeConsumerLocked(key);
    // This worker takes the next request itself; another one is woken only
    // when the window has room for more than this worker's next request.
  }
}
