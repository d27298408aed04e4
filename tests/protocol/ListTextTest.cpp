/*
 * Pins down the text form of value lists: ";" between values, and a backslash before any
 * semicolon, backslash, line feed or carriage return inside one. ListToText and AppendListText
 * write it; TextToValues reads it back into a vector, and TextToList into a TextArray of a given
 * size. The readers differ at the end of the text: TextToValues also takes a last value that
 * nothing ends, while TextToList stores a value only once ";" or a line feed ends it. Round trips
 * through TextToList therefore add a ";" to what ListToText gives.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/protocol/ListText.h"

namespace {

using ::testing::ElementsAre;

// An empty list needs a word of its own, because TextToValues reads the empty text as a list of
// one empty value. An escaped line feed stays a real line feed after its backslash; it does not
// become the letter n.
TEST(ListToText, EscapesAndSeparatesValues) {
  struct Case {
    std::vector<std::string> values;
    std::string text;
  } cases[] = {
      {{"a;b", "c"}, "a\\;b;c"},
      {{}, "emptyArray"},
      {{"one"}, "one"},
      {{"", ""}, ";"},
      {{"line1\nline2", "back\\slash", "cr\r"}, "line1\\\nline2;back\\\\slash;cr\\\r"},
  };
  for (const Case& c : cases) EXPECT_EQ(ListToText(c.values), c.text);
}

// A semicolon separates here rather than ends, so "a;" gives two values, the second empty. A bare
// CR is kept as part of its value.
TEST(TextToValues, ReadsWhatListToTextWrites) {
  struct Case {
    std::string text;
    std::vector<std::string> values;
  } cases[] = {
      {"emptyArray", {}},
      {"", {""}},
      {"one", {"one"}},
      {"a\\;b;c", {"a;b", "c"}},
      {";", {"", ""}},
      {"a;", {"a", ""}},
      {"line1\\\nline2;back\\\\slash;cr\r", {"line1\nline2", "back\\slash", "cr\r"}},
      // A backslash at the very end has nothing to take.
      {"end\\", {"end"}},
  };
  for (const Case& c : cases) EXPECT_EQ(TextToValues(c.text), c.values) << c.text;
  const std::vector<std::string> values = {"plain", "semi;colon", "new\nline", "back\\", "", "Ж"};
  EXPECT_EQ(TextToValues(ListToText(values)), values);
}

// The arguments after the text are columns, rows and whether the array has one dimension. The CR
// before the line feed is skipped, so the second value is "y" and not "y\r".
TEST(TextToList, StoresValuesEndedBySemicolonOrLineFeed) {
  TextArray ended = TextToList("x;y\r\n", 2, 0, true);
  ASSERT_TRUE(ended.IsOneDimensional());
  EXPECT_EQ(ended.Columns(), 2);
  EXPECT_EQ(ended.At(0), "x");
  EXPECT_EQ(ended.At(1), "y");

  // Nothing ends "y", so it is dropped and its place stays empty.
  TextArray open = TextToList("x;y", 2, 0, true);
  EXPECT_EQ(open.At(0), "x");
  EXPECT_EQ(open.At(1), "");
}

TEST(TextToList, ReadsTwoDimensionalArraysByColumnAndRow) {
  TextArray rows = TextToList("a;b;\r\nc;d;\r\n", 3, 2, false);
  ASSERT_FALSE(rows.IsOneDimensional());
  EXPECT_EQ(rows.Columns(), 3);
  EXPECT_EQ(rows.Rows(), 2);
  std::vector<std::string> read;
  for (int row = 0; row < 2; ++row) {
    for (int column = 0; column < 3; ++column) read.push_back(rows.At(column, row));
  }
  // The line feed stores the empty value after the last ";" into the third column.
  EXPECT_THAT(read, ElementsAre("a", "b", "", "c", "d", ""));
}

// The reader sees a backslash followed by the letter r in the last value and gives "r": there are
// no letter codes for control characters.
TEST(TextToList, TakesTheCharacterAfterABackslashAsItIs) {
  TextArray values = TextToList("a\\;b;l1\\\nl2;\\\\;\\r;", 4, 0, true);
  EXPECT_EQ(values.At(0), "a;b");
  EXPECT_EQ(values.At(1), "l1\nl2");
  EXPECT_EQ(values.At(2), "\\");
  EXPECT_EQ(values.At(3), "r");
}

// Without the added ";" the last value, "Ж", would not be stored.
TEST(TextToList, RoundTripsListTextEndedBySemicolon) {
  std::vector<std::string> values = {"plain", "semi;colon", "new\nline", "back\\", "", "Ж"};
  TextArray read = TextToList(ListToText(values) + ";", static_cast<int>(values.size()), 0, true);
  for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(read.At(static_cast<int>(i)), values[i]);
}

TEST(TextToList, ValuesOutsideTheArrayFail) {
  // With two columns, "c" would need column 2, past the last valid index 1.
  EXPECT_THROW(TextToList("a;b;c;", 2, 0, true), ETextArrayIndexError);
  EXPECT_THROW(TextToList("a;\nb;\nc;\n", 1, 2, false), ETextArrayIndexError);
  // With no columns even the first value has no place.
  EXPECT_THROW(TextToList("a;", 0, 0, true), ETextArrayIndexError);
  // Text that stores nothing fits any array, even an empty one.
  EXPECT_EQ(TextToList("unended", 0, 0, true).Columns(), 0);
  // Negative sizes count as zero when nothing is stored.
  EXPECT_EQ(TextToList("", -1, -5, false).Rows(), 0);
}

// At gives a reference, so it serves for writing as well as reading. A one-dimensional array has
// one row whatever row count it is given, here 9.
TEST(TextArray, AtChecksBounds) {
  TextArray array(2, 3, false);
  array.At(1, 2) = "v";
  EXPECT_EQ(array.At(1, 2), "v");
  EXPECT_THROW(array.At(2, 0), ETextArrayIndexError);
  EXPECT_THROW(array.At(0, 3), ETextArrayIndexError);
  EXPECT_THROW(array.At(-1, 0), ETextArrayIndexError);
  TextArray line(2, 9, true);
  EXPECT_EQ(line.Rows(), 1);
  EXPECT_THROW(line.At(0, 1), ETextArrayIndexError);
}

// A CR inside a value comes back from both readers: the writers escape it, and TextToList,
// which skips a bare CR between rows, takes an escaped one as it is.
TEST(ListText, CarriageReturnsRoundTripThroughBothReaders) {
  // The fourth value is CR, backslash, "r", semicolon. It is written as backslash CR, two
  // backslashes, "r", backslash semicolon, so the plain "r" must not be joined to the backslash
  // before it.
  const std::vector<std::string> values = {"cr\r", "\r", "crlf\r\n", "\r\\r;", "plain"};
  std::string text = ListToText(values);
  EXPECT_EQ(TextToValues(text), values) << text;
  TextArray read = TextToList(text + ";", static_cast<int>(values.size()), 0, true);
  for (size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(read.At(static_cast<int>(i)), values[i]) << i;
  }

  // Ending each list with a line feed turns it into a table row. The last value ends in an escaped
  // CR right before that line feed, so the reader must keep the CR and still end the row.
  std::string rows;
  AppendListText(rows, {"a\r", "b"}, '\n');
  AppendListText(rows, {"c", "\rd\r"}, '\n');
  EXPECT_EQ(rows, "a\\\r;b\nc;\\\rd\\\r\n");
  TextArray table = TextToList(rows, 2, 2, false);
  EXPECT_EQ(table.At(0, 0), "a\r");
  EXPECT_EQ(table.At(1, 0), "b");
  EXPECT_EQ(table.At(0, 1), "c");
  EXPECT_EQ(table.At(1, 1), "\rd\r");
}

// ListToText and AppendListText write each value alike; only the ends differ.
TEST(ListText, BothWritersEscapeAlike) {
  const std::vector<std::string> values = {"x;y", "l\nm", "back\\", "\r", "Ж"};
  std::string appended;
  AppendListText(appended, values, ';');
  EXPECT_EQ(appended, ListToText(values) + ";");
}

}  // namespace
