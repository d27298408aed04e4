#pragma once

#include <string>
#include <string_view>

// Base64 (RFC 4648, standard alphabet, "=" padding, no line breaks): the form in which file
// chunks and certificates travel. Encoding is OpenSSL's EVP_EncodeBlock; decoding is the
// chunk decoder's (common/protocol/Base64Chunk.h), which bench/base64 measured faster than
// EVP_DecodeBlock. Stateless; any thread.

std::string EncodeBase64(std::string_view bytes);

// White space between the characters is skipped. Anything else that is not base64 text
// (a wrong character, a bad length, padding in the middle) throws EConvertError.
std::string DecodeBase64(std::string_view text);
