/*
 * Matches requests against an ordered list of fault rules and hands out a copy of the first fit.
 * Take and Peek share one mutex and the same test, but Peek leaves the counts alone.
 */
#include "appserver/FaultBook.h"

#include "common/TextUtils.h"

std::string RequestKeys::TaskKey() const {
  if (root.empty() || action.empty()) return root;
  return root + "." + action;
}

bool SelectorMatches(const std::string& selector, const RequestKeys& keys) {
  if (selector == "*") return true;
  if (!keys.method.empty() && SameTextAscii(selector, keys.method)) return true;
  if (keys.root.empty()) return false;
  return SameTextAscii(selector, keys.root) ||
         (!keys.action.empty() && SameTextAscii(selector, keys.root + "." + keys.action));
}

FaultBook::FaultBook(std::vector<FaultRule> rules) : FRules(std::move(rules)) {}

std::optional<FaultRule> FaultBook::Take(FaultKind kind, const RequestKeys& keys) {
  std::lock_guard lock(FMutex);
  for (FaultRule& rule : FRules) {
    if (rule.kind != kind || rule.uses == 0 || !SelectorMatches(rule.selector, keys)) continue;
    // A negative count is never lowered, so such a rule has no limit; a count of 1 drops to 0 and
    // the rule is skipped afterwards.
    if (rule.uses > 0) --rule.uses;
    return rule;
  }
  return std::nullopt;
}

std::optional<FaultRule> FaultBook::Peek(FaultKind kind, const RequestKeys& keys) const {
  std::lock_guard lock(FMutex);
  for (const FaultRule& rule : FRules) {
    if (rule.kind == kind && rule.uses != 0 && SelectorMatches(rule.selector, keys)) return rule;
  }
  return std::nullopt;
}
