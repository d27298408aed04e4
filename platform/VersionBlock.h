#pragma once

#include <string>

// Where an executable keeps its version block (the bytes of a VS_VERSIONINFO structure).
// Our ELF executables carry it in a section of this name (the build adds it); Windows PE
// files carry it as their version resource. Stateless; any thread.
namespace platform {

inline constexpr char kVersionBlockSection[] = ".ksversion";

// The largest block that is read; a VS_VERSIONINFO cannot exceed 65535 bytes, and anything far
// larger is not a version block.
inline constexpr size_t kMaxVersionBlockSize = 1 << 20;

// The version block of the file at `path` (native path): the ELF section kVersionBlockSection
// of an ELF file (32- or 64-bit, little-endian), or the first RT_VERSION resource of a PE
// file. Empty when the file cannot be read, is neither, or carries no block. Never throws.
std::string ReadVersionBlock(const std::string& path);

}  // namespace platform
