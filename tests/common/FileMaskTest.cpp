#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/FileMask.h"

namespace {

// The rules of the server's mask walk of old, which the shared matcher keeps.
TEST(FileMask, MatchesAsTheServersWalkDid) {
  struct Case {
    const char* name;
    const char* pattern;
    bool matches;
  };
  const Case cases[] = {
      {"client.ini", "*.INI", true},
      {"CLIENT.INI", "*.ini", true},
      {"client.ini.bak", "*.INI", false},
      {"README", "*.*", true},
      {"a.b", "*.*", true},
      {"README", "*.", false},
      {"abc", "a?c", true},
      {"ac", "a?c", false},
      {"b1", "[abc]1", true},
      {"d1", "[a-c]1", false},
      {"d1", "[!a-c]1", true},
      {"b1", "[!abc]1", false},
      {"[x", "[x", true},
      {"", "", true},
      {"x", "", false},
      {"Файл.DLL", "файл.dll", true},
      {"ЯЩИК", "?ЩИК", true},
      {"updater.exe", "UPDATER.EXE", true},
      {"abcabd", "*abd", true},
      {"abcab", "*abd", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TFileMask(c.pattern).Matches(c.name), c.matches) << c.name << " / " << c.pattern;
  }
}

// The parts, shown by the names they match.
std::vector<bool> PartsMatch(const std::vector<TFileMask>& parts,
                             const std::vector<std::string>& names) {
  std::vector<bool> matches;
  for (size_t i = 0; i < parts.size() && i < names.size(); ++i) {
    matches.push_back(parts[i].Matches(names[i]));
  }
  return matches;
}

TEST(SplitFileMask, NormalisesAndSplitsAtBackslashes) {
  EXPECT_EQ(SplitFileMask("*.BPL").size(), 1u);
  auto parts = SplitFileMask("Sub/*.*");
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(PartsMatch(parts, {"SUB", "x"}), (std::vector<bool>{true, true}));
  EXPECT_EQ(PartsMatch(parts, {"Other", "x"}), (std::vector<bool>{false, true}));
  parts = SplitFileMask("Sub\\\\Deep\\x.dll\\");
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(PartsMatch(parts, {"sub", "deep", "X.DLL"}), (std::vector<bool>{true, true, true}));
  // A lone backslash stays, and splits into two empty parts, which match no entry.
  parts = SplitFileMask("\\");
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(PartsMatch(parts, {"a", "b"}), (std::vector<bool>{false, false}));
}

TEST(FileMaskCovers, TakesWhatTheWalkTakes) {
  struct Case {
    const char* mask;
    const char* name;
    bool covered;
  };
  const Case cases[] = {
      {"*.BPL", "core.bpl", true},
      {"*.BPL", "Sub\\core.bpl", false},  // the mask names no folder
      {"Sub\\*.dll", "SUB\\a.DLL", true},
      {"Sub\\*.dll", "Sub/a.dll", true},
      {"Sub\\*.dll", "Other\\a.dll", false},
      {"Sub\\*.dll", "Sub\\Deep\\a.dll", false},
      {"Sub\\*.dll", "Sub", true},  // a file matching a folder part is taken at its level
      {"*.*", "\\readme", true},
      {"*.*", "", false},
      {"*.*", "a\\\\b", false},  // an empty component matches no entry
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileMaskCovers(SplitFileMask(c.mask), c.name), c.covered)
        << c.mask << " / " << c.name;
  }
}

}  // namespace
