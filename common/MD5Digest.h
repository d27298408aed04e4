#pragma once

#include <string>
#include <string_view>

// The MD5 digest (RFC 1321) of `bytes` as 32 hexadecimal digits, lower case
// or upper case. Stateless; any thread.
std::string MD5Hex(std::string_view bytes, bool upperCase);
