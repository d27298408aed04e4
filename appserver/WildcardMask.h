#pragma once

#include <string>
#include <string_view>
#include <vector>

// File masks as the client writes them in resource descriptions. Stateless; any thread.

// True when `name` matches one mask part, without regard to letter case: "*" matches any
// run of characters, "?" any one character, "[...]" one character of a set or range
// ("[a-c]"), "[!...]" one character outside it; "*.*" matches every name, with or without
// a dot. Characters are Unicode code points of the UTF-8 texts.
bool MaskPartMatches(std::string_view name, std::string_view pattern);

// The mask in its normal form, then split at every backslash (empty parts stay): "/"
// becomes a backslash, doubled backslashes after the first character become one, trailing
// backslashes go (a lone one stays).
std::vector<std::string> SplitMask(const std::string& mask);
