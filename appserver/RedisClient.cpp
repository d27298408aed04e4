/*
 * Turns an engine address into connection settings and sends commands over pooled hiredis
 * connections. A command takes an idle connection or dials a new one, copies the reply into a
 * RedisReply and puts the connection back; Eval only builds the words and goes the same way.
 * Threads share the idle list, whose mutex is held just to take or return a connection, never
 * during network traffic.
 */
#include "appserver/RedisClient.h"

#include <fmt/format.h>
#include <hiredis/hiredis.h>

#include <charconv>
#include <utility>

namespace {

// Connections kept for reuse; more may be open while requests are in flight.
constexpr size_t kIdleConnections = 64;
// Bounds connecting alone, at two seconds; hiredis does not apply it to the wait for a reply.
constexpr timeval kConnectTimeout{2, 0};

// The whole text must be a non-negative int: "6379" passes, while "", "63x" and "-1" throw.
// Passing "-" therefore always throws, which is how the constructor rejects an address with the
// same message.
int ParseNumber(const std::string& text, const std::string& address) {
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 0) {
    throw ESharedStateError(fmt::format(
        "'{}' is not an engine address: expected redis://HOST:PORT[/DB] or unix:PATH", address));
  }
  return value;
}

// Copies the reply deeply, so the result outlives the hiredis object. Nil and every type without a
// case come out as Kind::Nil.
RedisReply Convert(const redisReply* reply) {
  RedisReply converted;
  switch (reply->type) {
    case REDIS_REPLY_INTEGER:
      converted.kind = RedisReply::Kind::Integer;
      converted.integer = reply->integer;
      break;
    case REDIS_REPLY_STRING:
    case REDIS_REPLY_STATUS:
      converted.kind = RedisReply::Kind::Text;
      converted.text.assign(reply->str, reply->len);
      break;
    case REDIS_REPLY_ARRAY:
      converted.kind = RedisReply::Kind::Array;
      for (size_t i = 0; i < reply->elements; ++i) {
        converted.items.push_back(Convert(reply->element[i]));
      }
      break;
    default:
      break;
  }
  return converted;
}

}  // namespace

void RedisClient::ContextDeleter::operator()(redisContext* context) const { redisFree(context); }

RedisClient::RedisClient(RedisEndpoint endpoint)
    : FAddress(std::move(endpoint.address)), FPassword(std::move(endpoint.password)) {
  std::string rest;
  if (FAddress.starts_with("redis://")) {
    rest = FAddress.substr(8);
    if (size_t slash = rest.find('/'); slash != std::string::npos) {
      FDatabase = ParseNumber(rest.substr(slash + 1), FAddress);
      rest.resize(slash);
    }
    size_t colon = rest.rfind(':');
    FHost = colon == std::string::npos ? rest : rest.substr(0, colon);
    if (colon != std::string::npos) FPort = ParseNumber(rest.substr(colon + 1), FAddress);
    if (FHost.empty() || FPort == 0 || FPort > 65535) ParseNumber("-", FAddress);
  } else if (FAddress.starts_with("unix:")) {
    FSocketPath = FAddress.substr(5);
    if (size_t query = FSocketPath.find("?db="); query != std::string::npos) {
      FDatabase = ParseNumber(FSocketPath.substr(query + 4), FAddress);
      FSocketPath.resize(query);
    }
    if (FSocketPath.empty()) ParseNumber("-", FAddress);
  } else {
    ParseNumber("-", FAddress);
  }
}

RedisClient::~RedisClient() = default;

