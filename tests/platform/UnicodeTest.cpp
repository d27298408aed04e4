// The Unicode module: UTF-16 conversions and the two case rules.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "platform/Unicode.h"

namespace {

using platform::ByteOrder;

std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (int value : values) bytes += static_cast<char>(value);
  return bytes;
}

TEST(UnicodeTest, Utf16ToUtf8ByTable) {
  struct Case {
    std::string bytes;
    ByteOrder order;
    bool stopAtZero;
    std::string text;
  };
  const Case cases[] = {
      {Bytes({'A', 0, 0x16, 0x04}), ByteOrder::LittleEndian, false, "AЖ"},
      {Bytes({0, 'A', 0x04, 0x16}), ByteOrder::BigEndian, false, "AЖ"},
      // A pair of surrogates is one character beyond the basic plane.
      {Bytes({0x3D, 0xD8, 0x00, 0xDE}), ByteOrder::LittleEndian, false, "\xF0\x9F\x98\x80"},
      // A lone lead, a lone trail and an odd last byte become U+FFFD.
      {Bytes({0x3D, 0xD8, 'A', 0}), ByteOrder::LittleEndian, false,
       "\xEF\xBF\xBD"
       "A"},
      {Bytes({0x00, 0xDE}), ByteOrder::LittleEndian, false, "\xEF\xBF\xBD"},
      {Bytes({'A', 0, 'B'}), ByteOrder::LittleEndian, false, "A\xEF\xBF\xBD"},
      // A zero unit ends a zero-terminated text; otherwise it is a character.
      {Bytes({'A', 0, 0, 0, 'B', 0}), ByteOrder::LittleEndian, true, "A"},
      {Bytes({'A', 0, 0, 0, 'B', 0}), ByteOrder::LittleEndian, false, std::string("A\0B", 3)},
      {"", ByteOrder::LittleEndian, false, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::Utf16ToUtf8(c.bytes, c.order, c.stopAtZero), c.text) << c.text;
  }
}

TEST(UnicodeTest, Utf8ToUtf16RoundTripsAndReplacesInvalidBytes) {
  for (const std::string text : {"", "plain", "Обновление", "\xF0\x9F\x98\x80 ß"}) {
    for (ByteOrder order : {ByteOrder::LittleEndian, ByteOrder::BigEndian}) {
      EXPECT_EQ(platform::Utf16ToUtf8(platform::Utf8ToUtf16(text, order), order), text);
    }
  }
  EXPECT_EQ(platform::Utf8ToUtf16("Ж", ByteOrder::LittleEndian), Bytes({0x16, 0x04}));
  EXPECT_EQ(platform::Utf8ToUtf16("Ж", ByteOrder::BigEndian), Bytes({0x04, 0x16}));
  EXPECT_EQ(platform::Utf8ToUtf16("a\xFF", ByteOrder::LittleEndian), Bytes({'a', 0, 0xFD, 0xFF}));
}

TEST(UnicodeTest, CaseFoldIsSimpleAndKeepsInvalidBytes) {
  const std::pair<std::string, std::string> cases[] = {
      {"VaroRurazadivo.EXE", "varorurazadivo.exe"},
      {"ОБНОВЛЕНИЕ.bpl", "обновление.bpl"},
      // Simple folding: one letter stays one letter.
      {"STRAẞE", "straße"},
      {"ß", "ß"},
      // Not UTF-8: kept byte for byte.
      {"A\xFF\xC3", "a\xFF\xC3"},
      {"", ""},
  };
  for (const auto& [text, folded] : cases) EXPECT_EQ(platform::CaseFold(text), folded) << text;
  // The code-point form agrees, an invalid byte becoming a lone surrogate.
  EXPECT_EQ(platform::CaseFoldCodePoints("Ab\xFF"), (std::u32string{U'a', U'b', 0xDCFF}));
  EXPECT_EQ(platform::CaseFoldCodePoints("ЖX"), (std::u32string{U'ж', U'x'}));
}

TEST(UnicodeTest, UpperCaseMapsEachLetterToOneLetter) {
  const std::pair<std::string, std::string> cases[] = {
      {"clientupdate", "CLIENTUPDATE"},
      {"Провайдер_счетов", "ПРОВАЙДЕР_СЧЕТОВ"},
      {"istanbul", "ISTANBUL"},  // no dotted capital I, whatever the locale
      {"varorurazadivo.exe", "VARORURAZADIVO.EXE"},
      {"straße", "STRAßE"},  // the name keeps its letters, so it still matches itself
      {"a1-b2", "A1-B2"},
      {"x\xFFy", "X\xFFY"},
      {"", ""},
  };
  for (const auto& [text, upper] : cases) EXPECT_EQ(platform::UpperCase(text), upper) << text;
}

}  // namespace
