#pragma once

#include <string>

// The one place where an errno value becomes the system's EOSError. Private to
// the POSIX sources of the platform layer; code above never sees errno.
namespace platform {

// The OS's own text for an errno value.
std::string OSErrorText(int error);

// Throws EOSError "<context>: <OS text>" carrying the errno value.
[[noreturn]] void ThrowOSError(const std::string& context, int error);

// The same for a failure that involves two paths ("<from> -> <to>: <OS text>").
[[noreturn]] void ThrowOSError(const std::string& from, const std::string& to, int error);

}  // namespace platform
