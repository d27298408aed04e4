#pragma once

#include <functional>
#include <string>

#include "platform/Errors.h"

namespace test_support {

// What ErrorOf answers when the action throws nothing.
inline const std::string kNoError = "(no error)";

// Runs `action` and returns the message of the exception of type `E` (the
// system's Exception unless told) that it throws, or kNoError when it throws
// none. An exception of another type passes on.
template <typename E = Exception>
std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const E& error) {
    return error.Message();
  }
  return kNoError;
}

}  // namespace test_support
