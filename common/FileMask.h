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

// The parts of a mask that names files below a folder, level by level: "/" becomes "\",
// doubled backslashes after the first character collapse, trailing backslashes drop while
// two or more characters remain, and the rest is split at every backslash (empty parts
// stay, and match nothing but an empty name). The client's inventory and the server's
// master folder both walk their folders with these parts, so they select the same files.
std::vector<TFileMask> SplitFileMask(std::string_view mask);

// True when the walk with `parts` selects the file `relativeName` ("Sub\\File.dll", "/"
// accepted too): a walk takes the files matching the part of their level and descends into
// the folders matching it while parts remain, so the name's folders must match the first
// parts and its file name the part of its level.
bool FileMaskCovers(const std::vector<TFileMask>& parts, std::string_view relativeName);
