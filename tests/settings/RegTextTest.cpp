#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "SettingsSandbox.h"
#include "platform/Errors.h"
#include "settings/RegText.h"
#include "tests/support/ErrorOf.h"

using namespace settings_test;
using platform::RegistryHive;
using platform::RegValue;
using platform::RegValueKind;

namespace {

class RegTextTest : public SettingsSandbox {};

using test_support::ErrorOf;

const std::string kHeaderLine = "Windows Registry Editor Version 5.00\r\n\r\n";

TEST_F(RegTextTest, KeyNames) {
  struct Case {
    const char* text;
    RegistryHive hive;
    const char* path;
  } cases[] = {
      {"HKCU\\Software\\X", RegistryHive::CurrentUser, "Software\\X"},
      {"hkey_current_user\\Software\\X\\", RegistryHive::CurrentUser, "Software\\X"},
      {"HKLM", RegistryHive::LocalMachine, ""},
      {"HKEY_LOCAL_MACHINE\\A", RegistryHive::LocalMachine, "A"},
  };
  // Long and short root names are accepted in either case, a trailing backslash is dropped, and a
  // root alone gives an empty path.
  for (const Case& c : cases) {
    RegKeyName name = ParseRegKeyName(c.text);
    EXPECT_EQ(name.Hive, c.hive) << c.text;
    EXPECT_EQ(name.Path, c.path) << c.text;
  }
  EXPECT_THROW(ParseRegKeyName("HKCR\\X"), Exception);
  EXPECT_THROW(ParseRegKeyName("Software\\X"), Exception);
  // The way back uses the long root name, and an empty path adds no backslash.
  EXPECT_EQ(FullRegKeyName(RegistryHive::LocalMachine, ""), "HKEY_LOCAL_MACHINE");
  EXPECT_EQ(FullRegKeyName(RegistryHive::CurrentUser, "A\\B"), "HKEY_CURRENT_USER\\A\\B");
}

TEST_F(RegTextTest, CommandLineDataAndItsDisplay) {
  struct Case {
    RegValueKind kind;
    const char* text;
    const char* shown;
  } cases[] = {
      {RegValueKind::String, "Текст", "Текст"},
      {RegValueKind::ExpandString, "%HOME%", "%HOME%"},
      {RegValueKind::DWord, "16", "0x10"},
      {RegValueKind::DWord, "0xFFFFFFFF", "0xffffffff"},
      {RegValueKind::QWord, "0x100000000", "0x100000000"},
      {RegValueKind::Binary, "00ff1A", "00FF1A"},
      {RegValueKind::Binary, "", ""},
  };
  // The text shown need not be the text typed: 16 comes back as 0x10, hexadecimal numbers in lower
  // case without padding, and binary data in upper case.
  for (const Case& c : cases) {
    RegValue value = ParseRegData(c.kind, c.text);
    EXPECT_EQ(value.Kind, c.kind);
    EXPECT_EQ(FormatRegData(value), c.shown) << c.text;
  }
  // 4294967296 is 2^32, one more than a DWORD holds. "12abc" must not be read as 12, an empty text
  // is no number although it is valid binary data, and "abc" has half a byte too many.
  for (auto [kind, text] : std::vector<std::pair<RegValueKind, const char*>>{
           {RegValueKind::DWord, "-1"},
           {RegValueKind::DWord, "4294967296"},
           {RegValueKind::DWord, "12abc"},
           {RegValueKind::QWord, ""},
           {RegValueKind::Binary, "abc"},
           {RegValueKind::Binary, "zz"},
       }) {
    EXPECT_THROW(ParseRegData(kind, text), Exception) << text;
  }
  EXPECT_EQ(ParseRegKindName("reg_expand_sz"), RegValueKind::ExpandString);
  // An unsupported type name gives an empty result and not an exception, so the caller decides how
  // to report it.
  EXPECT_FALSE(ParseRegKindName("REG_MULTI_SZ").has_value());
  EXPECT_EQ(RegKindName(static_cast<RegValueKind>(7)), "REG_UNKNOWN(7)");
}

TEST_F(RegTextTest, ExportWritesEveryForm) {
  // Created as Software\App but exported below as SOFTWARE\APP: the lookup ignores case, and the
  // output carries the stored spelling.
  auto key = platform::RegistryKey::Open(RegistryHive::CurrentUser, "Software\\App",
                                         platform::kKeyAllAccess, true);
  key->WriteValue("Text", Str("a \"quoted\" C:\\path"));
  key->WriteValue("", Str("default"));
  key->WriteValue("Count", DWord(0x1F));
  // Kinds without a readable form are written as bytes. "%A%" is three UTF-16LE units and a
  // terminator, hence 25,00,41,00,25,00,00,00.
  key->WriteValue("Expand", RegValue{RegValueKind::ExpandString, platform::RegStringData("%A%")});
  key->WriteValue("Big", RegValue{RegValueKind::QWord, platform::RegQWordData(1)});
  // Thirty bytes do not fit on one line: 22 stand on the first, which ends in a comma and a
  // backslash, and the other 8 follow after two spaces.
  key->WriteValue("Bytes", RegValue{RegValueKind::Binary, std::string(30, '\x01')});
  // A quoted string has to stay on its line, so text with a line break falls back to hex(1).
  key->WriteValue("Lines", Str("one\r\ntwo"));
  // Two bytes are too short for the dword: form, which stands for four. Writing hex(4) keeps both
  // the kind and the real length.
  key->WriteValue("Short", RegValue{RegValueKind::DWord, "\x01\x02"});
  // An empty subkey still gets its header line; otherwise it would be lost on import.
  key->OpenSubKey("Sub", platform::kKeyAllAccess, true);
  EXPECT_EQ(
      ExportRegText(RegistryHive::CurrentUser, "SOFTWARE\\APP"),
      kHeaderLine +
          "[HKEY_CURRENT_USER\\Software\\App]\r\n"
          "\"Text\"=\"a \\\"quoted\\\" C:\\\\path\"\r\n"
          "@=\"default\"\r\n"
          "\"Count\"=dword:0000001f\r\n"
          "\"Expand\"=hex(2):25,00,41,00,25,00,00,00\r\n"
          "\"Big\"=hex(b):01,00,00,00,00,00,00,00\r\n"
          "\"Bytes\"=hex:01,01,01,01,01,01,01,01,01,01,01,01,01,01,01,01,01,01,01,01,01,01,\\\r\n"
          "  01,01,01,01,01,01,01,01\r\n"
          "\"Lines\"=hex(1):6f,00,6e,00,65,00,0d,00,0a,00,74,00,77,00,6f,00,00,00\r\n"
          "\"Short\"=hex(4):01,02\r\n"
          "\r\n"
          "[HKEY_CURRENT_USER\\Software\\App\\Sub]\r\n"
          "\r\n");
  EXPECT_THROW(ExportRegText(RegistryHive::CurrentUser, "Software\\Missing"), Exception);
}

TEST_F(RegTextTest, ParseReadsEveryForm) {
  std::string text = kHeaderLine +
                     "; comment\r\n"
                     "[HKEY_CURRENT_USER\\Software\\App]\r\n"
                     "@=\"d\"\r\n"
                     "\"Esc\\\"aped\"=\"x\\\\y\"\r\n"
                     "\"N\"=dword:0000ffff\r\n"
                     "\"B\"=hex:01,02,\\\r\n"
                     "    03\r\n"
                     "\"E\"=hex(2):41,00,00,00\r\n"
                     "\"Gone\"=-\r\n"
                     "[-HKEY_LOCAL_MACHINE\\Software\\Old]\r\n";
  std::vector<RegTextChange> changes = ParseRegText(text);
  // One key creation, six value lines and one key deletion. The comment yields nothing, and the
  // binary value spread over two lines counts once.
  ASSERT_EQ(changes.size(), 8u);
  EXPECT_EQ(changes[0].Action, RegTextChange::Kind::CreateKey);
  EXPECT_EQ(changes[0].Path, "Software\\App");
  // The @ sign stands for the default value, whose name is the empty string.
  EXPECT_EQ(changes[1].Name, "");
  EXPECT_EQ(changes[1].Value, Str("d"));
  EXPECT_EQ(changes[2].Name, "Esc\"aped");
  EXPECT_EQ(changes[2].Value, Str("x\\y"));
  EXPECT_EQ(changes[3].Value, DWord(0xFFFF));
  EXPECT_EQ(changes[4].Value, (RegValue{RegValueKind::Binary, "\x01\x02\x03"}));
  // hex(2) bytes are taken as they stand, terminator included. The length is passed because the
  // literal contains zero bytes, at the first of which a plain C string would end.
  EXPECT_EQ(changes[5].Value, (RegValue{RegValueKind::ExpandString, std::string("A\0\0\0", 4)}));
  EXPECT_EQ(changes[6].Action, RegTextChange::Kind::DeleteValue);
  EXPECT_EQ(changes[6].Name, "Gone");
  EXPECT_EQ(changes[7].Action, RegTextChange::Kind::DeleteKey);
  EXPECT_EQ(changes[7].Hive, RegistryHive::LocalMachine);
}

TEST_F(RegTextTest, SyntaxErrorsNameTheLine) {
  struct Case {
    std::string text;
    const char* message;
  } cases[] = {
      {"REGEDIT4\r\n", "Line 1: expected \"Windows Registry Editor Version 5.00\""},
      {"", "Not a registry file: \"Windows Registry Editor Version 5.00\" missing"},
      {kHeaderLine + "\"A\"=\"b\"\r\n", "Line 3: a value outside of a key"},
      {kHeaderLine + "[HKCU\\A]\r\n\"A\"=dword:123456789\r\n",
       "Line 4: invalid dword \"123456789\""},
      {kHeaderLine + "[HKCU\\A]\r\n\"A\"=hex:1,02\r\n", "Line 4: invalid hexadecimal byte \"1\""},
      {kHeaderLine + "[HKCU\\A]\r\n\"A\"=\"open\r\n", "Line 4: unterminated or malformed string"},
      {kHeaderLine + "[HKCU\\A]\r\nA=\"b\"\r\n",
       "Line 4: a value line must start with \"name\" or @"},
      {kHeaderLine + "[HKCU\\A]\r\n\"A\" \"b\"\r\n", "Line 4: '=' expected"},
      {kHeaderLine + "[HKCU\\A]\r\n\"A\"=multi:1\r\n", "Line 4: unknown data form \"multi:1\""},
      {kHeaderLine + "[HKCR\\A]\r\n",
       "Line 3: Invalid key name \"HKCR\\A\": it must start with HKCU, HKLM, HKEY_CURRENT_USER or "
       "HKEY_LOCAL_MACHINE"},
      {kHeaderLine + "[HKCU\\A\r\n", "Line 3: a key line must end with ']'"},
      {kHeaderLine + "[-HKCU\\A]\r\n\"A\"=\"b\"\r\n", "Line 4: a value outside of a key"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorOf([&] { ParseRegText(c.text); }), c.message) << c.text;
  }
}

TEST_F(RegTextTest, ApplyThenExportGivesBackTheSameBytes) {
  auto key = platform::RegistryKey::Open(RegistryHive::CurrentUser, "Software\\Round",
                                         platform::kKeyAllAccess, true);
  key->WriteValue("Lines", Str("one\ntwo"));
  // The bytes are "a", a zero unit and "b" with no terminator. Written as a quoted string, the
  // part after the zero would be at risk, so the exact bytes have to travel.
  key->WriteValue("Tail", RegValue{RegValueKind::String, std::string("a\0\0\0b\0", 6)});
  // Three bytes are not a whole number of UTF-16 units, so this cannot be turned into text and
  // back.
  key->WriteValue("Odd", RegValue{RegValueKind::String, std::string("abc", 3)});
  // The kind has no name, so its number has to survive the trip together with the data.
  key->WriteValue("Odd kind", RegValue{static_cast<RegValueKind>(7), "xyz"});
  key->WriteValue("Empty", RegValue{RegValueKind::Binary, ""});
  key->OpenSubKey("Кириллица\\Глубже", platform::kKeyAllAccess, true)
      ->WriteValue("Имя", Str("Значение"));
  std::string exported = ExportRegText(RegistryHive::CurrentUser, "Software\\Round");
  // Without this the second export could show the old values even if ApplyRegText did nothing.
  ASSERT_TRUE(platform::RegistryDeleteKey(RegistryHive::CurrentUser, "Software\\Round"));
  ApplyRegText(ParseRegText(exported));
  EXPECT_EQ(ExportRegText(RegistryHive::CurrentUser, "Software\\Round"), exported);
  // Looks at the stored bytes themselves: a loss that happened in the first export would be
  // repeated in the second, and the two texts would still agree.
  EXPECT_EQ(StoredValue("Software\\Round", "Tail"),
            (RegValue{RegValueKind::String, std::string("a\0\0\0b\0", 6)}));
}

TEST_F(RegTextTest, ApplyDeletesKeysAndValuesThatMayBeMissing) {
  StoreValue("Software\\Old\\Sub", "V", DWord(1));
  StoreValue("Software\\Keep", "Gone", DWord(1));
  StoreValue("Software\\Keep", "Stay", DWord(2));
  // Deleting what does not exist is no error, so the same file can be applied twice. Deleting Old
  // takes its subkey Sub along, and opening Keep for changes leaves the values the text does not
  // mention alone.
  ApplyRegText(ParseRegText(kHeaderLine + "[-HKEY_CURRENT_USER\\Software\\Old]\r\n"
                                          "[-HKEY_CURRENT_USER\\Software\\NeverWas]\r\n"
                                          "[HKEY_CURRENT_USER\\Software\\Keep]\r\n"
                                          "\"Gone\"=-\r\n"
                                          "\"NeverWas\"=-\r\n"));
  EXPECT_FALSE(platform::RegistryKeyExists(RegistryHive::CurrentUser, "Software\\Old"));
  EXPECT_FALSE(StoredValue("Software\\Keep", "Gone").has_value());
  EXPECT_EQ(StoredValue("Software\\Keep", "Stay"), DWord(2));
}

TEST_F(RegTextTest, FilesAreUtf16WithAMarkAndReadInEitherEncoding) {
  const std::string text = "Windows Registry Editor Version 5.00\r\n[HKCU\\Я]\r\n";
  std::string file = EncodeRegFile(text);
  // The mark FF FE is followed by "W" as 57 00, that is, little-endian units. The explicit length
  // keeps the final zero byte in the comparison.
  EXPECT_EQ(file.substr(0, 4), std::string("\xFF\xFEW\0", 4));
  EXPECT_EQ(DecodeRegFile(file), text);
  // The mark at the start selects the decoding and is not part of the result; without any mark the
  // bytes are read as UTF-8. The Cyrillic letter in the key name would expose a wrong choice,
  // which plain ASCII might not.
  EXPECT_EQ(DecodeRegFile("\xEF\xBB\xBF" + text), text);
  EXPECT_EQ(DecodeRegFile(text), text);
}

}  // namespace