// Password and database belong to one connection, so each new one logs in before it is handed out.
// A throw on the way closes the context through its deleter.
RedisClient::Context RedisClient::Connect() {
  Context context(FSocketPath.empty()
                      ? redisConnectWithTimeout(FHost.c_str(), FPort, kConnectTimeout)
                      : redisConnectUnixWithTimeout(FSocketPath.c_str(), kConnectTimeout));
  if (!context) throw std::bad_alloc();
  if (context->err != 0) {
    throw ESharedStateError(
        fmt::format("the engine at {} cannot be reached: {}", FAddress, context->errstr));
  }
  auto login = [&](std::vector<std::string> words, const char* what) {
    std::vector<const char*> argv;
    std::vector<size_t> lengths;
    for (const std::string& word : words) {
      argv.push_back(word.data());
      lengths.push_back(word.size());
    }
    auto* reply = static_cast<redisReply*>(redisCommandArgv(
        context.get(), static_cast<int>(argv.size()), argv.data(), lengths.data()));
    if (reply == nullptr) {
      throw ESharedStateError(
          fmt::format("the engine at {} cannot be reached: {}", FAddress, context->errstr));
    }
    const bool failed = reply->type == REDIS_REPLY_ERROR;
    std::string reason = failed ? std::string(reply->str, reply->len) : std::string();
    freeReplyObject(reply);
    if (failed) {
      throw ESharedStateError(
          fmt::format("the engine at {} refused {}: {}", FAddress, what, reason));
    }
  };
  // AUTH goes first, since an engine that requires a password refuses SELECT until then. A new
  // connection starts in database 0, which needs no SELECT.
  if (!FPassword.empty()) login({"AUTH", FPassword}, "the password");
  if (FDatabase != 0) login({"SELECT", std::to_string(FDatabase)}, "the database number");
  return context;
}

// `pooled` tells Command whether a failure may just mean a stale connection. Dialling happens
// after the lock's scope ends, so a slow connect holds up no other thread.
RedisClient::Context RedisClient::Acquire(bool& pooled) {
  {
    std::lock_guard lock(FMutex);
    if (!FIdle.empty()) {
      Context context = std::move(FIdle.back());
      FIdle.pop_back();
      pooled = true;
      return context;
    }
  }
  pooled = false;
  return Connect();
}

// With 64 already idle the context is not moved from, and closes when the parameter is destroyed.
void RedisClient::Release(Context context) {
  std::lock_guard lock(FMutex);
  if (FIdle.size() < kIdleConnections) FIdle.push_back(std::move(context));
}

RedisReply RedisClient::Command(const std::vector<std::string>& words) {
  std::vector<const char*> argv;
  std::vector<size_t> lengths;
  argv.reserve(words.size());
  lengths.reserve(words.size());
  for (const std::string& word : words) {
    argv.push_back(word.data());
    lengths.push_back(word.size());
  }
  // A pass that fails on an idle connection destroys it: with three dead ones idle and no other
  // traffic, the fourth pass dials anew and settles the outcome.
  for (;;) {
    bool pooled = false;
    Context context = Acquire(pooled);
    auto* reply = static_cast<redisReply*>(redisCommandArgv(
        context.get(), static_cast<int>(argv.size()), argv.data(), lengths.data()));
    if (reply == nullptr) {
      // The connection is broken: a pooled one may have been closed by the engine, so the
      // command goes once more on a new connection; a new one that fails is the answer.
      if (pooled) continue;
      throw ESharedStateError(
          fmt::format("the engine at {} cannot be reached: {}", FAddress, context->errstr));
    }
    std::unique_ptr<redisReply, void (*)(void*)> owned(reply, freeReplyObject);
    if (reply->type == REDIS_REPLY_ERROR) {
      std::string reason(reply->str, reply->len);
      // An error answer is still a complete reply, so the connection stays in step and can be
      // reused.
      Release(std::move(context));
      throw ESharedStateError(fmt::format("the engine at {} answered {}: {}", FAddress,
                                          words.empty() ? "" : words.front(), reason));
    }
    RedisReply converted = Convert(reply);
    Release(std::move(context));
    return converted;
  }
}

RedisReply RedisClient::Eval(const std::string& script, const std::vector<std::string>& keys,
                             const std::vector<std::string>& args) {
  // The key count lets the engine tell keys from arguments: keys {a, b} and args {5} give EVAL
  // script 2 a b 5.
  std::vector<std::string> words{"EVAL", script, std::to_string(keys.size())};
  words.insert(words.end(), keys.begin(), keys.end());
  words.insert(words.end(), args.begin(), args.end());
  return Command(words);
}
