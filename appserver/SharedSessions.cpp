#include "appserver/SharedSessions.h"

#include <utility>

namespace {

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

}  // namespace

SharedSessionStore::SharedSessionStore(std::shared_ptr<RedisClient> engine)
    : FEngine(std::move(engine)) {}

std::optional<int64_t> SharedSessionStore::Open(int64_t sessionId, const std::string& user,
                                                bool replaces, int64_t idleMs, bool& added) {
  std::vector<std::string> keys{SessionKey(sessionId)};
  if (replaces) keys.push_back(UserKey(user));
  RedisReply reply =
      FEngine->Eval(kOpenScript, keys, {user, std::to_string(idleMs), std::to_string(sessionId)});
  added = reply.integer >= 0;
  if (reply.integer > 0) return reply.integer;
  return std::nullopt;
}

std::optional<std::string> SharedSessionStore::Touch(int64_t sessionId, int64_t idleMs) {
  RedisReply reply =
      FEngine->Command({"GETEX", SessionKey(sessionId), "PX", std::to_string(idleMs)});
  if (reply.IsNil()) return std::nullopt;
  return std::move(reply.text);
}

bool SharedSessionStore::HasOpenSession(const std::string& user) {
  RedisReply id = FEngine->Command({"GET", UserKey(user)});
  if (id.IsNil()) return false;
  return FEngine->Command({"EXISTS", "ks:session:" + id.text}).integer > 0;
}

bool SharedSessionStore::End(int64_t sessionId) {
  return FEngine->Eval(kEndScript, {SessionKey(sessionId)}, {std::to_string(sessionId)}).integer >
         0;
}

std::optional<std::string> SharedSessionStore::StoredHash(const std::string& user) {
  RedisReply reply = FEngine->Command({"GET", HashKey(user)});
  if (reply.IsNil()) return std::nullopt;
  return std::move(reply.text);
}

void SharedSessionStore::StoreHash(const std::string& user, const std::string& hash) {
  FEngine->Command({"SET", HashKey(user), hash});
}

void SharedSessionStore::Check() { FEngine->Command({"PING"}); }
