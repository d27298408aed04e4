#pragma once

#include <nlohmann/json.hpp>
#include <string>

// The canonical JSON form that release metadata is signed over: object keys
// sorted by their bytes (UTF-8, so by code point), no whitespace, strings
// with only '"' and '\' escaped and every other byte written as it is,
// integers in decimal, true, false and null. Numbers with a fraction have no
// canonical form. Any thread.
namespace tuf {

// The canonical text of `value`. Throws ETufError (Format) when it holds a
// number that is not an integer.
std::string CanonicalJson(const nlohmann::json& value);

}  // namespace tuf
