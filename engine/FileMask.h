#pragma once

#include <string>
#include <string_view>
#include <vector>

// One part of a file mask (a file or folder name pattern without separators),
// matched against one name without regard to letter case:
//   "*"       any run of characters, the empty run included;
//   "?"       any single character;
//   "[a-cx]"  one character of the set (single characters and ranges);
//   "[!a-c]"  one character outside the set;
//   "*.*"     as the whole part, every name, with or without a dot.
// Characters are Unicode code points of the UTF-8 text, compared after simple
// case folding. A "[" without its closing "]" stands for itself. Immutable
// after construction; callable from any thread.
class TFileMask {
 public:
  explicit TFileMask(std::string_view mask);

  bool Matches(std::string_view name) const;

 private:
  struct Range {
    char32_t first;
    char32_t last;
  };
  enum class TokenKind { Literal, AnyChar, AnyRun, Set };
  struct Token {
    explicit Token(TokenKind k, char32_t c = 0) : kind(k), character(c) {}
    TokenKind kind;
    char32_t character = 0;  // Literal
    bool negated = false;    // Set
    std::vector<Range> ranges;
  };

  bool TokenMatches(const Token& token, char32_t c) const;

  std::vector<Token> FTokens;
  bool FMatchesEverything = false;
};

// TFileMask(mask).Matches(name), for a single use.
bool MatchesMask(std::string_view name, std::string_view mask);
