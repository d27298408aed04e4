/*
 * Compares a file name with one part of a mask and cuts a whole mask into such parts.
 * MaskPartMatches folds case, decodes both texts to code points and hands them to Match, which
 * walks the pattern and calls MatchSet when it meets a '['. SplitMask works on bytes and is
 * independent of the matching.
 */
#include "appserver/WildcardMask.h"

#include "platform/Unicode.h"
#include "platform/Files.h"

namespace {

// Code points of a UTF-8 text; a byte that starts no valid sequence stands for itself.
std::u32string Decode(std::string_view text) {
  std::u32string points;
  size_t i = 0;
  while (i < text.size()) {
    unsigned char lead = static_cast<unsigned char>(text[i]);
    int length = lead < 0x80         ? 1
                 : (lead >> 5) == 6  ? 2
                 : (lead >> 4) == 14 ? 3
                 : (lead >> 3) == 30 ? 4
                                     : 0;
    char32_t point = length == 1   ? lead
                     : length == 2 ? lead & 0x1F
                     : length == 3 ? lead & 0x0F
                                   : lead & 0x07;
    // Checked before the loop so that text[i + k] stays in range; the bytes D0 96 then give 0x10
    // << 6 | 0x16 = 0x416.
    bool valid = length > 0 && i + length <= text.size();
    for (int k = 1; valid && k < length; ++k) {
      unsigned char next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      point = (point << 6) | (next & 0x3F);
    }
    if (!valid) {
      points += static_cast<char32_t>(lead);
      ++i;
    } else {
      points += point;
      i += length;
    }
  }
  return points;
}

// Matches one "[...]" set starting at pattern[p] (the '['). Sets `end` past the ']'.
// A '[' without a closing ']' is an ordinary character.
bool MatchSet(const std::u32string& pattern, size_t p, char32_t c, size_t& end) {
  // The search skips the first member, so "[]a]" is a set of ']' and 'a'.
  size_t close = pattern.find(U']', p + 2);
  if (close == std::u32string::npos) {
    end = p + 1;
    return c == U'[';
  }
  size_t i = p + 1;
  bool negate = pattern[i] == U'!';
  if (negate) ++i;
  bool found = false;
  for (; i < close; ++i) {
    // A '-' needs a member on both sides: "[a-c]" is a range, "[a-]" the two characters 'a' and
    // '-'.
    if (i + 2 < close && pattern[i + 1] == U'-') {
      found |= pattern[i] <= c && c <= pattern[i + 2];
      i += 2;
    } else {
      found |= pattern[i] == c;
    }
  }
  end = close + 1;
  return found != negate;
}

bool Match(const std::u32string& name, size_t n, const std::u32string& pattern, size_t p) {
  while (p < pattern.size()) {
    char32_t token = pattern[p];
    if (token == U'*') {
      while (p < pattern.size() && pattern[p] == U'*') ++p;
      if (p == pattern.size()) return true;
      // k starts at n, so '*' can match nothing. For "ab.txt" and "*.txt", k = 0 and 1 fail at the
      // dot and k = 2 matches.
      for (size_t k = n; k <= name.size(); ++k) {
        if (Match(name, k, pattern, p)) return true;
      }
      return false;
    }
    if (n == name.size()) return false;
    if (token == U'?') {
      ++p;
    } else if (token == U'[') {
      size_t end = 0;
      if (!MatchSet(pattern, p, name[n], end)) return false;
      p = end;
    } else {
      if (token != name[n]) return false;
      ++p;
    }
    ++n;
  }
  return n == name.size();
}

}  // namespace

bool MaskPartMatches(std::string_view name, std::string_view pattern) {
  // Without this, Match would demand a dot and turn down "readme".
  if (pattern == "*.*") return true;
  return Match(Decode(platform::CaseFold(name)), 0,
               Decode(platform::CaseFold(pattern)), 0);
}

std::vector<std::string> SplitMask(const std::string& mask) {
  std::string normal;
  for (size_t i = 0; i < mask.size(); ++i) {
    char c = mask[i] == '/' ? '\\' : mask[i];
    // The size test keeps a leading pair: "//srv//data/" becomes "\\srv\data", whose parts are two
    // empty ones, "srv" and "data".
    if (c == '\\' && i > 0 && !normal.empty() && normal.back() == '\\' && normal.size() > 1) {
      continue;
    }
    normal += c;
  }
  while (normal.size() >= 2 && normal.back() == '\\') normal.pop_back();
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t slash = normal.find('\\', start);
    // With no backslash left, npos - start still exceeds the rest of the text and substr clamps
    // it, giving the last part.
    parts.push_back(normal.substr(start, slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return parts;
}
