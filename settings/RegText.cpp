#include "settings/RegText.h"

#include <fmt/format.h>

#include <charconv>
#include <memory>

#include "common/TextUtils.h"
#include "platform/Errors.h"
#include "platform/FilePaths.h"

using platform::RegistryHive;
using platform::RegistryKey;
using platform::RegValue;
using platform::RegValueKind;

namespace {

constexpr const char* kHeader = "Windows Registry Editor Version 5.00";
// Hexadecimal lines of an export are wrapped before this width.
constexpr size_t kLineWidth = 80;

// Being noreturn, it lets callers use a checked optional right after the call and lets ReadData
// end without a return.
[[noreturn]] void LineError(size_t line, const std::string& what) {
  throw Exception(fmt::format("Line {}: {}", line, what));
}

// Escapes just the two characters that ReadQuoted unescapes, so C:\a"b is written as C:\\a\"b and
// reads back unchanged.
std::string EscapeQuoted(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    if (c == '\\' || c == '"') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

// Returns -1 for a character that is no hexadecimal digit; callers must test for that before
// combining two digits into a byte.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An unsigned number of at most `maximum`: decimal, or hexadecimal after
// "0x" (or always hexadecimal with `hexOnly`).
std::optional<uint64_t> ParseUnsigned(std::string_view text, uint64_t maximum, bool hexOnly) {
  int base = 10;
  // With hexOnly a "0x" prefix is not removed, so "0x10" is refused there: the conversion stops at
  // the x. A bare "0x" is also refused, since the prefix counts only when something follows it.
  if (hexOnly) {
    base = 16;
  } else if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  uint64_t value = 0;
  // from_chars takes no sign, blank or prefix for an unsigned type and stops at the first
  // character it cannot use. Comparing the end pointer therefore refuses "12a", and the error code
  // covers empty digits and values beyond 64 bits.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > maximum) {
    return std::nullopt;
  }
  return value;
}

// The string the quoted form carries exactly, or nothing.
std::optional<std::string> QuotedForm(const RegValue& value) {
  if (value.Kind != RegValueKind::String) return std::nullopt;
  // Decoding and encoding again must give the same bytes; otherwise the quoted form would lose
  // something, and the caller falls back to hexadecimal.
  std::string text = platform::RegDataString(value.Data);
  if (platform::RegStringData(text) != value.Data) return std::nullopt;
  // JoinContinuations splits at both characters, so a line break inside quotes would cut the value
  // in two on import.
  if (text.find_first_of("\r\n") != std::string::npos) return std::nullopt;
  return text;
}

// `line` arrives holding the name and the form prefix, and the bytes are added to it. Empty data
// leaves just the prefix, which ReadHexBytes reads back as no bytes.
void AppendHexValue(std::string& out, std::string line, const std::string& data) {
  for (size_t i = 0; i < data.size(); ++i) {
    // The cast keeps bytes from 80 up from being formatted as negative numbers where char is
    // signed.
    std::string piece = fmt::format("{:02x}", static_cast<unsigned char>(data[i]));
    if (i + 1 < data.size()) piece += ',';
    // The extra 1 leaves room for the backslash. With 76 characters in the line, "ab," makes 76 +
    // 3 + 1 = 80 and still fits; with 77 the line is wrapped first. The first byte stays beside
    // the prefix however long the name is.
    if (i > 0 && line.size() + piece.size() + 1 > kLineWidth) {
      out += line + "\\\r\n";
      line = "  ";
    }
    line += piece;
  }
  out += line + "\r\n";
}

// The tests run from the most readable form to the most general one. The last branch writes the
// kind as a number, so it can carry any kind and any length.
void AppendValue(std::string& out, const std::string& name, const RegValue& value) {
  std::string prefix = name.empty() ? "@=" : "\"" + EscapeQuoted(name) + "\"=";
  if (auto text = QuotedForm(value)) {
    out += prefix + "\"" + EscapeQuoted(*text) + "\"\r\n";
  } else if (value.Kind == RegValueKind::DWord && value.Data.size() == 4) {
    uint32_t number = 0;
    // The data is little-endian, so the loop starts at the last byte: 10 27 00 00 becomes 0x2710
    // and is written as dword:00002710.
    for (int i = 3; i >= 0; --i) number = (number << 8) | static_cast<unsigned char>(value.Data[i]);
    out += prefix + fmt::format("dword:{:08x}\r\n", number);
  } else if (value.Kind == RegValueKind::Binary) {
    AppendHexValue(out, prefix + "hex:", value.Data);
  } else {
    AppendHexValue(out, prefix + fmt::format("hex({:x}):", static_cast<uint32_t>(value.Kind)),
                   value.Data);
  }
}

// Writes the key's own values before descending, because a value line belongs to the nearest key
// line above it. Values or sub-keys that can no longer be read or opened are skipped.
void AppendKey(std::string& out, const RegistryKey& key) {
  out += "[" + FullRegKeyName(key.Hive(), key.Path()) + "]\r\n";
  for (const std::string& name : key.ValueNames()) {
    if (auto value = key.ReadValue(name)) AppendValue(out, name, *value);
  }
  out += "\r\n";
  for (const std::string& name : key.SubKeyNames()) {
    if (auto sub = key.OpenSubKey(name, platform::kKeyRead, false)) AppendKey(out, *sub);
  }
}

// A quoted text starting at `pos` (at the opening quote); `pos` moves past
// the closing quote.
std::optional<std::string> ReadQuoted(const std::string& line, size_t& pos) {
  // Without an opening quote `pos` stays where it was; without a closing one it ends at the end of
  // the line. Both give nothing.
  if (pos >= line.size() || line[pos] != '"') return std::nullopt;
  std::string text;
  for (++pos; pos < line.size(); ++pos) {
    char c = line[pos];
    if (c == '"') {
      ++pos;
      return text;
    }
    // A backslash before any other character is kept as it stands, so \n in a file means a
    // backslash and an n.
    if (c == '\\' && pos + 1 < line.size() && (line[pos + 1] == '\\' || line[pos + 1] == '"')) {
      c = line[++pos];
    }
    text += c;
  }
  return std::nullopt;
}

std::string ReadHexBytes(std::string_view list, size_t lineNumber) {
  std::string bytes;
  std::string_view rest = list;
  while (true) {
    size_t comma = rest.find(',');
    std::string item = Trim(rest.substr(0, comma));
    // An empty item is accepted only after the last comma. Thus an empty list gives no bytes and
    // "01," gives one, while "01,,02" is an error.
    if (!item.empty() || comma != std::string_view::npos) {
      if (item.size() != 2 || HexDigit(item[0]) < 0 || HexDigit(item[1]) < 0) {
        LineError(lineNumber, "invalid hexadecimal byte \"" + item + "\"");
      }
      bytes += static_cast<char>(HexDigit(item[0]) * 16 + HexDigit(item[1]));
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return bytes;
}

// Chooses the form by its prefix and returns the kind with its raw bytes; each failure leaves
// through LineError.
RegValue ReadData(const std::string& data, size_t lineNumber) {
  if (data.rfind("\"", 0) == 0) {
    size_t pos = 0;
    auto text = ReadQuoted(data, pos);
    // Only blanks may follow the closing quote, so "a" b is refused rather than cut short.
    if (!text || !Trim(std::string_view(data).substr(pos)).empty()) {
      LineError(lineNumber, "unterminated or malformed string");
    }
    return RegValue{RegValueKind::String, platform::RegStringData(*text)};
  }
  // The lower-case copy serves only to recognize prefixes; the contents are taken from `data`, so
  // error messages show the text as written.
  std::string lower = LowerCaseAscii(data);
  if (lower.rfind("dword:", 0) == 0) {
    std::string digits = Trim(std::string_view(data).substr(6));
    // The length test refuses a ninth digit even when the value would fit, as in 000000001.
    auto number = digits.size() <= 8 ? ParseUnsigned(digits, 0xFFFFFFFF, true) : std::nullopt;
    if (!number) LineError(lineNumber, "invalid dword \"" + digits + "\"");
    return RegValue{RegValueKind::DWord, platform::RegDWordData(static_cast<uint32_t>(*number))};
  }
  if (lower.rfind("hex:", 0) == 0) {
    return RegValue{RegValueKind::Binary,
                    ReadHexBytes(std::string_view(data).substr(4), lineNumber)};
  }
  if (lower.rfind("hex(", 0) == 0) {
    // For "hex(2):41,00" the search finds position 5, the kind is the one character at 4, and the
    // bytes start at 7.
    size_t close = data.find("):", 4);
    auto kind = close == std::string::npos
                    ? std::nullopt
                    : ParseUnsigned(std::string_view(data).substr(4, close - 4), 0xFFFFFFFF, true);
    if (!kind) LineError(lineNumber, "invalid hex(<kind>) form");
    // The kind may be a number without an enumerator; it is kept so that unknown kinds survive an
    // export and import.
    return RegValue{static_cast<RegValueKind>(*kind),
                    ReadHexBytes(std::string_view(data).substr(close + 2), lineNumber)};
  }
  LineError(lineNumber, "unknown data form \"" + data + "\"");
}

// An error in a continued value is reported at the line where the value starts.
struct LogicalLine {
  std::string Text;
  size_t Number;  // of its first physical line
};

std::vector<LogicalLine> JoinContinuations(const std::string& text) {
  std::vector<LogicalLine> lines;
  size_t number = 0;
  size_t start = 0;
  bool continuing = false;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    // Blanks at the end are removed first, so a backslash followed by spaces still continues the
    // line.
    std::string physical = TrimRight(std::string_view(text).substr(start, end - start));
    ++number;
    if (continuing) {
      // Drops the indent that AppendHexValue puts before continued bytes.
      lines.back().Text += TrimLeft(physical);
    } else {
      lines.push_back({physical, number});
    }
    // A line that starts with '[' is never continued, even when it ends in a backslash.
    continuing = !lines.back().Text.empty() && lines.back().Text.back() == '\\' &&
                 lines.back().Text.front() != '[';
    if (continuing) lines.back().Text.pop_back();
    // CR LF counts as one line end; taken as two, it would double the line numbers in error
    // messages. A lone CR or LF also ends a line.
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') {
      ++end;
    }
    start = end + 1;
  }
  return lines;
}

}  // namespace

