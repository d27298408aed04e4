#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "common/TextUtils.h"
#include "common/Variant.h"
#include "platform/Errors.h"

namespace {

// Only a line feed without a carriage return before it is changed, so text that already has CRLF
// does not grow, and a lone carriage return stays.
TEST(NormalizeLineBreaks, TurnsLoneLineFeedsIntoCrLf) {
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      {"a\nb\r\nc", "a\r\nb\r\nc"}, {"\n", "\r\n"},
      {"\n\n", "\r\n\r\n"},         {"end\n", "end\r\n"},
      {"no breaks", "no breaks"},   {"lone\rcr", "lone\rcr"},
      {"\r\r\n", "\r\r\n"},         {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(NormalizeLineBreaks(c.text), c.expected) << c.text;
}

// Without a separator the whole trimmed text becomes the head and the tail is empty. Later
// separators stay in the tail: "a:b:c" gives "a" and "b:c".
TEST(SplitAt, SplitsAtTheFirstSeparatorAndTrims) {
  struct Case {
    std::string text;
    char separator;
    std::string head;
    std::string tail;
  } cases[] = {
      {" error : <x/> ", ':', "error", "<x/>"},
      {"a:b:c", ':', "a", "b:c"},
      {"  whole text\t", ':', "whole text", ""},
      {":tail", ':', "", "tail"},
      {"head:", ':', "head", ""},
      {"", ':', "", ""},
      {"\r\n job started: 42 \r\n", ':', "job started", "42"},
  };
  for (const Case& c : cases) {
    // Both outputs start with old content to show that they are overwritten even when the result
    // is empty.
    std::string head = "old";
    std::string tail = "old";
    SplitAt(c.text, c.separator, head, tail);
    EXPECT_EQ(head, c.head) << c.text;
    EXPECT_EQ(tail, c.tail) << c.text;
  }
}

TEST(AppendWithSeparator, JoinsOnlyNonEmptyParts) {
  std::string text;
  AppendWithSeparator(text, "a", ", ");
  EXPECT_EQ(text, "a");
  AppendWithSeparator(text, "b", ", ");
  EXPECT_EQ(text, "a, b");
  AppendWithSeparator(text, "", ", ");
  EXPECT_EQ(text, "a, b");
  std::string empty;
  AppendWithSeparator(empty, "", "; ");
  EXPECT_EQ(empty, "");
}

TEST(AppendStr, AppendsInPlace) {
  std::string text = "ab";
  AppendStr(text, "cd");
  AppendStr(text, "");
  EXPECT_EQ(text, "abcd");
}

TEST(Trim, RemovesControlBytesAndSpacesOnly) {
  EXPECT_EQ(Trim(" \t\r\n x y \x01\x1f"), "x y");
  EXPECT_EQ(TrimLeft("  x  "), "x  ");
  EXPECT_EQ(TrimRight("  x  "), "  x");
  // The explicit length keeps the zero bytes in the string; they are trimmed like other control
  // bytes.
  EXPECT_EQ(Trim(std::string("\0a\0", 3)), "a");
  EXPECT_EQ(Trim(" \xD0\x96 "), "\xD0\x96");  // UTF-8 bytes are never white space
  EXPECT_EQ(Trim("   "), "");
  EXPECT_EQ(Trim(""), "");
}

TEST(CaseAscii, MapsOnlyAsciiLetters) {
  EXPECT_EQ(UpperCaseAscii("updater.exe Ж 9_z"), "UPDATER.EXE Ж 9_Z");
  EXPECT_EQ(LowerCaseAscii("UPDATER.EXE Ж @Z["), "updater.exe Ж @z[");
  EXPECT_TRUE(SameTextAscii("Updater.EXE", "uPDATER.exe"));
  EXPECT_FALSE(SameTextAscii("updater.exe", "updater.ex"));
  // These two codes, 0x40 and 0x60, differ by 0x20 just as "A" and "a" do, so a comparison that
  // merely masks that bit would wrongly match them.
  EXPECT_FALSE(SameTextAscii("@", "`"));  // neighbours of the letters stay distinct
  EXPECT_TRUE(SameTextAscii("", ""));
}

TEST(IntToStr, WritesDecimal) {
  EXPECT_EQ(IntToStr(0), "0");
  EXPECT_EQ(IntToStr(-42), "-42");
  EXPECT_EQ(IntToStr(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
}

// Leading spaces, a sign and the prefixes "$" and "0x" are accepted, and the sign comes before the
// prefix: "-$10" is minus 16.
TEST(StrToInt, ReadsDecimalAndHexadecimal) {
  struct Case {
    std::string text;
    int32_t value;
  } cases[] = {
      {"0", 0},
      {"42", 42},
      {"-42", -42},
      {"+7", 7},
      {"  15", 15},
      {"007", 7},
      {"$1F", 31},
      {"0x1f", 31},
      {"-$10", -16},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StrToInt(c.text), c.value) << c.text;
    // No expected value in the table is -1, so a fallback to the default cannot pass unnoticed.
    EXPECT_EQ(StrToIntDef(c.text, -1), c.value) << c.text;
  }
}

TEST(StrToInt, RejectsAnythingElseWithTheConversionMessage) {
  // A trailing space is refused although leading ones are allowed, and so are values one step
  // outside the 32-bit range.
  for (std::string text : {"", " ", "abc", "12a", "1 ", "1.5", "-", "$", "0x", "2147483648",
                           "-2147483649", "$G", "1e3"}) {
    try {
      StrToInt(text);
      ADD_FAILURE() << "no error for '" << text << "'";
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), "'" + text + "' is not a valid integer value");
    }
    EXPECT_EQ(StrToIntDef(text, -5), -5) << text;
  }
}

// The reply attribute grammar reads plain decimal only: what StrToInt accepts beyond it
// (blanks, "$", "0x") is no number in a reply.
TEST(ParseDecimalAttribute, ReadsPlainDecimalWhereStrToIntReadsMore) {
  struct Case {
    std::string text;
    std::optional<int32_t> attribute;  // nullopt: refused
    std::optional<int32_t> strToInt;
  } cases[] = {
      {"42", 42, 42},
      {"-7", -7, -7},
      {"+3", 3, 3},
      {"007", 7, 7},
      {"2147483647", 2147483647, 2147483647},
      {"-2147483648", INT32_MIN, INT32_MIN},
      {" 1", std::nullopt, 1},
      {"$1F", std::nullopt, 31},
      {"0x1f", std::nullopt, 31},
      {"-$10", std::nullopt, -16},
      {"+-5", std::nullopt, std::nullopt},
      {"1 ", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"2147483648", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    if (c.attribute) {
      EXPECT_EQ(ParseDecimalAttribute(c.text), *c.attribute) << c.text;
    } else {
      try {
        ParseDecimalAttribute(c.text);
        ADD_FAILURE() << "no error for '" << c.text << "'";
      } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), "'" + c.text + "' is not a valid integer value");
      }
    }
    EXPECT_EQ(StrToIntDef(c.text, -99), c.strToInt.value_or(-99)) << c.text;
  }
}

