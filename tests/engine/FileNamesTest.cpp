/*
 * Checks the rules for names that the inventory and the updater build on: masks, the normal form
 * of a path, the order of file names, the names the updater keeps for itself, and the list that
 * holds objects by key. Most tests run a table of cases through one function, and none creates a
 * file. Names that differ only in letter case, Cyrillic included, have to compare as equal and
 * share one key, or a lookup would miss the file.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/FileMask.h"
#include "engine/ClientUpdateClasses.h"
#include "engine/FileNameOrder.h"
#include "engine/KsGenerics.h"
#include "engine/ServerNames.h"

namespace {

// The mask stands first here but MatchesMask takes the name first, so the loop passes the fields
// in the opposite order.
struct MaskCase {
  const char* mask;
  const char* name;
  bool matches;
};

// The odd cases fix the limits of the syntax. *.* also takes names without a dot, [] matches no
// character while [!] matches any, a dash at the edge of a set is an ordinary character, and a
// bracket never closed stands for itself.
TEST(FileMask, MatchesNamesAsTheMaskRulesSay) {
  const MaskCase cases[] = {
      {"*.BPL", "vcl.bpl", true},
      {"*.BPL", "vcl.bpl.bak", false},
      {"*.BPL", "bpl", false},
      {"UPDATER.EXE", "updater.exe", true},
      {"UPDATER.EXE", "updater.ex", false},
      {"*.*", "README", true},
      {"*.*", "a.b.c", true},
      {"*.*", ".hidden", true},
      {"*", "anything.at.all", true},
      {"**.dll", "x.dll", true},
      {"?.dll", "a.dll", true},
      {"?.dll", "ab.dll", false},
      {"?.dll", ".dll", false},
      {"x?z", "XyZ", true},
      {"a*b*c", "aXbYc", true},
      {"a*b*c", "aXbYcZ", false},
      {"*a", "banana", true},
      {"*ana*ana", "bananana", true},
      {"[a-c]*.dll", "B1.dll", true},
      {"[a-c]*.dll", "d.dll", false},
      {"[A-C]x", "bX", true},
      {"[xyz].ini", "Y.INI", true},
      {"[xyz].ini", "w.ini", false},
      {"[!a-c]*", "d.txt", true},
      {"[!a-c]*", "A.txt", false},
      {"[!]", "q", true},
      {"[]x", "x", false},
      {"a[-]b", "a-b", true},
      {"[a-]", "-", true},
      {"[abc", "[abc", true},
      {"[abc", "a", false},
      {"*.INI", "конфиг.ini", true},
      {"ПРИВЕТ*", "привет.txt", true},
      {"[а-я]*", "Ж.txt", true},
      {"[!а-я]*", "Ж.txt", false},
      {"Ёлка.?", "ёЛКА.1", true},
      {"*.dll", "x.dll ", false},
  };
  // Every case goes through the plain function and through a TFileMask object, so the two have to
  // agree.
  for (const MaskCase& c : cases) {
    EXPECT_EQ(MatchesMask(c.name, c.mask), c.matches) << c.mask << " vs " << c.name;
    EXPECT_EQ(TFileMask(c.mask).Matches(c.name), c.matches) << c.mask << " vs " << c.name;
  }
}

// The byte 0xFF can't occur in valid UTF-8. It still counts as one character for ?, and two
// different invalid bytes stay different.
TEST(FileMask, InvalidUtf8MatchesOnlyItself) {
  std::string odd = "a\xff.dll";
  EXPECT_TRUE(MatchesMask(odd, odd));
  EXPECT_TRUE(MatchesMask(odd, "a?.dll"));
  EXPECT_FALSE(MatchesMask("a\xfe.dll", odd));
}

// Slashes become backslashes, doubled separators shrink and trailing ones go, but a leading pair
// is kept because it marks a network share. A single pass can leave a double separator inside the
// result.
TEST(NormalizePath, FollowsTheNormalForm) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"a/b/c", "a\\b\\c"},
      {"C:\\x\\\\y", "C:\\x\\y"},
      {"C:\\x\\", "C:\\x"},
      {"C:\\x\\\\\\", "C:\\x"},
      {"\\\\srv\\share", "\\\\srv\\share"},
      {"//srv/share/", "\\\\srv\\share"},
      {"\\\\\\srv", "\\\\srv"},
      {"a\\\\\\\\b", "a\\\\b"},  // one pass: four become two
      {"\\", "\\"},
      {"\\\\", "\\"},
      {"/opt/app/", "\\opt\\app"},
  };
  for (const auto& [path, normal] : cases) EXPECT_EQ(NormalizePath(path), normal) << path;
}

TEST(FileNameOrder, IgnoresCaseInEveryScriptAndSortsByLetters) {
  EXPECT_EQ(CompareFileNames("ABC.DLL", "abc.dll"), 0);
  EXPECT_EQ(CompareFileNames("Ёлка.txt", "ёЛКА.TXT"), 0);
  EXPECT_LT(CompareFileNames("a.dll", "B.dll"), 0);
  EXPECT_GT(CompareFileNames("B.dll", "a.dll"), 0);
  EXPECT_LT(CompareFileNames("а.txt", "Б.txt"), 0);
  EXPECT_LT(CompareFileNames("Б.txt", "в.txt"), 0);
  EXPECT_LT(CompareFileNames("file1", "FILE2"), 0);
  EXPECT_NE(CompareFileNames("a.dll", "a.dl"), 0);
  // Case is ignored but accents are not: these are two different files.
  EXPECT_NE(CompareFileNames("e.txt", "é.txt"), 0);
}

TEST(FileNameOrder, LongNamesFollowTheSameRules) {
  std::string lower;
  std::string upper;
  for (int i = 0; i < 200; ++i) {
    lower += "ёлка";
    upper += "ЁЛКА";
  }
  // Long enough that the collation part of the key exceeds 512 bytes.
  ASSERT_GT(FileNameSortKey(lower).size(), lower.size() + 512);
  EXPECT_EQ(CompareFileNames(lower + ".dll", upper + ".DLL"), 0);
  // Equal names need equal sort keys, byte for byte. The prefixes differ only in case here, so in
  // the next two checks the last letter alone decides.
  EXPECT_EQ(FileNameSortKey(lower + "a"), FileNameSortKey(upper + "A"));
  EXPECT_LT(CompareFileNames(lower + "a", upper + "B"), 0);
  EXPECT_GT(CompareFileNames(upper + "в", lower + "Б"), 0);
  EXPECT_LT(CompareFileNames("a.dll", upper), 0);
}

// The suffixes .~del and .~new count at the end of any part of the path, so everything below
// a.~del is the updater's own too. The journal name counts in the first part only, after any
// leading separator.
TEST(ServerNames, TheUpdatersOwnNamesAreToldAtAnyLevelInAnyCase) {
  struct Case {
    const char* name;
    bool own;
  };
  const Case cases[] = {
      {"updater.~jnl", true},
      {"UPDATER.~JNL.TMP", true},
      {"updater.~jnl.tmp\\x.bpl", true},
      {"\\updater.~jnl", true},
      {"Legacy.bpl.~del", true},
      {"Sub/x.DLL.~New", true},
      {"a.~del\\b.dll", true},
      // The journal lives at the top only.
      {"Sub\\updater.~jnl", false},
      {"updater.exe", false},
      {"a.dll.~newer", false},
      {"~del", false},
      {"Sub\\Legacy.bpl", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsUpdaterOwnName(c.name), c.own) << c.name;
}

// The key ignores case, a leading separator, "." parts and doubled separators, and drops the
// updater's suffixes repeatedly: a.dll.~new.~del loses .~del, then .~new, and ends as a.dll.
TEST(ServerNames, NamesOfOneFileHaveOneKey) {
  const char* const same[][2] = {
      {"a.dll", "A.DLL"},
      {"\\a.dll", "a.dll"},
      {"Sub/./x.dll", "sub\\X.dll"},
      {"Legacy.bpl", "Legacy.bpl.~del"},
      {"a.dll", "a.dll.~new.~del"},
      {"Sub\\\\x.dll", "Sub\\x.dll"},
  };
  for (const auto& pair : same) {
    EXPECT_EQ(TouchedFileKey(pair[0]), TouchedFileKey(pair[1])) << pair[0] << " " << pair[1];
  }
  // Suffixes are dropped from the last part only, so a.~del\b and a\b remain two files.
  const char* const different[][2] = {
      {"a.dll", "b.dll"}, {"Sub\\a.dll", "a.dll"}, {"a.~del\\b", "a\\b"}, {"a.dll", "a.dl"}};
  for (const auto& pair : different) {
    EXPECT_NE(TouchedFileKey(pair[0]), TouchedFileKey(pair[1])) << pair[0] << " " << pair[1];
  }
}

TEST(StringList, SortsStablyKeepsDuplicatesAndOwnsItsObjects) {
  TStringList<std::string> list;
  for (const char* key : {"b", "A", "c", "a"})
    list.AddData(key, std::make_unique<std::string>(key));
  EXPECT_EQ(list.IndexOf("C"), 2);  // unsorted: a scan
  // Sorting b, A, c, a gives A, a, b, c: the equal keys A and a stay in the order they were added.
  list.SetSorted(true);
  std::vector<std::string> keys;
  for (int i = 0; i < list.Count(); ++i) keys.push_back(list.Strings(i));
  EXPECT_EQ(keys, (std::vector<std::string>{"A", "a", "b", "c"}));
  EXPECT_EQ(list.IndexOf("a"), 0);  // the first of the equal keys
  EXPECT_EQ(list.IndexOf("B"), 2);
  EXPECT_EQ(list.IndexOf("d"), -1);
  // Sorted insertion goes after the equal keys.
  int index = list.AddData("B", std::make_unique<std::string>("B2"));
  EXPECT_EQ(index, 3);
  EXPECT_EQ(*list.GetData(3), "B2");
  // The pointer is borrowed from the list, which owns the object, so it is used before SetData
  // puts another in its place. IndexOfData looks for this very object, not for an equal value.
  const std::string* carried = list.GetData(1);
  EXPECT_EQ(list.IndexOfData(carried), 1);
  EXPECT_EQ(list.IndexOfData(nullptr), -1);
  list.SetData(1, std::make_unique<std::string>("replaced"));
  EXPECT_EQ(*list.GetData(1), "replaced");
  // Extract hands the object over to the caller and removes its entry, which takes the count from
  // five to four.
  std::unique_ptr<std::string> taken = list.Extract(0);
  EXPECT_EQ(*taken, "A");
  EXPECT_EQ(list.Count(), 4);
}

}  // namespace
