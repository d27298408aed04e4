#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class Variant;

// Small text and value helpers shared by every layer. Texts are UTF-8; "white space" means
// the bytes 0x00..0x20 (control characters and space), so letters of other scripts are never
// touched. Stateless; callable from any thread.

// Without the bytes 0x00..0x20 at both ends (Trim), the start (TrimLeft) or the end (TrimRight).
std::string Trim(std::string_view text);
std::string TrimLeft(std::string_view text);
std::string TrimRight(std::string_view text);

// Case mapping and comparison of the ASCII letters only; every other byte stays as it is.
std::string UpperCaseAscii(std::string_view text);
std::string LowerCaseAscii(std::string_view text);
bool SameTextAscii(std::string_view a, std::string_view b);

// Decimal text of a number.
std::string IntToStr(int64_t value);

// Reads an integer: optional leading white space, an optional sign, then decimal digits or
// hexadecimal digits after "$" or "0x". Anything else, or a value out of range, throws
// EConvertError "'<text>' is not a valid integer value".
int32_t StrToInt(std::string_view text);
int64_t StrToInt64(std::string_view text);
// The same, giving `defaultValue` instead of throwing.
int32_t StrToIntDef(std::string_view text, int32_t defaultValue);

// Reads the integer a server writes into a reply's attribute (job_id="42", ok="1"): an
// optional sign and decimal digits, nothing before or after them, no "$" or "0x". Anything
// else, or a value out of range, throws EConvertError "'<text>' is not a valid integer value".
int32_t ParseDecimalAttribute(std::string_view text);

// Every LF that is not preceded by CR becomes CR LF; text without LF comes back unchanged.
std::string NormalizeLineBreaks(std::string_view text);

// `head` is the text before the first `separator`, `tail` the text after it (without the
// separator: head is the whole text and tail is empty). Both are trimmed.
void SplitAt(std::string_view text, char separator, std::string& head, std::string& tail);

// Appends `addition` to `text` in place.
void AppendStr(std::string& text, std::string_view addition);

// Nothing when `addition` is empty; `text` := addition when `text` is empty; otherwise
// appends the separator and the addition.
void AppendWithSeparator(std::string& text, std::string_view addition, std::string_view separator);

// `defaultValue` when the value is null, otherwise the value as an integer (the variant's own
// conversion, which throws EConvertError for a value that is no number; empty gives 0).
int32_t VarToIntDef(const Variant& value, int32_t defaultValue = 0);

// True when the environment variable "developer" is exactly "1".
bool IsDeveloperMode();