// Without a backslash the whole text is the root name and Path stays empty, which means the root
// itself.
RegKeyName ParseRegKeyName(const std::string& text) {
  size_t slash = text.find('\\');
  std::string root = UpperCaseAscii(text.substr(0, slash));
  RegKeyName name;
  if (root == "HKCU" || root == "HKEY_CURRENT_USER") {
    name.Hive = RegistryHive::CurrentUser;
  } else if (root == "HKLM" || root == "HKEY_LOCAL_MACHINE") {
    name.Hive = RegistryHive::LocalMachine;
  } else {
    throw Exception("Invalid key name \"" + text +
                    "\": it must start with HKCU, HKLM, HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE");
  }
  // Backslashes at the end are dropped, so "HKCU\Software\" gives the path "Software" and "HKCU\"
  // gives the root.
  if (slash != std::string::npos) name.Path = text.substr(slash + 1);
  while (!name.Path.empty() && name.Path.back() == '\\') name.Path.pop_back();
  return name;
}

std::string FullRegKeyName(RegistryHive hive, const std::string& path) {
  std::string name = platform::RegistryHiveName(hive);
  return path.empty() ? name : name + "\\" + path;
}

std::string RegKindName(RegValueKind kind) {
  switch (kind) {
    case RegValueKind::None:
      return "REG_NONE";
    case RegValueKind::String:
      return "REG_SZ";
    case RegValueKind::ExpandString:
      return "REG_EXPAND_SZ";
    case RegValueKind::Binary:
      return "REG_BINARY";
    case RegValueKind::DWord:
      return "REG_DWORD";
    case RegValueKind::QWord:
      return "REG_QWORD";
  }
  // Reached for kinds outside the enumeration, which ReadData can produce from hex(<kind>).
  return fmt::format("REG_UNKNOWN({})", static_cast<uint32_t>(kind));
}

