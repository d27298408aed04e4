/*
 * Runs each step of a background job as a Lua script inside Redis, which executes a script as one
 * uninterrupted unit. Start takes a number, then stores the job's hash, its running key, the
 * session's byte counter and the session's set of job numbers. Status, Fetch and Cancel share one
 * completion function, so they agree on when a job is done. Fetch and Cancel also correct the byte
 * counter that Start checks against the limit, so a change to how text is stored must keep all
 * three in step.
 */
#include "appserver/SharedJobs.h"

#include <algorithm>
#include <utility>

namespace {

// The drop-session script builds this name and the running key's from bare job numbers, so a
// changed prefix must change there too.
std::string JobKey(int jobId) { return "ks:job:" + std::to_string(jobId); }
std::string RunningKey(int jobId) { return "ks:job-running:" + std::to_string(jobId); }
std::string BytesKey(int64_t sessionId) { return "ks:job-bytes:" + std::to_string(sessionId); }
std::string SessionJobsKey(int64_t sessionId) {
  return "ks:session-jobs:" + std::to_string(sessionId);
}

// Job numbers run from 1 to 2^31 - 1 and round again, as the instance's own table's do.
constexpr const char* kNumberScript = R"(
return (redis.call('INCR', KEYS[1]) - 1) % 2147483647 + 1
)";

// KEYS: job, running, session's bytes, session's jobs. ARGV: session, task, duration ms,
// keep ms, answer, compress, damage, byte limit, job. Returns -(bytes held + 1) when the
// answer does not fit, else 1.
constexpr const char* kStartScript = R"(
local held = tonumber(redis.call('GET', KEYS[3]) or '0')
if held + #ARGV[5] > tonumber(ARGV[8]) then return -(held + 1) end
local life = tonumber(ARGV[3]) + tonumber(ARGV[4])
redis.call('DEL', KEYS[1], KEYS[2])
redis.call('HSET', KEYS[1], 'session', ARGV[1], 'task', ARGV[2], 'duration', ARGV[3],
           'text', ARGV[5], 'compress', ARGV[6], 'damage', ARGV[7], 'cancelled', '0')
redis.call('PEXPIRE', KEYS[1], life)
if tonumber(ARGV[3]) > 0 then redis.call('SET', KEYS[2], '1', 'PX', ARGV[3]) end
redis.call('INCRBY', KEYS[3], #ARGV[5])
if redis.call('PTTL', KEYS[3]) < life then redis.call('PEXPIRE', KEYS[3], life) end
redis.call('SADD', KEYS[4], ARGV[9])
if redis.call('PTTL', KEYS[4]) < life then redis.call('PEXPIRE', KEYS[4], life) end
return 1
)";

// The completion of the job in KEYS[1] (running key KEYS[2]), 0..100, or -1 when the
// session ARGV[1] has no such job. Defined once and put in front of the scripts below.
constexpr const char* kCompletionFunction = R"(
local function completion()
  local job = redis.call('HMGET', KEYS[1], 'session', 'duration', 'cancelled')
  if not job[1] or job[1] ~= ARGV[1] then return -1 end
  local duration = tonumber(job[2])
  if job[3] == '1' or duration <= 0 then return 100 end
  local left = redis.call('PTTL', KEYS[2])
  if left <= 0 then return 100 end
  return math.floor((duration - math.min(left, duration)) * 100 / duration)
end
)";

// The first item tells the outcome: -1 for no such job, else the percentage. Both cases return two
// items, which Status relies on.
constexpr const char* kStatusBody = R"(
local done = completion()
if done < 0 then return {-1, ''} end
return {done, redis.call('HGET', KEYS[1], 'task')}
)";

// KEYS: job, running, session's bytes, session's jobs. ARGV: session, job.
constexpr const char* kFetchBody = R"(
local done = completion()
if done < 0 then return {-1} end
if done < 100 then return {0} end
local job = redis.call('HMGET', KEYS[1], 'text', 'compress', 'damage')
redis.call('DEL', KEYS[1], KEYS[2])
redis.call('SREM', KEYS[4], ARGV[2])
if redis.call('DECRBY', KEYS[3], #job[1]) <= 0 then redis.call('DEL', KEYS[3]) end
return {1, job[1], job[2], job[3]}
)";

// KEYS: job, running, session's bytes. ARGV: session, refusal text.
constexpr const char* kCancelBody = R"(
local done = completion()
if done < 0 or done >= 100 then return 0 end
local old = redis.call('HGET', KEYS[1], 'text')
redis.call('HSET', KEYS[1], 'cancelled', '1', 'damage', '0', 'text', ARGV[2])
redis.call('DEL', KEYS[2])
redis.call('INCRBY', KEYS[3], #ARGV[2] - #old)
return 1
)";

