#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Unicode text, in the place where the system reached the OS for it: the
// conversions between UTF-8 (the system's 8-bit text) and UTF-16 (registry
// data, version blocks, files and replies with a byte-order mark), and the
// two case rules the system compares and spells names with. Texts are UTF-8.
// Stateless; callable from any thread.
//
// Where each rule is used:
// - CaseFold: names compared without regard to case: file names and
//   inventory keys, masks, registry keys and values, resource names.
// - UpperCase: names the system spells in capitals and later compares or
//   matches as names: task documents' root elements, the client's file name
//   in the built-in resource description. One letter maps to one letter, as
//   the Windows per-character mapping does, so "ß" stays "ß" and the name
//   still matches its own file.
// - UpperCaseAscii (common/TextUtils.h) for keywords of settings, switches
//   and protocols ("HTTP", "TRUE", "WINHTTP"): only a..z change.
namespace platform {

enum class ByteOrder { LittleEndian, BigEndian };

// Appends the UTF-8 bytes of a code point (at most U+10FFFF).
void AppendUtf8(std::string& out, uint32_t codePoint);

// UTF-16 code units held in bytes, as UTF-8. An unpaired surrogate and an
// odd last byte become U+FFFD. With `stopAtZero` the text ends before the
// first zero unit (a zero-terminated string).
std::string Utf16ToUtf8(std::string_view bytes, ByteOrder order, bool stopAtZero = false);

// UTF-8 as UTF-16 code units held in bytes, without a terminator. A byte
// that is not part of valid UTF-8 becomes U+FFFD.
std::string Utf8ToUtf16(std::string_view text, ByteOrder order);

// The simple (one-to-one) Unicode case folding of every character, as file
// systems that ignore case use. A byte that is not part of valid UTF-8 stays
// as it is, so such names compare equal only to themselves. ASCII text takes
// a fast path with the same result.
std::string CaseFold(std::string_view text);

// CaseFold as code points, for matching character by character. A byte that
// is not part of valid UTF-8 becomes U+DC00 + the byte, a lone surrogate
// that no valid text decodes to, so it matches only itself.
std::u32string CaseFoldCodePoints(std::string_view text);

// Every character mapped to its simple (one-to-one) upper case; a byte that
// is not part of valid UTF-8 stays as it is.
std::string UpperCase(std::string_view text);

}  // namespace platform
