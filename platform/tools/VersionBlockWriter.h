#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Builds version blocks: the bytes of a VS_VERSIONINFO structure (a fixed part with the file
// and product versions, a StringFileInfo with one string table, a VarFileInfo with the
// translation table). The build embeds such a block into our executables; tests build odd
// blocks by editing the node tree before serialising it. Plain functions; any thread.

// One node of the block: a 16-bit length, a value length, a type (1 text, 0 binary), a UTF-16
// key, the value and the children, each part aligned to 4 bytes from the block's start.
struct VersionNode {
  std::string key;           // UTF-8; written as UTF-16LE with a terminating zero
  uint16_t type = 0;         // 1: the value is text, 0: binary
  std::string value;         // the value's bytes as written (text already UTF-16LE with its zero)
  uint16_t valueLength = 0;  // as written: UTF-16 units for text, bytes for binary
  std::vector<VersionNode> children;
};

// What a version block says.
struct VersionBlockContent {
  std::array<uint16_t, 4> fileVersion{};     // major, minor, release, build
  std::array<uint16_t, 4> productVersion{};  // the same parts
  uint16_t language = 0x0419;
  uint16_t codePage = 1251;
  // Key and UTF-8 value of each string, in order ("ProductName", "FileDescription" ...).
  std::vector<std::pair<std::string, std::string>> strings;
};

// A text node ("ProductName" = "...").
VersionNode MakeStringNode(std::string_view key, std::string_view value);

// The whole VS_VERSION_INFO tree of `content`.
VersionNode MakeVersionInfoTree(const VersionBlockContent& content);

// The bytes of a node and its children. Lengths over 65535 bytes are clipped, as the 16-bit
// length field cannot hold them; callers keep blocks small.
std::string SerializeVersionNode(const VersionNode& node);

// MakeVersionInfoTree and SerializeVersionNode in one.
std::string BuildVersionBlock(const VersionBlockContent& content);

// Reads "a.b.c.d" (missing parts are 0). False when a part is not a number of 0..65535 or
// there are more than four parts.
bool ParseVersionQuad(std::string_view text, std::array<uint16_t, 4>& version);