std::optional<RegValueKind> ParseRegKindName(const std::string& name) {
  // Comparing with RegKindName keeps the spellings in one place. None is left out of the list, so
  // "REG_NONE" gives nothing.
  for (RegValueKind kind : {RegValueKind::String, RegValueKind::ExpandString, RegValueKind::Binary,
                            RegValueKind::DWord, RegValueKind::QWord}) {
    if (SameTextAscii(name, RegKindName(kind))) return kind;
  }
  return std::nullopt;
}

std::string FormatRegData(const RegValue& value) {
  auto number = [&]() {
    uint64_t result = 0;
    // Goes from the last byte to the first because the data is little-endian: 2C 01 00 00 gives
    // 0x12c. The size checks below keep the result within 64 bits.
    for (size_t i = value.Data.size(); i-- > 0;) {
      result = (result << 8) | static_cast<unsigned char>(value.Data[i]);
    }
    return result;
  };
  switch (value.Kind) {
    case RegValueKind::String:
    case RegValueKind::ExpandString:
      return platform::RegDataString(value.Data);
    case RegValueKind::DWord:
      if (value.Data.size() == 4) return fmt::format("0x{:x}", number());
      // A number of the wrong size falls through to the byte dump, so its actual bytes are shown.
      break;
    case RegValueKind::QWord:
      if (value.Data.size() == 8) return fmt::format("0x{:x}", number());
      break;
    default:
      break;
  }
  std::string hex;
  for (char c : value.Data) hex += fmt::format("{:02X}", static_cast<unsigned char>(c));
  return hex;
}

