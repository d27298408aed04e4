/*
 * Checks how command-line entries are looked up as switches, and how a list of entries becomes one
 * line and splits back into the same list. InitSwitches replaces a list that the whole process
 * shares, so each test that reads switches loads its own entries first. Lookup goes by the name
 * before the colon, removal by the whole entry.
 */
#include <gtest/gtest.h>

#include "launch/KsParamStr.h"

namespace {

TEST(Switches, ValueIsCutAtFirstColonAndNameMatchesAnyCase) {
  InitSwitches({"/ini:C:\\cfg\\a.ini", "/PREFIX", "/REGNAME:A:B"});
  EXPECT_TRUE(HasSwitch("/INI"));
  EXPECT_EQ(GetSwitchValue("/INI", "def"), "C:\\cfg\\a.ini");
  EXPECT_TRUE(HasSwitch("/prefix"));
  EXPECT_EQ(GetSwitchValue("/PREFIX", "def"), "");
  EXPECT_EQ(GetSwitchValue("/REGNAME"), "A:B");
  EXPECT_FALSE(HasSwitch("/CACHE"));
  EXPECT_EQ(GetSwitchValue("/CACHE", "def"), "def");
}

TEST(Switches, FirstOfDuplicatesWins) {
  InitSwitches({"/PREFIX:A", "/PREFIX:B"});
  EXPECT_EQ(GetSwitchValue("/PREFIX"), "A");
}

TEST(Switches, BareEntryBeforeValuedOneStillGivesTheValue) {
  // A bare entry by itself yields an empty value, so the lookup must pass over it and go on to the
  // later entry with a colon.
  InitSwitches({"/ROOTPROCESS", "/ROOTPROCESS:42"});
  EXPECT_EQ(GetSwitchValue("/ROOTPROCESS"), "42");
}

TEST(Switches, RemoveSwitchTakesOneBareEntry) {
  InitSwitches({"/UPDATEMODE", "/x", "/updatemode"});
  RemoveSwitch("/UPDATEMODE");
  // Case is ignored, yet one call removes just the first match, so the lower-case twin stays and
  // HasSwitch remains true.
  EXPECT_EQ(GetSwitches(), (std::vector<std::string>{"/x", "/updatemode"}));
  EXPECT_TRUE(HasSwitch("/UPDATEMODE"));
  RemoveSwitch("/UPDATEMODE:1");  // no entry equals it as a whole
  EXPECT_EQ(GetSwitches().size(), 2u);
}

struct CmdLineCase {
  std::vector<std::string> entries;
  std::string line;
};

TEST(Switches, CommandLineQuotingRoundTrips) {
  // An empty entry needs its own pair of quotes, or splitting would lose it. Inner quotes are
  // doubled, while backslashes stay single.
  const CmdLineCase cases[] = {
      {{}, ""},
      {{""}, "\"\""},
      {{"/UPDATEMODE", "/ROOTPROCESS:12"}, "/UPDATEMODE /ROOTPROCESS:12"},
      {{"C:\\Program Files\\x"}, "\"C:\\Program Files\\x\""},
      {{"/INI:a b.ini", "say \"hi\""}, "\"/INI:a b.ini\" \"say \"\"hi\"\"\""},
      {{"tab\there"}, "\"tab\there\""},
      {{"/UPDATESHAREPATH:\\\\srv\\share", "/x"}, "/UPDATESHAREPATH:\\\\srv\\share /x"},
      {{"Путь с пробелом"}, "\"Путь с пробелом\""},
  };
  for (const auto& c : cases) {
    InitSwitches(c.entries);
    EXPECT_EQ(GetCmdLine(), c.line);
    std::vector<std::string> split = SplitCommandLine(c.line);
    EXPECT_EQ(split, c.entries) << c.line;
  }
}

TEST(Switches, SplitterHandlesRunsOfBlanksAndQuotedParts) {
  // A closing quote does not end an entry; only a blank outside quotes does, so the d joins "b c".
  EXPECT_EQ(SplitCommandLine("  a   \"b c\"d  "), (std::vector<std::string>{"a", "b cd"}));
  EXPECT_EQ(SplitCommandLine("\"\" x"), (std::vector<std::string>{"", "x"}));
}

}  // namespace
