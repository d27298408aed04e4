#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "appserver/RedisClient.h"

// The background jobs of a fleet of appservers, kept in the shared-state engine: a job
// started on one instance is polled, fetched or cancelled on any. A job is a hash (its
// session, task name, running time and answer) that the engine drops after the running
// and keeping times; while it runs, a second key expires when its running time is over,
// so that its progress reads off the engine's own clock and every instance sees the same.
// Job numbers come from one counter of the engine. The answer bytes a session's jobs hold
// are counted in the engine too, and each step that reads and changes a job is one script,
// so two instances never fetch one answer twice.
//
// JobTable calls this in place of its own table; the semantics are JobTable's.
// Shared by every request thread; all members are thread-safe and throw ESharedStateError
// when the engine cannot be used.
class SharedJobStore {
 public:
  struct Limits {
    int64_t keepMs = 0;
    size_t maxBytesPerSession = 0;
  };

  SharedJobStore(std::shared_ptr<RedisClient> engine, Limits limits);

  struct Started {
    int jobId = 0;          // 0: refused for the session's bytes
    size_t heldBefore = 0;  // the session's answer bytes before it, when refused
  };
  Started Start(int64_t sessionId, const std::string& taskName, int durationMs,
                const std::string& text, bool compress, bool damage);

  struct Look {
    bool found = false;
    int completion = 0;
    std::string taskName;
  };
  Look Status(int64_t sessionId, int jobId);

  struct Taken {
    enum class Outcome { Unknown, Running, Answer } outcome = Outcome::Unknown;
    std::string text;
    bool compress = false;
    bool damage = false;
  };
  // Takes the answer of a complete job, which is then dropped.
  Taken Fetch(int64_t sessionId, int jobId);

  // Gives a running job the answer `refusalText` and completes it; false when the session
  // has no such job or it is complete.
  bool Cancel(int64_t sessionId, int jobId, const std::string& refusalText);

  void DropSession(int64_t sessionId);

 private:
  std::shared_ptr<RedisClient> FEngine;
  Limits FLimits;
};