RegValue ParseRegData(RegValueKind kind, const std::string& text) {
  switch (kind) {
    case RegValueKind::String:
    case RegValueKind::ExpandString:
      return RegValue{kind, platform::RegStringData(text)};
    case RegValueKind::DWord:
      // Empty text is not taken as zero; it ends in the exception below.
      if (auto number = ParseUnsigned(text, 0xFFFFFFFF, false)) {
        return RegValue{kind, platform::RegDWordData(static_cast<uint32_t>(*number))};
      }
      throw Exception("Invalid REG_DWORD data \"" + text +
                      "\": give a number from 0 to 4294967295");
    case RegValueKind::QWord:
      if (auto number = ParseUnsigned(text, UINT64_MAX, false)) {
        return RegValue{kind, platform::RegQWordData(*number)};
      }
      throw Exception("Invalid REG_QWORD data \"" + text + "\"");
    case RegValueKind::Binary: {
      std::string bytes;
      for (size_t i = 0; i + 1 < text.size(); i += 2) {
        int high = HexDigit(text[i]);
        int low = HexDigit(text[i + 1]);
        if (high < 0 || low < 0) break;
        bytes += static_cast<char>(high * 16 + low);
      }
      // This one test catches both an odd length and a bad digit, since the loop stops early for
      // either. "0A1" yields one byte, and 2 differs from 3. Empty text passes as empty data.
      if (bytes.size() * 2 != text.size()) {
        throw Exception("Invalid REG_BINARY data \"" + text +
                        "\": give pairs of hexadecimal digits");
      }
      return RegValue{kind, bytes};
    }
    default:
      throw Exception("Unsupported value type " + RegKindName(kind));
  }
}

std::string ExportRegText(RegistryHive hive, const std::string& path) {
  // The last argument asks not to create the key, so a mistyped name ends in the error below.
  auto key = RegistryKey::Open(hive, path, platform::kKeyRead, false);
  if (!key) throw Exception("The key " + FullRegKeyName(hive, path) + " does not exist");
  std::string out = std::string(kHeader) + "\r\n\r\n";
  AppendKey(out, *key);
  return out;
}

