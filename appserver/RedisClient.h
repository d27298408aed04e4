#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

struct redisContext;

// The shared-state engine could not be used: it cannot be reached, it refused the password,
// or it answered a command with an error. The message names the engine's address and the
// engine's own reason, never the password.
class ESharedStateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where the engine is and how to log in to it. `address` is "redis://HOST:PORT[/DB]" or
// "unix:PATH[?db=DB]"; the password (empty: none) comes from a file of its own.
struct RedisEndpoint {
  std::string address;
  std::string password;
};

// One answer of the engine, in the shapes the commands used here return.
struct RedisReply {
  enum class Kind { Nil, Integer, Text, Array };
  Kind kind = Kind::Nil;
  int64_t integer = 0;
  std::string text;  // a bulk or status string
  std::vector<RedisReply> items;

  bool IsNil() const { return kind == Kind::Nil; }
};

// A small pool of connections to one Redis server, for the request threads of appserver.
// Each command takes a connection from the pool (or opens one) and gives it back when the
// answer has been read; a connection that failed is closed and the command is sent once
// more on a new one, so that a connection the engine closed while it lay in the pool costs
// no request. Scripts are sent with EVAL; the engine keeps their compiled form.
//
// Built once by the server core; all members are thread-safe.
class RedisClient {
 public:
  // Parses the address; connects on the first command. Throws ESharedStateError for an
  // address not of the forms above.
  explicit RedisClient(RedisEndpoint endpoint);
  ~RedisClient();
  RedisClient(const RedisClient&) = delete;
  RedisClient& operator=(const RedisClient&) = delete;

  // Sends one command (its words, binary-safe) and returns the answer. Throws
  // ESharedStateError when the engine cannot be reached or answers with an error.
  RedisReply Command(const std::vector<std::string>& words);

  // EVAL of `script` with its keys and arguments.
  RedisReply Eval(const std::string& script, const std::vector<std::string>& keys,
                  const std::vector<std::string>& args);

  // The address as given, for messages.
  const std::string& Address() const { return FAddress; }

 private:
  struct ContextDeleter {
    void operator()(redisContext* context) const;
  };
  using Context = std::unique_ptr<redisContext, ContextDeleter>;

  Context Connect();
  Context Acquire(bool& pooled);
  void Release(Context context);

  std::string FAddress;
  std::string FPassword;
  std::string FHost;  // empty for a local socket
  int FPort = 6379;
  std::string FSocketPath;
  int FDatabase = 0;
  std::mutex FMutex;
  std::vector<Context> FIdle;
};
