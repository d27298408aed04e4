/*
 * Runs ChunkPrefetcher against an in-process server and checks that chunks fetched ahead reach the
 * consumer as the right answers in the right order. A test adds files, each getting a slot in the
 * order added, calls Open to let the worker threads send, and then calls Take with a slot and an
 * offset. Take gives the reply, or nothing, in which case the consumer fetches that chunk itself.
 * Worker threads and the test thread share the server, so its log is locked and its counts are
 * atomic. Tests call Stop before reading final counters, so that no request is still under way.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/ChunkPrefetcher.h"
#include "engine/ThreadFaultHook.h"

namespace {

using Key = std::pair<std::string, int64_t>;

// Waits until `done` holds, checking every millisecond; gives up (false) after
// a minute, far beyond what any of these waits needs.
bool WaitUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 60000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // One last look, as the condition may have come true during the final sleep.
  return done();
}

// A server of files of given sizes, answering get_file requests in full
// chunks as the application server does (an offset past the end is refused),
// and recording what it was asked. The request text is "NAME@OFFSET".
// Any thread.
class FakeServer {
 public:
  explicit FakeServer(std::map<std::string, int64_t> sizes) : FSizes(std::move(sizes)) {}

  static std::string RequestText(const std::string& name, int64_t offset) {
    return name + "@" + std::to_string(offset);
  }

  // A replacement answer for one request, or nothing for the normal one.
  using Override = std::function<std::optional<std::string>(const Key& key)>;
  // Call it before Open: Send reads FOverride on the worker threads without taking the lock.
  void SetOverride(Override override) { FOverride = std::move(override); }

  std::string Send(const std::string& text) {
    // Splits at the last '@', so a file name may contain one itself.
    const size_t at = text.rfind('@');
    const Key key{text.substr(0, at), std::stoll(text.substr(at + 1))};
    {
      // Held only for the log entry. An override may sleep or block, and holding the lock through
      // it would make the requests run one after another.
      std::lock_guard lock(FLock);
      FAsked.push_back(key);
    }
    const int now = ++FInFlight;
    // Raises the peak without a lock. A failed exchange loads the current peak into `peak`, so the
    // loop ends as soon as another thread has stored a value at least as high: with 3 in flight
    // against a peak of 2, a thread that stores 4 first ends it.
    int peak = FPeakInFlight.load();
    while (now > peak && !FPeakInFlight.compare_exchange_weak(peak, now)) {
    }
    // Counts the request out on each way out of Send, including an override that throws to play a
    // failing transport.
    struct Leave {
      std::atomic<int>& count;
      ~Leave() { --count; }
    } leave{FInFlight};
    if (FOverride) {
      if (std::optional<std::string> reply = FOverride(key)) return *reply;
    }
    return Answer(key);
  }

  // Also what the tests compare with, so it depends on the key and the sizes alone. The FILE text
  // repeats the key, which makes a reply handed over for the wrong chunk show up as a difference.
  std::string Answer(const Key& key) const {
    const int64_t size = FSizes.at(key.first);
    // An offset equal to the size is still answered, with part_size 0 and finished true; this is
    // how an empty file gets its one reply. For 250000 bytes, offset 200000 gives a part of 50000
    // and finished true, while 300000 is refused.
    if (key.second > size) return "error:<ERROR code=\"4\"><MESSAGE>past the end</MESSAGE></ERROR>";
    const int64_t part = std::min<int64_t>(ChunkPrefetcher::kChunkSize, size - key.second);
    return "<CLIENTUPDATE part_size=\"" + std::to_string(part) + "\" finished=\"" +
           (key.second + part >= size ? "true" : "false") + "\"><FILE>" + key.first + "@" +
           std::to_string(key.second) + "</FILE></CLIENTUPDATE>";
  }

  // A set, because workers send in no fixed order. Repeated requests collapse here, so a test that
  // must rule them out also checks the `sent` counter.
  std::set<Key> Asked() const {
    std::lock_guard lock(FLock);
    return std::set<Key>(FAsked.begin(), FAsked.end());
  }
  int PeakInFlight() const { return FPeakInFlight; }

 private:
  std::map<std::string, int64_t> FSizes;
  Override FOverride;
  mutable std::mutex FLock;
  std::vector<Key> FAsked;
  std::atomic<int> FInFlight{0};
  std::atomic<int> FPeakInFlight{0};
};

// Keeps a reference to the server, which therefore must outlive the prefetcher; tests declare the
// server first, so it is destroyed last.
std::unique_ptr<ChunkPrefetcher> Prefetcher(FakeServer& server, size_t window) {
  return std::make_unique<ChunkPrefetcher>(
      [&server](const std::string& text) { return server.Send(text); }, &FakeServer::RequestText,
      window);
}

TEST(ChunkPrefetcher, SendsExactlyTheChunksOfFilesOfKnownSize) {
  FakeServer server({{"empty", 0}, {"exact", 100000}, {"big", 250000}, {"small", 10}});
  // The window of 16 is wider than the plan of 6 requests, so all of them go out before anything
  // is taken.
  auto prefetch = Prefetcher(server, 16);
  const std::vector<std::pair<std::string, int64_t>> files = {
      {"empty", 0}, {"exact", 100000}, {"big", 250000}, {"small", 10}};
  for (const auto& [name, size] : files) prefetch->AddFile(name, size);
  prefetch->Open();
  ASSERT_TRUE(WaitUntil([&] { return prefetch->GetCounters().sent == 6; }));

  // One request each for "empty", "exact" and "small" and three for "big". A file of exactly one
  // chunk gets no second request at offset 100000, since its size is known beforehand.
  const std::vector<Key> walk = {{"empty", 0},    {"exact", 0},    {"big", 0},
                                 {"big", 100000}, {"big", 200000}, {"small", 0}};
  const std::map<std::string, size_t> slots = {
      {"empty", 0}, {"exact", 1}, {"big", 2}, {"small", 3}};
  for (const Key& key : walk) {
    std::optional<std::string> reply = prefetch->Take(slots.at(key.first), key.second);
    ASSERT_TRUE(reply.has_value()) << key.first << "@" << key.second;
    EXPECT_EQ(*reply, server.Answer(key));
  }
  prefetch->Stop();

  EXPECT_EQ(server.Asked(), std::set<Key>(walk.begin(), walk.end()));
  ChunkPrefetcher::Counters counters = prefetch->GetCounters();
  // Six sent and six different keys asked for: no chunk was requested twice.
  EXPECT_EQ(counters.sent, 6);
  EXPECT_EQ(counters.used, 6);
  EXPECT_EQ(counters.failed, 0);
  EXPECT_EQ(counters.discarded, 0);
}

TEST(ChunkPrefetcher, NothingIsSentBeforeOpen) {
  FakeServer server({{"a", 10}, {"b", 10}});
  auto prefetch = Prefetcher(server, 4);
  prefetch->AddFile("a", 10);
  prefetch->AddFile("b", 10);
  // Not sent: the caller fetches it itself.
  EXPECT_FALSE(prefetch->Take(0, 0).has_value());
  EXPECT_EQ(prefetch->GetCounters().sent, 0);
  EXPECT_TRUE(server.Asked().empty());

  prefetch->Open();
  // The refused Take has already moved the consumer past "a", so "b" is the only request left to
  // send.
  ASSERT_TRUE(WaitUntil([&] { return prefetch->GetCounters().sent == 1; }));
  EXPECT_EQ(prefetch->Take(1, 0), server.Answer({"b", 0}));
  EXPECT_EQ(server.Asked(), (std::set<Key>{{"b", 0}}));
}

TEST(ChunkPrefetcher, FilesOfUnknownSizeAreWalkedAheadAndWhatLiesPastTheEndIsDropped) {
  FakeServer server({{"big", 250000}, {"next", 10}});
  auto prefetch = Prefetcher(server, 16);
  // A size of -1 means unknown: how far the file goes has to be learned from the replies.
  prefetch->AddFile("big", -1);
  prefetch->AddFile("next", 10);
  prefetch->Open();
  // Offset 0 announces 100000 and the three full chunks after it; 100000 one
  // more; 200000 ends the file. 300000 to 500000 lie past the end.
  ASSERT_TRUE(WaitUntil([&] {
    // Six requests for "big", at 0 to 500000, and one for "next". Waiting for the failures as well
    // makes sure that the refusals have arrived before anything is taken.
    ChunkPrefetcher::Counters counters = prefetch->GetCounters();
    return counters.sent == 7 && counters.failed == 3;
  }));
  for (int64_t offset : {0, 100000, 200000}) {
    EXPECT_EQ(prefetch->Take(0, offset), server.Answer({"big", offset})) << offset;
  }
  // The refused requests past the end were never asked for: they neither
  // show nor close the window.
  EXPECT_EQ(prefetch->Take(1, 0), server.Answer({"next", 0}));
  prefetch->Stop();

  std::set<Key> asked = server.Asked();
  EXPECT_EQ(asked, (std::set<Key>{{"big", 0},
                                  {"big", 100000},
                                  {"big", 200000},
                                  {"big", 300000},
                                  {"big", 400000},
                                  {"big", 500000},
                                  {"next", 0}}));
  ChunkPrefetcher::Counters counters = prefetch->GetCounters();
  // Three chunks of "big" and the one of "next". The three refused replies are counted as failed
  // and as discarded too, so used and discarded together make up the 7 sent.
  EXPECT_EQ(counters.used, 4);
  EXPECT_EQ(counters.discarded, 3);
}

TEST(ChunkPrefetcher, TheConsumerMayLearnTheNextOffsetItself) {
  FakeServer server({{"big", 250000}});
  auto prefetch = Prefetcher(server, 4);
  prefetch->AddFile("big", -1);
  // The first chunk on the caller's own path, as before the window opens.
  EXPECT_FALSE(prefetch->Take(0, 0).has_value());
  prefetch->Open();
  // The reply for offset 0 never passed through the prefetcher, so the consumer has to tell it
  // where the file goes on.
  prefetch->PlanNext(0, 100000);
  // At least one and not exactly one: once the reply for 100000 is in, further chunks may be sent
  // without waiting for a Take.
  ASSERT_TRUE(WaitUntil([&] { return prefetch->GetCounters().sent >= 1; }));
  EXPECT_EQ(prefetch->Take(0, 100000), server.Answer({"big", 100000}));
  // Planning what lies behind the last key taken does nothing.
  prefetch->PlanNext(0, 0);
  // Looks for the key itself, because the number of requests sent by now is not fixed.
  ASSERT_TRUE(WaitUntil([&] { return server.Asked().count({"big", 200000}) == 1; }));
  EXPECT_EQ(prefetch->Take(0, 200000), server.Answer({"big", 200000}));
  prefetch->Stop();
  // Neither Open nor the PlanNext for offset 0 may bring back a chunk the consumer has already
  // passed.
  EXPECT_EQ(server.Asked().count({"big", 0}), 0u);
}

TEST(ChunkPrefetcher, AtMostTheWindowIsOutstanding) {
  std::map<std::string, int64_t> sizes;
  // Names f100 to f119 have the same length, so the map's order is also their numeric order, and
  // the slots below can simply be counted along.
  for (int i = 0; i < 20; ++i) sizes["f" + std::to_string(100 + i)] = 10;
  FakeServer server(sizes);
  auto prefetch = Prefetcher(server, 3);
  for (const auto& [name, size] : sizes) prefetch->AddFile(name, size);
  prefetch->Open();
  // Nothing has been taken yet, so 3 of the 20 requests fill the window and the rest have to wait.
  ASSERT_TRUE(WaitUntil([&] { return prefetch->GetCounters().sent == 3; }));

  size_t slot = 0;
  int handedOver = 0;
  for (const auto& [name, size] : sizes) {
    // Each Take makes room for one more request.
    if (std::optional<std::string> reply = prefetch->Take(slot, 0)) {
      EXPECT_EQ(*reply, server.Answer({name, 0}));
      ++handedOver;
    }
    ++slot;
  }
  prefetch->Stop();
  EXPECT_EQ(handedOver, 20);
  // Checked from both sides: what the prefetcher counts as outstanding, and what the server saw at
  // the same moment.
  EXPECT_LE(prefetch->PeakOutstanding(), 3u);
  EXPECT_LE(server.PeakInFlight(), 3);
}

TEST(ChunkPrefetcher, TheConsumerSkippingAFileDropsItsReplies) {
  FakeServer server({{"a", 10}, {"b", 10}, {"c", 10}});
  auto prefetch = Prefetcher(server, 4);
  for (const char* name : {"a", "b", "c"}) prefetch->AddFile(name, 10);
  prefetch->Open();
  ASSERT_TRUE(WaitUntil([&] { return prefetch->GetCounters().sent == 3; }));
  // Taking slot 2 gives up everything before it: the replies for "a" and "b" are already sent for
  // and end up as discarded.
  EXPECT_EQ(prefetch->Take(2, 0), server.Answer({"c", 0}));
  prefetch->Stop();
  ChunkPrefetcher::Counters counters = prefetch->GetCounters();
  EXPECT_EQ(counters.used, 1);
  EXPECT_EQ(counters.discarded, 2);
}

struct FailureKind {
  const char* name;
  std::function<std::string()> answer;  // throws for a failing transport
};

// GoogleTest prints parameters with this operator; without it a failure would show the raw bytes
// of the struct.
std::ostream& operator<<(std::ostream& out, const FailureKind& kind) { return out << kind.name; }

class ChunkPrefetcherFailure : public ::testing::TestWithParam<FailureKind> {};

TEST_P(ChunkPrefetcherFailure, IsNotReportedAndClosesTheWindow) {
  FakeServer server({{"a", 10}, {"b", 10}, {"c", 10}, {"d", 10}});
  const FailureKind kind = GetParam();
  server.SetOverride([kind](const Key& key) -> std::optional<std::string> {
    if (key.first == "b") return kind.answer();
    return std::nullopt;
  });
  // A window of one makes the outcome exact: "b" must come back before "c" could be sent, so its
  // failure keeps "c" and "d" from ever leaving.
  auto prefetch = Prefetcher(server, 1);
  for (const char* name : {"a", "b", "c", "d"}) prefetch->AddFile(name, 10);
  prefetch->Open();
  ASSERT_TRUE(WaitUntil([&] { return prefetch->GetCounters().sent == 1; }));
  // Makes room for the request for "b", the one that fails.
  EXPECT_EQ(prefetch->Take(0, 0), server.Answer({"a", 0}));
  ASSERT_TRUE(WaitUntil([&] { return prefetch->GetCounters().failed == 1; }));
  // The failure is not passed on. Take answers with nothing, just as for a chunk never sent, and
  // the consumer's own request would then meet the error itself.
  EXPECT_FALSE(prefetch->Take(1, 0).has_value());
  // Closed for good: opening again sends nothing more.
  prefetch->Open();
  EXPECT_FALSE(prefetch->Take(2, 0).has_value());
  EXPECT_FALSE(prefetch->Take(3, 0).has_value());
  prefetch->Stop();
  EXPECT_EQ(server.Asked(), (std::set<Key>{{"a", 0}, {"b", 0}}));
  // "a" and "b": a failed request still counts as sent.
  EXPECT_EQ(prefetch->GetCounters().sent, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ChunkPrefetcherFailure,
    ::testing::Values(
        FailureKind{"TransportError", []() -> std::string { throw std::runtime_error("reset"); }},
        FailureKind{"ErrorDocument",
                    [] { return std::string("error:<ERROR><MESSAGE>no</MESSAGE></ERROR>"); }},
        FailureKind{"ExceptionDocument",
                    [] { return std::string("exception:<ERROR><MESSAGE>no</MESSAGE></ERROR>"); }},
        FailureKind{"ServerMessage", [] { return std::string("ORV-0042: no"); }},
        FailureKind{"BackgroundJob", [] { return std::string("job started:17"); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ChunkPrefetcher, StopWaitsForTheRequestsInFlight) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> entered{false};
  std::atomic<bool> finished{false};
  ChunkPrefetcher prefetch(
      [&](const std::string&) {
        entered = true;
        // Holds the worker inside its request until the releaser thread lets it go.
        released.wait();
        finished = true;
        return std::string("<CLIENTUPDATE part_size=\"1\" finished=\"true\"/>");
      },
      &FakeServer::RequestText, 2);
  prefetch.AddFile("a", 1);
  prefetch.Open();
  ASSERT_TRUE(WaitUntil([&] { return entered.load(); }));
  // The release has to come from another thread because Stop blocks this one. The 50 ms give Stop
  // time to be waiting already when the request ends.
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    release.set_value();
  });
  prefetch.Stop();
  // Set just before the request returns, so it is true here only because Stop waited for it.
  EXPECT_TRUE(finished.load());
  releaser.join();
  // Nothing is handed over after Stop.
  EXPECT_FALSE(prefetch.Take(0, 0).has_value());
}

// Replies that end in any order, with any window and byte budget, reach the
// consumer as the answers to the chunks it asks for, one by one in its order;
// whatever it is not handed it sends itself, and it never waits for ever.
struct HandOverCase {
  const char* name;
  size_t window;
  size_t byteBudget;
  bool allHandedOver;  // every chunk comes from the prefetcher
};

std::ostream& operator<<(std::ostream& out, const HandOverCase& c) { return out << c.name; }

class ChunkPrefetcherHandOver : public ::testing::TestWithParam<HandOverCase> {};

TEST_P(ChunkPrefetcherHandOver, EveryChunkInTheConsumersOrder) {
  const HandOverCase c = GetParam();
  const std::vector<std::pair<std::string, int64_t>> files = {
      {"a", 3 * ChunkPrefetcher::kChunkSize + 7},
      {"b", 1},
      {"c", 2 * ChunkPrefetcher::kChunkSize},
      {"d", ChunkPrefetcher::kChunkSize + 1},
      {"e", 5 * ChunkPrefetcher::kChunkSize - 3}};
  // The sizes give 4, 1, 2, 2 and 5 chunks, 14 in all, with one file ending exactly on a chunk
  // boundary and others just past or just short of one.
  FakeServer server(std::map<std::string, int64_t>(files.begin(), files.end()));
  // Later requests tend to end first.
  std::atomic<int> calls{0};
  server.SetOverride([&calls](const Key&) -> std::optional<std::string> {
    // The sleep shrinks from call to call and then starts over: the 1st call takes 1800
    // microseconds, the 6th 300, the 7th 2100. Neighbouring requests thus overtake each other when
    // the window allows it.
    std::this_thread::sleep_for(std::chrono::microseconds(300 * (7 - ++calls % 7)));
    return std::nullopt;
  });
  ChunkPrefetcher prefetch([&server](const std::string& text) { return server.Send(text); },
                           &FakeServer::RequestText, c.window, c.byteBudget);
  for (const auto& [name, size] : files) prefetch.AddFile(name, size);
  prefetch.Open();

  int64_t chunks = 0;
  int64_t handedOver = 0;
  for (size_t slot = 0; slot < files.size(); ++slot) {
    const auto& [name, size] = files[slot];
    // Stops before the size, so the file of exactly two chunks is asked for twice and not a third
    // time.
    for (int64_t offset = 0; offset < size; offset += ChunkPrefetcher::kChunkSize) {
      ++chunks;
      std::optional<std::string> reply = prefetch.Take(slot, offset);
      if (reply) {
        ++handedOver;
        EXPECT_EQ(*reply, server.Answer({name, offset})) << name << "@" << offset;
      } else {
        // The consumer's own request goes straight to the server, so it is missing from the
        // prefetcher's counters and `used` can be compared with handedOver.
        EXPECT_EQ(server.Send(FakeServer::RequestText(name, offset)),
                  server.Answer({name, offset}));
      }
    }
  }
  prefetch.Stop();
  ChunkPrefetcher::Counters counters = prefetch.GetCounters();
  EXPECT_EQ(counters.used, handedOver);
  EXPECT_EQ(counters.failed, 0);
  // With the tiny byte budget, how many replies are handed over depends on timing, so only the
  // other cases demand all of them.
  if (c.allHandedOver) EXPECT_EQ(handedOver, chunks);
  EXPECT_LE(prefetch.PeakOutstanding(), c.window);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, ChunkPrefetcherHandOver,
    ::testing::Values(HandOverCase{"OneAtATime", 1, ChunkPrefetcher::kDefaultByteBudget, true},
                      HandOverCase{"Three", 3, ChunkPrefetcher::kDefaultByteBudget, true},
                      HandOverCase{"Eight", 8, ChunkPrefetcher::kDefaultByteBudget, true},
                      HandOverCase{"WiderThanThePlan", 32, ChunkPrefetcher::kDefaultByteBudget,
                                   true},
                      // One reply held fills the budget: a request waits for the one
                      // before it to be taken, or is left to the consumer.
                      HandOverCase{"BudgetOfOneByte", 4, 1, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ChunkPrefetcher, AWindowOfZeroNeverSends) {
  FakeServer server({{"a", 10}});
  auto prefetch = Prefetcher(server, 0);
  prefetch->AddFile("a", 10);
  prefetch->Open();
  // Take has to return with nothing here; waiting for a reply would never end, as no request can
  // be sent.
  EXPECT_FALSE(prefetch->Take(0, 0).has_value());
  prefetch->Stop();
  EXPECT_TRUE(server.Asked().empty());
}

TEST(ChunkPrefetcher, ReadsHowAFileGoesOnFromTheReplysStartTag) {
  // The next offset is the given one plus part_size: 1000 and 100000 make 101000. There is none
  // when the file is finished, when either attribute is missing or unreadable, when the tag is cut
  // off, or when only a child element carries the attributes. A part of 0 gives none either, as it
  // would lead back to the same offset, and neither does the largest 64-bit value, to which 1000
  // cannot be added without overflow.
  const struct {
    const char* reply;
    std::optional<int64_t> next;  // from offset 1000
  } cases[] = {
      {"<CLIENTUPDATE part_size=\"100000\" finished=\"false\" time=\"x\"><FILE>QQ==</FILE>"
       "</CLIENTUPDATE>",
       101000},
      {"<CLIENTUPDATE finished='0' part_size='5'/>", 1005},
      {"<?xml version=\"1.0\"?>\r\n<!-- c --><CLIENTUPDATE part_size = \"7\" finished=\"FALSE\">",
       1007},
      {"\xEF\xBB\xBF<CLIENTUPDATE part_size=\"7\" finished=\"0.0\"/>", 1007},
      {"<CLIENTUPDATE part_size=\"100000\" finished=\"true\"/>", std::nullopt},
      {"<CLIENTUPDATE part_size=\"100000\" finished=\"-1\"/>", std::nullopt},
      {"<CLIENTUPDATE part_size=\"100000\" finished=\"maybe\"/>", std::nullopt},
      {"<CLIENTUPDATE part_size=\"0\" finished=\"false\"/>", std::nullopt},
      {"<CLIENTUPDATE part_size=\"lots\" finished=\"false\"/>", std::nullopt},
      {"<CLIENTUPDATE finished=\"false\"/>", std::nullopt},
      {"<CLIENTUPDATE part_size=\"10\"/>", std::nullopt},
      {"<CLIENTUPDATE part_size=\"10\" finished=\"false", std::nullopt},
      {"<CLIENTUPDATE><FILE part_size=\"10\" finished=\"false\"/></CLIENTUPDATE>", std::nullopt},
      {"<CLIENTUPDATE part_size=\"9223372036854775807\" finished=\"false\"/>", std::nullopt},
      {"not xml", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ChunkPrefetcher::NextOffsetOf(c.reply, 1000), c.next) << c.reply;
  }
}

TEST(ChunkPrefetcher, OnlyPlainAnswersArePlain) {
  // The prefix alone decides, from the very first character: " error:" with a leading space counts
  // as plain, and so does an empty reply.
  const std::pair<const char*, bool> cases[] = {
      {"<CLIENTUPDATE/>", true},
      {"", true},
      {" error:", true},
      {"error:<ERROR/>", false},
      {"exception:<ERROR/>", false},
      {"ORV-0001: x", false},
      {"job started:5", false},
  };
  for (const auto& [reply, plain] : cases) {
    EXPECT_EQ(ChunkPrefetcher::IsPlainReply(reply), plain) << reply;
  }
}

}  // namespace

namespace {

// A link that every request shares: a request takes the round trip plus one
// chunk's time for each request on the link when it starts, itself included.
struct SharedLinkCase {
  const char* name;
  std::chrono::milliseconds roundTrip;
  std::chrono::microseconds perChunk;
  size_t leastWindow;  // the window after the fetch is at least this
  size_t mostWindow;   // and at most this
};

std::ostream& operator<<(std::ostream& out, const SharedLinkCase& c) { return out << c.name; }

class ChunkPrefetcherFollowsTheLink : public ::testing::TestWithParam<SharedLinkCase> {};

TEST_P(ChunkPrefetcherFollowsTheLink, WindowFitsTheLink) {
  const SharedLinkCase c = GetParam();
  // The size is an exact multiple of the chunk size, so each of the 60 replies carries a full
  // chunk and can be used to measure the link.
  constexpr int64_t kChunks = 60;
  FakeServer server({{"big", kChunks * ChunkPrefetcher::kChunkSize}});
  std::atomic<int> onLink{0};
  server.SetOverride([&](const Key&) -> std::optional<std::string> {
    const int sharing = ++onLink;
    // On the long link one request takes 60.2 ms and one of eight 61.6 ms, so widening costs next
    // to nothing. On the short one it is 4 ms against 32 ms: more requests only wait longer.
    std::this_thread::sleep_for(c.roundTrip + c.perChunk * sharing);
    --onLink;
    return std::nullopt;
  });
  ChunkPrefetcher prefetch([&server](const std::string& text) { return server.Send(text); },
                           &FakeServer::RequestText, 8, ChunkPrefetcher::kDefaultByteBudget,
                           ChunkPrefetcher::Window::FollowsLink);
  prefetch.AddFile("big", kChunks * ChunkPrefetcher::kChunkSize);
  // Before any reply has been timed the window stands at its least, whatever the link is like; 8
  // is only the most it may grow to.
  EXPECT_EQ(prefetch.CurrentWindow(), ChunkPrefetcher::kLeastWindow);
  prefetch.Open();
  for (int64_t offset = 0; offset < kChunks * ChunkPrefetcher::kChunkSize;
       offset += ChunkPrefetcher::kChunkSize) {
    // Each chunk has to come from the prefetcher. A gap would mean that the consumer overtook it,
    // and the window would no longer reflect the link alone.
    ASSERT_TRUE(prefetch.Take(0, offset)) << offset;
  }
  const size_t window = prefetch.CurrentWindow();
  prefetch.Stop();
  EXPECT_GE(window, c.leastWindow);
  EXPECT_LE(window, c.mostWindow);
  EXPECT_LE(prefetch.PeakOutstanding(), 8u);
}

// A short round trip: a few chunks fill the link, more only queue (the window
// may have just tried one more). A long one: the window widens towards the
// most.
INSTANTIATE_TEST_SUITE_P(
    Links, ChunkPrefetcherFollowsTheLink,
    ::testing::Values(SharedLinkCase{"ShortRoundTrip", std::chrono::milliseconds(0),
                                     std::chrono::microseconds(4000), 2, 5},
                      SharedLinkCase{"LongRoundTrip", std::chrono::milliseconds(60),
                                     std::chrono::microseconds(200), 6, 8}),
    [](const ::testing::TestParamInfo<SharedLinkCase>& info) { return info.param.name; });

}  // namespace

namespace {

// What a worker's own code throws (its planning, not a request) ends the
// process nowhere: the consumer's Take raises it, and nothing more is sent.
TEST(ChunkPrefetcher, AFailureOfAWorkersOwnCodeIsRaisedByTake) {
  FakeServer server({{"big", 250000}});
  auto prefetch = Prefetcher(server, 4);
  const size_t slot = prefetch->AddFile("big", 250000);
  // Set up before Open, so that the workers meet it from the start. It checks the thread name in
  // order to fail the prefetcher's threads and no others.
  TThreadFaultHook fault([](const char* thread) {
    if (std::string(thread) == "ChunkPrefetcher") throw std::runtime_error("planning failed");
  });
  prefetch->Open();
  try {
    // The exception thrown on the worker thread has to come out here, on the consumer's thread,
    // with its type and message kept. Returning normally, even with nothing, fails the test.
    prefetch->Take(slot, 0);
    ADD_FAILURE() << "Take answered";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "planning failed");
  }
  // Ends the workers while the hook still exists; locals are destroyed in reverse order, so the
  // hook goes before the prefetcher.
  prefetch->Stop();
  // The fault strikes before a worker gets to send, so not even the first chunk was asked for.
  EXPECT_TRUE(server.Asked().empty());
}

}  // namespace
