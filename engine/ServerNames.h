#pragma once

#include <string>

// The checks a file name from the update server must pass before it is used
// as a path below the program folder, and its form in messages. Pure
// functions; any thread.

// Whether `name` stays inside the program folder and names a file there: not
// empty, no ".." component, no drive prefix, no leading pair of separators,
// no trailing separator, no control character (NUL included), and text XML
// allows (well-formed UTF-8 of XML characters). "/" counts as "\".
bool IsServerNameInsideFolder(const std::string& name);

// `name` as it can be shown and logged: unchanged when it is clean text,
// otherwise with every byte below 0x20 or from 0x7F up written as \xNN.
std::string PrintableServerName(const std::string& name);