TEST(StrToInt64, CoversTheWholeRange) {
  EXPECT_EQ(StrToInt64("9223372036854775807"), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(StrToInt64("-9223372036854775808"), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(StrToInt64("4294967296"), 4294967296LL);
  EXPECT_THROW(StrToInt64("9223372036854775808"), EConvertError);
  EXPECT_THROW(StrToInt64("-9223372036854775809"), EConvertError);
}

// The default stands in for null alone: an empty variant gives 0, and text that is no number
// raises instead of falling back.
TEST(VarToIntDef, GivesTheDefaultForNullOnly) {
  EXPECT_EQ(VarToIntDef(Variant::NullValue()), 0);
  EXPECT_EQ(VarToIntDef(Variant::NullValue(), 17), 17);
  EXPECT_EQ(VarToIntDef(Variant(), 17), 0);  // empty converts to 0
  EXPECT_EQ(VarToIntDef(Variant(int32_t{5}), 17), 5);
  EXPECT_EQ(VarToIntDef(Variant("12"), 17), 12);
  EXPECT_EQ(VarToIntDef(Variant(true)), -1);
  EXPECT_THROW(VarToIntDef(Variant("twelve"), 17), EConvertError);
}

// Sets or clears an environment variable for one test and restores it afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : FName(name) {
    // The old value is copied because setenv or unsetenv may invalidate the pointer from getenv.
    if (const char* old = getenv(name)) FOld = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (FOld) {
      setenv(FName, FOld->c_str(), 1);
    } else {
      unsetenv(FName);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive this object; the tests pass literals.
  const char* FName;
  // Holds no value when the variable was unset before, which differs from a variable set to an
  // empty string.
  std::optional<std::string> FOld;
};

TEST(IsDeveloperMode, NeedsExactlyOne) {
  struct Case {
    const char* value;
    bool expected;
  } cases[] = {{"1", true},   {nullptr, false}, {"", false},   {"0", false},
               {" 1", false}, {"1 ", false},    {"01", false}, {"true", false}};
  for (const Case& c : cases) {
    // Lives for one round of the loop, so the environment is restored before the next value is
    // set.
    ScopedEnv env("developer", c.value);
    EXPECT_EQ(IsDeveloperMode(), c.expected) << (c.value ? c.value : "(unset)");
  }
  ScopedEnv env("DEVELOPER", "1");  // the name is case-sensitive
  // Clears the lower-case name in case the surrounding environment sets it, which would spoil the
  // check.
  ScopedEnv unset("developer", nullptr);
  EXPECT_FALSE(IsDeveloperMode());
}

}  // namespace
