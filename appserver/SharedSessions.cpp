/*
 * Turns session and login-throttle operations into Redis commands, using a script where several
 * keys must change together. A session key expires by itself, while the key naming a user's one
 * session does not, so readers of the latter must check that the session still exists. A login
 * attempt goes through AdmitLogin, which counts it as a failure in advance; LoginSucceeded then
 * takes that back, or LoginFailed notes when it failed. The throttle scripts depend on the fixed
 * order of keys and arguments built by ThrottleKeys and ThrottleArgs.
 */
#include "appserver/SharedSessions.h"

#include <utility>

namespace {

// The open and end scripts and HasOpenSession spell out these prefixes themselves, so a change
// here must be made there as well.
std::string SessionKey(int64_t sessionId) { return "ks:session:" + std::to_string(sessionId); }
std::string UserKey(const std::string& user) { return "ks:user-session:" + user; }
std::string HashKey(const std::string& user) { return "ks:user-hash:" + user; }

// KEYS: the session, the user's session (or none). ARGV: user, idle ms, id.
// Returns -1 when the id is taken, else the id of the session it replaced (0: none).
constexpr const char* kOpenScript = R"(
if not redis.call('SET', KEYS[1], ARGV[1], 'PX', ARGV[2], 'NX') then return -1 end
if #KEYS < 2 then return 0 end
local old = redis.call('GET', KEYS[2])
redis.call('SET', KEYS[2], ARGV[3])
if old and old ~= ARGV[3] then
  redis.call('DEL', 'ks:session:' .. old)
  return tonumber(old)
end
return 0
)";

// KEYS: the session. ARGV: id. Ends it, and the user's note of it when that names it.
constexpr const char* kEndScript = R"(
local user = redis.call('GET', KEYS[1])
if not user then return 0 end
redis.call('DEL', KEYS[1])
local key = 'ks:user-session:' .. user
if redis.call('GET', key) == ARGV[1] then redis.call('DEL', key) end
return 1
)";

// The throttle's rules (LoginThrottle), put in front of the scripts below. KEYS: the
// user's key and the peer's key, either "-" when not counted. ARGV: free failures of a
// user, of a peer, the first delay, the longest, the time after which a key is forgotten;
// the admission's script takes whether to count the attempt after them.
constexpr const char* kThrottleRules = R"(
local clock = redis.call('TIME')
local now = tonumber(clock[1]) * 1000 + math.floor(tonumber(clock[2]) / 1000)
local function delay(index, failures)
  local beyond = failures - tonumber(ARGV[index])
  if beyond <= 0 then return 0 end
  local d, longest = tonumber(ARGV[3]), tonumber(ARGV[4])
  for _ = 2, beyond do
    if d >= longest then break end
    d = d * 2
  end
  return math.min(d, longest)
end
)";

// Both keys are checked before either is counted, so an attempt held back changes nothing.
// Counting before the password is checked keeps parallel attempts from sharing one free try. With
// 3 free failures, a first delay of 1000 and a longest of 5000, the third failure costs nothing,
// and the next ones cost 1000, 2000, 4000 and then 5000 ms.
constexpr const char* kAdmitBody = R"(
local wait = 0
for i, key in ipairs(KEYS) do
  if key ~= '-' then
    local allowed = tonumber(redis.call('HGET', key, 'allowed') or '0')
    wait = math.max(wait, allowed - now)
  end
end
if wait > 0 or ARGV[6] ~= '1' then return wait end
for i, key in ipairs(KEYS) do
  if key ~= '-' then
    local failures = redis.call('HINCRBY', key, 'failures', 1)
    redis.call('HSET', key, 'allowed', now + delay(i, failures))
    redis.call('PEXPIRE', key, ARGV[5])
  end
end
return 0
)";

// A success clears the user's count but takes only one failure off the address, so one good login
// does not wipe out the failures the address had with other names. The address's waiting time is
// worked out again from its last recorded failure; with none recorded it lies in the past and
// holds nobody back.
constexpr const char* kSucceededBody = R"(
if KEYS[1] ~= '-' then redis.call('DEL', KEYS[1]) end
if KEYS[2] == '-' or redis.call('EXISTS', KEYS[2]) == 0 then return 0 end
local failures = redis.call('HINCRBY', KEYS[2], 'failures', -1)
if failures <= 0 then
  redis.call('DEL', KEYS[2])
else
  local last = tonumber(redis.call('HGET', KEYS[2], 'failed') or '0')
  redis.call('HSET', KEYS[2], 'allowed', last + delay(2, failures))
end
return 0
)";

// The failure itself was counted at admission, so only its time is added. The EXISTS test matters:
// HSET on a forgotten key would create one that has no expiry.
constexpr const char* kFailedBody = R"(
for _, key in ipairs(KEYS) do
  if key ~= '-' and redis.call('EXISTS', key) == 1 then redis.call('HSET', key, 'failed', now) end
