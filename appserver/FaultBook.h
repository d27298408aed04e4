#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "appserver/ServerOptions.h"

// What selectors see of a request: the wire method, and for a task its root element and
// action (both empty for requests that carry no task).
struct RequestKeys {
  std::string method;
  std::string root;
  std::string action;

  // "ROOT" or "ROOT.action"; empty without a task.
  std::string TaskKey() const;
};

// True when `selector` is "*", or equals (ignoring ASCII case) the method, the root, or
// "ROOT.action".
bool SelectorMatches(const std::string& selector, const RequestKeys& keys);

// The fault rules of a run with their remaining uses. Shared by every request thread;
// all members are thread-safe.
class FaultBook {
 public:
  explicit FaultBook(std::vector<FaultRule> rules);

  // The first rule of `kind` that matches and has uses left; one use is taken.
  std::optional<FaultRule> Take(FaultKind kind, const RequestKeys& keys);

  // The first matching rule of `kind`, without taking a use.
  std::optional<FaultRule> Peek(FaultKind kind, const RequestKeys& keys) const;

  // True when the book was made with no rule at all (the rules never change in number).
  bool Empty() const { return FRules.empty(); }

 private:
  mutable std::mutex FMutex;
  std::vector<FaultRule> FRules;
};
