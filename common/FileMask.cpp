/*
 * Compiles wildcard masks into token lists and matches names against them, one path level at a
 * time. The TFileMask constructor folds the mask's case and splits it into tokens, and Matches
 * folds the name the same way before walking both together. SplitFileMask turns a mask with
 * folders into one TFileMask for each level, and FileMaskCovers checks a relative name against
 * that list, component by component.
 */
#include "common/FileMask.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/Unicode.h"

TFileMask::TFileMask(std::string_view mask) {
  // Tested before parsing, because as ordinary tokens this mask would demand a dot and refuse a
  // name such as "readme".
  if (mask == "*.*") {
    FMatchesEverything = true;
    return;
  }
  std::u32string text = platform::CaseFoldCodePoints(mask);
  size_t i = 0;
  while (i < text.size()) {
    char32_t c = text[i];
    if (c == U'*') {
      // Runs of stars mean the same as one.
      if (FTokens.empty() || FTokens.back().kind != TokenKind::AnyRun) {
        FTokens.emplace_back(TokenKind::AnyRun);
      }
      ++i;
    } else if (c == U'?') {
      FTokens.emplace_back(TokenKind::AnyChar);
      ++i;
    } else if (c == U'[' && text.find(U']', i + 1) != std::u32string::npos) {
      Token set(TokenKind::Set);
      // The first "]" after the optional "!" closes the set, so a set cannot contain "]". "[]" has
      // no ranges and matches no character, while "[!]" matches any single one.
      size_t k = i + 1;
      if (text[k] == U'!') {
        set.negated = true;
        ++k;
      }
      // Found: the bracket the test above saw lies at or after k.
      size_t close = text.find(U']', k);
      while (k < close) {
        // "x-y" is a range; a "-" right before the bracket is itself.
        if (k + 2 < close && text[k + 1] == U'-') {
          // The ends are already case-folded, as the whole mask is before parsing. A reversed
          // range such as "c-a" matches nothing.
          set.ranges.push_back({text[k], text[k + 2]});
          k += 3;
        } else {
          set.ranges.push_back({text[k], text[k]});
          ++k;
        }
      }
      FTokens.push_back(std::move(set));
      i = close + 1;
    } else {
      FTokens.emplace_back(TokenKind::Literal, c);
      ++i;
    }
  }
}

bool TFileMask::TokenMatches(const Token& token, char32_t c) const {
  switch (token.kind) {
    case TokenKind::Literal:
      return token.character == c;
    case TokenKind::AnyChar:
      return true;
    case TokenKind::AnyRun:
      return false;  // handled by Matches
    case TokenKind::Set: {
      bool inside = false;
      for (const Range& range : token.ranges) {
        if (range.first <= c && c <= range.last) {
          inside = true;
          break;
        }
      }
      return inside != token.negated;
    }
  }
  return false;
}

bool TFileMask::Matches(std::string_view name) const {
  if (FMatchesEverything) return true;
  std::u32string text = platform::CaseFoldCodePoints(name);
  // Every token but the star takes exactly one character, so the classic walk
  // that backtracks only to the latest star is complete.
  size_t t = 0;
  size_t n = 0;
  size_t starToken = SIZE_MAX;
  size_t starText = 0;
  while (n < text.size()) {
    if (t < FTokens.size() && FTokens[t].kind == TokenKind::AnyRun) {
      // Remembers the star and first lets it take no characters; a later mismatch widens it.
      starToken = t++;
      starText = n;
    } else if (t < FTokens.size() && TokenMatches(FTokens[t], text[n])) {
      ++t;
      ++n;
    } else if (starToken != SIZE_MAX) {
      // Lets the star take one more character and retries from the token after it. With "*ab" on
      // "aab" the first try fails at the second "a"; the star then takes the first "a" and "ab"
      // matches the rest.
      t = starToken + 1;
      n = ++starText;
    } else {
      return false;
    }
  }
  while (t < FTokens.size() && FTokens[t].kind == TokenKind::AnyRun) ++t;
  // The name is used up, so only stars may be left over. An empty mask therefore matches only an
  // empty name.
  return t == FTokens.size();
}

bool MatchesMask(std::string_view name, std::string_view mask) {
  return TFileMask(mask).Matches(name);
}

std::vector<TFileMask> SplitFileMask(std::string_view mask) {
  std::string normal;
  if (!mask.empty()) {
    std::string slashed(mask);
    std::replace(slashed.begin(), slashed.end(), '/', '\\');
    // The first character is copied unexamined, so a mask starting with two backslashes keeps
    // both. Further on, backslashes collapse pair by pair: three in a row leave two, and so an
    // empty part.
    normal += slashed[0];
    for (size_t i = 1; i < slashed.size();) {
      if (slashed[i] == '\\' && i + 1 < slashed.size() && slashed[i + 1] == '\\') {
        normal += '\\';
        i += 2;
      } else {
        normal += slashed[i++];
      }
    }
    while (normal.size() >= 2 && normal.back() == '\\') normal.pop_back();
  }
  std::vector<TFileMask> parts;
  size_t start = 0;
  // Runs at least once, so an empty mask gives one empty part and not an empty list.
  while (true) {
    size_t separator = normal.find('\\', start);
    parts.emplace_back(std::string_view(normal).substr(
        start, separator == std::string::npos ? std::string::npos : separator - start));
    if (separator == std::string::npos) break;
    start = separator + 1;
  }
  return parts;
}

bool FileMaskCovers(const std::vector<TFileMask>& parts, std::string_view relativeName) {
  std::string name(relativeName);
  std::replace(name.begin(), name.end(), '/', '\\');
  if (!name.empty() && name.front() == '\\') name.erase(0, 1);
  if (name.empty()) return false;
  size_t level = 0;
  size_t start = 0;
  while (true) {
    if (level >= parts.size()) return false;
    size_t separator = name.find('\\', start);
    std::string_view component = std::string_view(name).substr(
        start, separator == std::string::npos ? std::string::npos : separator - start);
    if (component.empty() || !parts[level].Matches(component)) return false;
    // Parts may be left over here. With the parts "Sub*" and "*.dll", both "Sub1\a.dll" and a file
    // "Sub1" at the top level are covered, but "Sub1\x\a.dll" runs out of parts.
    if (separator == std::string::npos) return true;
    start = separator + 1;
    ++level;
  }
}