end
return 0
)";

const std::string kAdmitScript = std::string(kThrottleRules) + kAdmitBody;
const std::string kSucceededScript = std::string(kThrottleRules) + kSucceededBody;
const std::string kFailedScript = std::string(kThrottleRules) + kFailedBody;

}  // namespace

SharedSessionStore::SharedSessionStore(std::shared_ptr<RedisClient> engine,
                                       LoginThrottle::Settings throttle)
    : FEngine(std::move(engine)), FThrottle(throttle) {}

std::vector<std::string> SharedSessionStore::ThrottleKeys(const std::string& user,
                                                          const std::string& peer) const {
  // Both places are filled, with "-" for a key not counted, because the scripts pick the
  // free-failure limit by position: 1 for the user, 2 for the address.
  return {user.empty() ? "-" : "ks:login-user:" + user,
          peer.empty() ? "-" : "ks:login-peer:" + peer};
}

std::vector<std::string> SharedSessionStore::ThrottleArgs() const {
  // The scripts read these by position, so the order is fixed; AdmitLogin adds its count flag as
  // the sixth.
  return {std::to_string(FThrottle.userFreeFailures), std::to_string(FThrottle.peerFreeFailures),
          std::to_string(FThrottle.firstDelayMs), std::to_string(FThrottle.maxDelayMs),
          std::to_string(FThrottle.forgetMs)};
}

// Returns 0 when the attempt may go on, else the milliseconds still to wait, the longer of the
// user's and the address's.
int64_t SharedSessionStore::AdmitLogin(const std::string& user, const std::string& peer,
                                       bool count) {
  std::vector<std::string> args = ThrottleArgs();
  args.push_back(count ? "1" : "0");
  return FEngine->Eval(kAdmitScript, ThrottleKeys(user, peer), args).integer;
}

void SharedSessionStore::LoginSucceeded(const std::string& user, const std::string& peer) {
  FEngine->Eval(kSucceededScript, ThrottleKeys(user, peer), ThrottleArgs());
}

void SharedSessionStore::LoginFailed(const std::string& user, const std::string& peer) {
  FEngine->Eval(kFailedScript, ThrottleKeys(user, peer), ThrottleArgs());
}

std::optional<int64_t> SharedSessionStore::Open(int64_t sessionId, const std::string& user,
                                                bool replaces, int64_t idleMs, bool& added) {
  std::vector<std::string> keys{SessionKey(sessionId)};
  // Without the second key the script stops after recording the session, so "nobody" can hold many
  // at once.
  if (replaces) keys.push_back(UserKey(user));
  RedisReply reply =
      FEngine->Eval(kOpenScript, keys, {user, std::to_string(idleMs), std::to_string(sessionId)});
  // The script gives -1 only when the id is already in use, and it has then changed nothing, so
  // the caller can try another id.
  added = reply.integer >= 0;
  if (reply.integer > 0) return reply.integer;
  return std::nullopt;
}

std::optional<std::string> SharedSessionStore::Touch(int64_t sessionId, int64_t idleMs) {
  // GETEX reads the user and moves the expiry on in one step, so a session cannot run out between
  // the two, and one that is already gone is not brought back.
  RedisReply reply =
      FEngine->Command({"GETEX", SessionKey(sessionId), "PX", std::to_string(idleMs)});
  if (reply.IsNil()) return std::nullopt;
  return std::move(reply.text);
}

bool SharedSessionStore::HasOpenSession(const std::string& user) {
  RedisReply id = FEngine->Command({"GET", UserKey(user)});
  if (id.IsNil()) return false;
  // The user's key can outlast the session it names, so finding it is not enough.
  return FEngine->Command({"EXISTS", "ks:session:" + id.text}).integer > 0;
}

bool SharedSessionStore::End(int64_t sessionId) {
  // The script removes the user's key only if it still names this session, so ending an older one
  // cannot hide its successor.
  return FEngine->Eval(kEndScript, {SessionKey(sessionId)}, {std::to_string(sessionId)}).integer >
         0;
}

std::optional<std::string> SharedSessionStore::StoredHash(const std::string& user) {
  RedisReply reply = FEngine->Command({"GET", HashKey(user)});
  if (reply.IsNil()) return std::nullopt;
  return std::move(reply.text);
}

void SharedSessionStore::StoreHash(const std::string& user, const std::string& hash) {
  // Set without an expiry, so a changed password outlives the sessions and stays until the next
  // change.
  FEngine->Command({"SET", HashKey(user), hash});
}

void SharedSessionStore::Check() { FEngine->Command({"PING"}); }