std::vector<RegTextChange> ParseRegText(const std::string& text) {
  std::vector<RegTextChange> changes;
  bool headerSeen = false;
  // The key that the following value lines belong to; empty before the first key line and after a
  // deletion.
  std::optional<RegKeyName> current;
  for (const LogicalLine& logical : JoinContinuations(text)) {
    std::string line = Trim(logical.Text);
    if (line.empty()) continue;
    // This test comes before the one for comments, so only blank lines may precede the header.
    if (!headerSeen) {
      if (line != kHeader) LineError(logical.Number, std::string("expected \"") + kHeader + "\"");
      headerSeen = true;
      continue;
    }
    if (line[0] == ';') continue;
    if (line[0] == '[') {
      // Also refuses a lone "[", which guarantees the two characters that the substr below takes
      // away.
      if (line.back() != ']') LineError(logical.Number, "a key line must end with ']'");
      std::string inner = line.substr(1, line.size() - 2);
      bool remove = !inner.empty() && inner[0] == '-';
      RegKeyName key;
      try {
        key = ParseRegKeyName(remove ? inner.substr(1) : inner);
      } catch (const Exception& error) {
        // Thrown again to add the line number, which ParseRegKeyName does not know.
        LineError(logical.Number, error.Message());
      }
      RegTextChange change;
      change.Action = remove ? RegTextChange::Kind::DeleteKey : RegTextChange::Kind::CreateKey;
      change.Hive = key.Hive;
      change.Path = key.Path;
      changes.push_back(change);
      // After "[-key]" a value line is an error until another key is opened.
      current = remove ? std::nullopt : std::optional<RegKeyName>(key);
      continue;
    }
    if (!current) LineError(logical.Number, "a value outside of a key");
    RegTextChange change;
    change.Hive = current->Hive;
    change.Path = current->Path;
    size_t pos = 0;
    if (line[0] == '@') {
      pos = 1;
    } else if (auto name = ReadQuoted(line, pos)) {
      change.Name = *name;
    } else {
      LineError(logical.Number, "a value line must start with \"name\" or @");
    }
    while (pos < line.size() && line[pos] == ' ') ++pos;
    if (pos >= line.size() || line[pos] != '=') LineError(logical.Number, "'=' expected");
    std::string data = Trim(std::string_view(line).substr(pos + 1));
    // Only an unquoted dash deletes; the string "-" still has its quotes here.
    if (data == "-") {
      change.Action = RegTextChange::Kind::DeleteValue;
    } else {
      change.Action = RegTextChange::Kind::SetValue;
      change.Value = ReadData(data, logical.Number);
    }
    changes.push_back(change);
  }
  // Reached when the text is empty or holds nothing but blank lines.
  if (!headerSeen) throw Exception(std::string("Not a registry file: \"") + kHeader + "\" missing");
  return changes;
}

// Keeps the last key open so that a run of values does not reopen it each time. There is no
// rollback: when a change throws, those before it remain.
void ApplyRegText(const std::vector<RegTextChange>& changes) {
  std::unique_ptr<RegistryKey> current;
  for (const RegTextChange& change : changes) {
    switch (change.Action) {
      case RegTextChange::Kind::CreateKey:
        current = RegistryKey::Open(change.Hive, change.Path, platform::kKeyAllAccess, true);
        break;
      case RegTextChange::Kind::DeleteKey:
        // Closes the held key before deletion; otherwise later values with the same path would go
        // to the handle of a deleted key.
        current.reset();
        platform::RegistryDeleteKey(change.Hive, change.Path);
        break;
      case RegTextChange::Kind::SetValue:
      case RegTextChange::Kind::DeleteValue:
        // Lists from ParseRegText have a CreateKey before their values, but the function does not
        // rely on it and opens the key, creating it if needed, when another one or none is held.
        if (!current || current->Hive() != change.Hive ||
            !platform::SameFileName(current->Path(), change.Path)) {
          current = RegistryKey::Open(change.Hive, change.Path, platform::kKeyAllAccess, true);
        }
        if (change.Action == RegTextChange::Kind::SetValue) {
          current->WriteValue(change.Name, change.Value);
        } else {
          current->DeleteValue(change.Name);
        }
        break;
    }
  }
}

std::string EncodeRegFile(const std::string& text) {
  std::string data = platform::RegStringData(text);
  // RegStringData ends its result with a two-byte terminator, so there are always two bytes to
  // remove.
  data.resize(data.size() - 2);  // no terminating zero in a file
  return "\xFF\xFE" + data;
}

// The mark is removed in both marked cases, because ParseRegText compares the first line with the
// header exactly.
std::string DecodeRegFile(const std::string& bytes) {
  if (bytes.rfind("\xFF\xFE", 0) == 0) return platform::RegDataString(bytes.substr(2));
  if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) return bytes.substr(3);
  return bytes;
}
