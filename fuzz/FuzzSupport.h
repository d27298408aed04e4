#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

// What every harness shares: the input as text, and the rule that a parser may
// refuse its input with an exception of its own but must never crash, hang,
// leak or read out of bounds (the sanitizers and libFuzzer watch for those).

inline std::string InputText(const uint8_t* data, size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// Runs `parse`; an exception is a refusal, which is a fine outcome.
template <typename Parse>
void Refusable(Parse parse) {
  try {
    parse();
  } catch (const std::exception&) {
  }
}