// KEYS: session's jobs, session's bytes.
constexpr const char* kDropSessionScript = R"(
for _, id in ipairs(redis.call('SMEMBERS', KEYS[1])) do
  redis.call('DEL', 'ks:job:' .. id, 'ks:job-running:' .. id)
end
redis.call('DEL', KEYS[1], KEYS[2])
return 1
)";

// The shared function must come first, because the bodies call it as a local. For a duration of
// 4000 ms with 1000 ms left on the running key it gives 3000 * 100 / 4000 = 75; once that key has
// expired, PTTL is negative and the result is 100.
const std::string kStatusScript = std::string(kCompletionFunction) + kStatusBody;
const std::string kFetchScript = std::string(kCompletionFunction) + kFetchBody;
const std::string kCancelScript = std::string(kCompletionFunction) + kCancelBody;

}  // namespace

SharedJobStore::SharedJobStore(std::shared_ptr<RedisClient> engine, Limits limits)
    : FEngine(std::move(engine)), FLimits(limits) {}

SharedJobStore::Started SharedJobStore::Start(int64_t sessionId, const std::string& taskName,
                                              int durationMs, const std::string& text,
                                              bool compress, bool damage) {
  // The counter value 2147483647 gives that number and 2147483648 gives 1 again, so a number is
  // never 0, which Started keeps for a refusal. A refused start still uses up its number.
  const int jobId = static_cast<int>(FEngine->Eval(kNumberScript, {"ks:job-number"}, {}).integer);
  // The size is checked before anything is written, so a refusal leaves no trace. Old keys under
  // the number are deleted first, in case the numbers have come round. A negative duration counts
  // as 0: no running key is set and the job is complete at once.
  RedisReply reply = FEngine->Eval(
      kStartScript,
      {JobKey(jobId), RunningKey(jobId), BytesKey(sessionId), SessionJobsKey(sessionId)},
      {std::to_string(sessionId), taskName, std::to_string(std::max(durationMs, 0)),
       std::to_string(FLimits.keepMs), text, compress ? "1" : "0", damage ? "1" : "0",
       std::to_string(FLimits.maxBytesPerSession), std::to_string(jobId)});
  // Undoes the script's encoding: 90 bytes held come back as -91 and give 90 here. The extra 1
  // keeps a refusal negative even when nothing was held.
  if (reply.integer < 0) return {0, static_cast<size_t>(-reply.integer - 1)};
  return {jobId, 0};
}

SharedJobStore::Look SharedJobStore::Status(int64_t sessionId, int jobId) {
  RedisReply reply =
      FEngine->Eval(kStatusScript, {JobKey(jobId), RunningKey(jobId)}, {std::to_string(sessionId)});
  // A job of another session gives the same answer as an unknown number, so a caller cannot tell
  // the two apart.
  if (reply.items.size() < 2 || reply.items[0].integer < 0) return {};
  return {true, static_cast<int>(reply.items[0].integer), std::move(reply.items[1].text)};
}

// The script replies {-1} for no such job, {0} while it runs and {1, text, compress, damage} when
// it is complete; only the last form has items beyond the first.
SharedJobStore::Taken SharedJobStore::Fetch(int64_t sessionId, int jobId) {
  RedisReply reply = FEngine->Eval(
      kFetchScript,
      {JobKey(jobId), RunningKey(jobId), BytesKey(sessionId), SessionJobsKey(sessionId)},
      {std::to_string(sessionId), std::to_string(jobId)});
  Taken taken;
  if (reply.items.empty() || reply.items[0].integer < 0) return taken;
  if (reply.items[0].integer == 0) {
    taken.outcome = Taken::Outcome::Running;
    return taken;
  }
  taken.outcome = Taken::Outcome::Answer;
  // The script has already deleted the job, so this reply holds the only copy of the answer.
  taken.text = std::move(reply.items[1].text);
  taken.compress = reply.items[2].text == "1";
  taken.damage = reply.items[3].text == "1";
  return taken;
}

// The cancelled flag makes the completion 100 from then on. The byte counter moves by the
// difference in length: a 500-byte answer replaced by a 20-byte refusal gives back 480. The hash
// keeps the expiry that Start set.
bool SharedJobStore::Cancel(int64_t sessionId, int jobId, const std::string& refusalText) {
  return FEngine
             ->Eval(kCancelScript, {JobKey(jobId), RunningKey(jobId), BytesKey(sessionId)},
                    {std::to_string(sessionId), refusalText})
             .integer > 0;
}

// Drops running and complete jobs alike. The set of jobs is the first key here and the byte
// counter the second, the reverse of their order in Start and Fetch.
void SharedJobStore::DropSession(int64_t sessionId) {
  FEngine->Eval(kDropSessionScript, {SessionJobsKey(sessionId), BytesKey(sessionId)}, {});
}
