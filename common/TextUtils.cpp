/*
 * Converts between text and integers, and trims, compares, splits and joins text by ASCII rules
 * alone, so bytes of other scripts pass through unchanged. StrToInt, StrToInt64 and StrToIntDef
 * share ParseInteger, which reports failure as an empty optional and leaves it to them to throw or
 * to use a default. ParseDecimalAttribute goes through std::from_chars instead, because its
 * grammar is narrower. The readers that throw do so through ThrowNotInteger, so the message quotes
 * the caller's whole text, blanks and sign included.
 */
#include "common/TextUtils.h"

#include <fmt/format.h>

#include <charconv>
#include <limits>
#include <optional>

#include "common/Variant.h"
#include "platform/Errors.h"
#include "platform/KnownFolders.h"

namespace {

// Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed and would
// count as blank.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 0x20; }

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Letters get 10 to 15 whatever the base, and the last line rejects those that don't fit: 'a' is
// 10 in base 16 but -1 in base 10.
int DigitValue(char c, int base) {
  int value = -1;
  if (c >= '0' && c <= '9') value = c - '0';
  if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
  if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
  return value < base ? value : -1;
}

// The integer in `text` when it fits between `low` and `high`.
std::optional<int64_t> ParseInteger(std::string_view text, int64_t low, int64_t high) {
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int base = 10;
  // The sign comes before the prefix, so "-$10" is -16. A lone "0" has no second character to test
  // and stays decimal.
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  // Catches "", "-", "$" and "0x", which have no digit after the sign or prefix.
  if (i == text.size()) return std::nullopt;
  // Accumulated as a magnitude that may reach |INT64_MIN|.
  uint64_t magnitude = 0;
  // Adding 1 before negating keeps INT64_MIN from overflowing. A low of -2147483648 gives
  // 2147483647 + 1 = 2147483648.
  const uint64_t maxMagnitude =
      negative ? static_cast<uint64_t>(-(low + 1)) + 1 : static_cast<uint64_t>(high);
  for (; i < text.size(); ++i) {
    int digit = DigitValue(text[i], base);
    if (digit < 0) return std::nullopt;
    // Tests for overflow before multiplying. With a maximum of 2147483647 and 214748364 read so
    // far, a 7 passes, since 2147483640 / 10 is 214748364, but an 8 gives 214748363 and fails.
    if (magnitude > (maxMagnitude - static_cast<uint64_t>(digit)) / static_cast<uint64_t>(base)) {
      return std::nullopt;
    }
    magnitude = magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
  }
  if (!negative) return static_cast<int64_t>(magnitude);
  if (magnitude == 0) return 0;
  // The magnitude 2^63 doesn't fit in int64_t, so one less is negated and the one is subtracted
  // afterwards.
  return -static_cast<int64_t>(magnitude - 1) - 1;
}

[[noreturn]] void ThrowNotInteger(std::string_view text) {
  throw EConvertError(fmt::format("'{}' is not a valid integer value", text));
}

}  // namespace

std::string Trim(std::string_view text) { return TrimRight(TrimLeft(text)); }

std::string TrimLeft(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size() && IsBlank(text[begin])) ++begin;
  return std::string(text.substr(begin));
}

std::string TrimRight(std::string_view text) {
  size_t end = text.size();
  while (end > 0 && IsBlank(text[end - 1])) --end;
  return std::string(text.substr(0, end));
}

std::string UpperCaseAscii(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = UpperAscii(c);
  return result;
}

std::string LowerCaseAscii(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = LowerAscii(c);
  return result;
}

bool SameTextAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  }
  return true;
}

std::string IntToStr(int64_t value) { return fmt::format("{}", value); }

int32_t StrToInt(std::string_view text) {
  auto value =
      ParseInteger(text, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
  if (!value) ThrowNotInteger(text);
  return static_cast<int32_t>(*value);
}

int64_t StrToInt64(std::string_view text) {
  auto value =
      ParseInteger(text, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
  if (!value) ThrowNotInteger(text);
  return *value;
}

int32_t StrToIntDef(std::string_view text, int32_t defaultValue) {
  auto value =
      ParseInteger(text, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
  return value ? static_cast<int32_t>(*value) : defaultValue;
}

int32_t ParseDecimalAttribute(std::string_view text) {
  std::string_view digits = text;
  // from_chars takes a leading "-" but no "+", so the plus is removed here.
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  int32_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // A sign after "+" ("+-5") is no number.
  bool signAfterPlus = digits.size() != text.size() && !digits.empty() && digits[0] == '-';
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
      signAfterPlus) {
    ThrowNotInteger(text);
  }
  return value;
}

std::string NormalizeLineBreaks(std::string_view text) {
  if (text.find('\n') == std::string_view::npos) return std::string(text);
  std::string result;
  result.reserve(text.size() + text.size() / 16);
  for (size_t i = 0; i < text.size(); ++i) {
    // Looks back in the input, not in the result: "a\r\nb\n" becomes "a\r\nb\r\n", and "\n\n" gets
    // a CR before both LFs.
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) result.push_back('\r');
    result.push_back(text[i]);
  }
  return result;
}

void SplitAt(std::string_view text, char separator, std::string& head, std::string& tail) {
  // Only the first separator counts: "a = b=c" split at '=' gives "a" and "b=c".
  size_t at = text.find(separator);
  if (at == std::string_view::npos) {
    head = Trim(text);
    tail.clear();
    return;
  }
  head = Trim(text.substr(0, at));
  tail = Trim(text.substr(at + 1));
}

void AppendStr(std::string& text, std::string_view addition) { text.append(addition); }

void AppendWithSeparator(std::string& text, std::string_view addition, std::string_view separator) {
  if (addition.empty()) return;
  // Keeps a separator from leading the text, so adding "a", "" and "b" in turn with "," gives
  // "a,b".
  if (text.empty()) {
    text.assign(addition);
    return;
  }
  text.append(separator);
  text.append(addition);
}

int32_t VarToIntDef(const Variant& value, int32_t defaultValue) {
  if (value.IsNull()) return defaultValue;
  return value.ToInt32();
}

bool IsDeveloperMode() { return platform::GetEnv("developer") == "1"; }
