#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Decodes the base64 text of one file chunk as it arrives from the server:
// the text may come in several pieces (the text and CDATA nodes of one
// element), and the decoded bytes go to a sink in blocks of bounded size, or
// into one buffer of the chunk's bytes, so memory stays bounded by the chunk
// whatever the size of the file being assembled.
//
// Text rules: the standard alphabet (A-Z a-z 0-9 + /); white space (space,
// tab, CR, LF) anywhere is skipped; the text ends with zero, one or two "="
// after the last group, and nothing but white space may follow them. A final
// group of two or three characters without padding is accepted; a final group
// of one character is not.
//
// Stateless functions; any thread.
namespace base64chunk {

// Receives decoded bytes; each call holds at most kBlockSize bytes.
using ByteSink = std::function<void(const char* data, size_t size)>;

inline constexpr size_t kBlockSize = 64 * 1024;

// The number of bytes the pieces decode to. Throws EConvertError "Invalid
// base64 text" when the pieces, read as one text, break the rules above.
int64_t DecodedLength(const std::vector<std::string_view>& pieces);

// Decodes the pieces, read as one text, into `sink`. Throws EConvertError as
// DecodedLength does, before the sink has seen the bytes of the group at
// fault; call DecodedLength first when nothing may be written for bad text.
void Decode(const std::vector<std::string_view>& pieces, const ByteSink& sink);

// Decodes the pieces, read as one text, into `out` (its old content goes) and
// returns the number of bytes. Throws EConvertError as DecodedLength does;
// `out` then holds no usable bytes. For a text already held in memory, whose
// bytes take three quarters of its room: one pass where DecodedLength and
// Decode take two.
int64_t DecodeInto(const std::vector<std::string_view>& pieces, std::string& out);

}  // namespace base64chunk
