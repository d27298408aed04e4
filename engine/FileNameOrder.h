#pragma once

#include <string>
#include <string_view>

// The order of file names in inventories and change lists: case-insensitive in
// the user's locale (ICU collation of the default locale at secondary strength,
// so Cyrillic and other scripts sort as the user expects), ties broken by the
// case-folded bytes. Two names are equal in this order exactly when they differ
// at most in letter case (platform::SameFileName). Stateless apart from one
// shared collator; callable from any thread.

// A byte string whose plain byte order (std::string comparison) is the order of
// the names. Computing it once per name makes sorting and binary search cheap.
std::string FileNameSortKey(std::string_view name);

// Negative, zero or positive as `a` sorts before, together with or after `b`.
int CompareFileNames(std::string_view a, std::string_view b);
