/*
 * Counts matching requests per gate under one mutex and parks early ones on a shared condition
 * variable until the last arrival opens their gate.
 */
#include "appserver/RequestGate.h"

RequestGate::RequestGate(std::vector<GateRule> rules, std::chrono::milliseconds limit)
    : FLimit(limit) {
  for (GateRule& rule : rules) FGates.push_back({std::move(rule)});
}

bool RequestGate::Pass(const RequestKeys& keys) {
  std::unique_lock lock(FMutex);
  for (Gate& gate : FGates) {
    if (gate.open || gate.arrived >= gate.rule.count ||
        !SelectorMatches(gate.rule.selector, keys)) {
      continue;
    }
    if (++gate.arrived == gate.rule.count) {
      gate.open = true;
      FOpened.notify_all();
      return true;
    }
    // Waiting releases the mutex so others can arrive; the predicate ignores wake-ups meant for
    // other gates.
    return FOpened.wait_for(lock, FLimit, [&gate] { return gate.open; });
  }
  return true;
}
