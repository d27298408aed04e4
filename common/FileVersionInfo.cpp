/*
 * Reads values out of a version block, a tree of nodes that each hold a key, a value and children.
 * Init fetches the block of a file and InitFromBlock stores it in FInfo, which the queries then
 * parse anew on each call. FindNode follows a path from the root, using FindChild at each level,
 * and ReadNode turns the bytes at one offset into bounds inside the block. GetFixedInfo and
 * GetStringValue build on that lookup and give an empty result when a step fails.
 */
#include "common/FileVersionInfo.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "common/TextUtils.h"
#include "platform/KnownFolders.h"
#include "platform/Unicode.h"
#include "platform/VersionBlock.h"

namespace {

constexpr uint32_t kFixedInfoSignature = 0xFEEF04BD;
constexpr size_t kFixedInfoSize = 13 * 4;
constexpr size_t kNodeHeaderSize = 6;  // length, value length, type

// Bytes are stored low byte first. The casts to unsigned char keep a byte of 0x80 or above from
// spreading its sign into the high half. The caller must make sure that both bytes exist.
uint16_t Read16(const std::string& bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(bytes[at]) |
                               static_cast<unsigned char>(bytes[at + 1]) << 8);
}

uint32_t Read32(const std::string& bytes, size_t at) {
  return static_cast<uint32_t>(Read16(bytes, at)) | static_cast<uint32_t>(Read16(bytes, at + 2))
                                                        << 16;
}

// Rounds up to a multiple of four: 10 becomes 12, and 12 stays. Offsets count from the start of
// the block.
size_t Align4(size_t offset) { return (offset + 3) & ~static_cast<size_t>(3); }

// UTF-16LE text in bytes[begin, end) up to its first zero unit, as UTF-8.
std::string Utf16LeToUtf8(const std::string& bytes, size_t begin, size_t end) {
  if (begin >= end || begin >= bytes.size()) return "";
  return platform::Utf16ToUtf8(std::string_view(bytes).substr(begin, end - begin),
                               platform::ByteOrder::LittleEndian, true);
}

// One node of a version block, located inside the block's bytes.
struct Node {
  size_t end = 0;  // one past the node's last byte
  std::string key;
  size_t valueBegin = 0;
  size_t valueEnd = 0;
  size_t childrenBegin = 0;
};

// Reads the node at `at`, which must lie inside [at, limit). False for a damaged node.
bool ReadNode(const std::string& block, size_t at, size_t limit, Node& node) {
  // The header must fit before its fields are read; this also keeps `limit - at` below from
  // wrapping around.
  if (at + kNodeHeaderSize > limit) return false;
  size_t length = Read16(block, at);
  // A length of at least the header size makes FindChild move forward at each step, so damaged
  // data cannot make it loop forever.
  if (length < kNodeHeaderSize || length > limit - at) return false;
  node.end = at + length;
  size_t valueLength = Read16(block, at + 2);
  uint16_t type = Read16(block, at + 4);

  // The key is UTF-16 text that ends with a zero unit. The search stays inside the node, so a
  // missing terminator is noticed without reading the next node.
  size_t keyEnd = at + kNodeHeaderSize;
  while (keyEnd + 1 < node.end && Read16(block, keyEnd) != 0) keyEnd += 2;
  if (keyEnd + 1 >= node.end) return false;  // no terminating zero
  node.key = Utf16LeToUtf8(block, at + kNodeHeaderSize, keyEnd);

  // A text value's length counts UTF-16 units, a binary value's counts bytes.
  size_t valueBytes = type == 1 ? valueLength * 2 : valueLength;
  // The value starts at the next multiple of four: with a one-character key in a node at 0, the
  // terminator is at 8 and the value at 12. Clamping to the node's end shortens a value whose
  // stated length is too large.
  node.valueBegin = std::min(Align4(keyEnd + 2), node.end);
  node.valueEnd = std::min(node.valueBegin + valueBytes, node.end);
  node.childrenBegin = std::min(Align4(node.valueEnd), node.end);
  return true;
}

// The child of `parent` whose key is `key`.
bool FindChild(const std::string& block, const Node& parent, std::string_view key, Node& child) {
  size_t at = parent.childrenBegin;
  while (at + kNodeHeaderSize <= parent.end) {
    // A damaged child ends the search, because without its length the next sibling cannot be
    // located.
    if (!ReadNode(block, at, parent.end, child)) return false;
    if (SameTextAscii(child.key, key)) return true;
    at = Align4(child.end);
  }
  return false;
}

// The node at a backslash-separated path of keys below the root.
bool FindNode(const std::string& block, std::string_view path, Node& node) {
  if (!ReadNode(block, 0, block.size(), node)) return false;
  while (!path.empty()) {
    size_t separator = path.find('\\');
    std::string_view key = path.substr(0, separator);
    path = separator == std::string_view::npos ? std::string_view() : path.substr(separator + 1);
    // Skipping empty keys makes the leading backslash harmless and lets "\" alone stay at the
    // root, whose own key is not checked.
    if (key.empty()) continue;
    // FindChild reads the parent while it overwrites the child, so the two must be separate
    // objects.
    Node child;
    if (!FindChild(block, node, key, child)) return false;
    node = std::move(child);
  }
  return true;
}

}  // namespace

TFileVersionInfo::TFileVersionInfo(const std::string& fileName) { Init(fileName); }

void TFileVersionInfo::Init(const std::string& fileName) {
  InitFromBlock(
      platform::ReadVersionBlock(fileName.empty() ? platform::ExecutablePath() : fileName));
}

void TFileVersionInfo::InitFromBlock(std::string block) {
  FInfo = std::move(block);
  FSize = static_cast<int>(FInfo.size());
}

bool TFileVersionInfo::QueryValue(std::string_view path, std::string& value) const {
  Node node;
  if (FInfo.empty() || !FindNode(FInfo, path, node)) return false;
  value = FInfo.substr(node.valueBegin, node.valueEnd - node.valueBegin);
  return true;
}

bool TFileVersionInfo::GetFixedInfo(TVSFixedFileInfo& info) const {
  std::string value;
  // The fixed part is the value of the root node. The size test covers all the reads below.
  if (!QueryValue("\\", value) || value.size() < kFixedInfoSize) return false;
  if (Read32(value, 0) != kFixedInfoSignature) return false;
  // The order must follow the stored layout, since the i-th entry is read from byte i * 4.
  uint32_t* fields[] = {&info.dwSignature,     &info.dwStrucVersion,     &info.dwFileVersionMS,
                        &info.dwFileVersionLS, &info.dwProductVersionMS, &info.dwProductVersionLS,
                        &info.dwFileFlagsMask, &info.dwFileFlags,        &info.dwFileOS,
                        &info.dwFileType,      &info.dwFileSubtype,      &info.dwFileDateMS,
                        &info.dwFileDateLS};
  for (size_t i = 0; i < std::size(fields); ++i) *fields[i] = Read32(value, i * 4);
  return true;
}

std::string TFileVersionInfo::GetVerStr(bool minor) const {
  TVSFixedFileInfo info;
  if (!GetFixedInfo(info)) return "";
  std::string text = ToStr(info.dwFileVersionMS);
  if (minor) text += "." + ToStr(info.dwFileVersionLS);
  return text;
}

std::string TFileVersionInfo::ToStr(uint32_t value) {
  return fmt::format("{}.{}", value >> 16, value & 0xFFFF);
}

std::string TFileVersionInfo::GetFileVerStr(const std::string& fileName, bool minor) {
  return TFileVersionInfo(fileName).GetVerStr(minor);
}

std::string TFileVersionInfo::GetExeVerStr(bool minor) { return GetFileVerStr("", minor); }

std::string TFileVersionInfo::GetStringValue(std::string_view key) const {
  std::string translation;
  if (!QueryValue("\\VarFileInfo\\Translation", translation) || translation.size() < 4) {
    return "";
  }
  // The first translation entry names the string table, as two numbers of four hex digits: the
  // bytes 19 04 E3 04 give "041904e3".
  std::string path = fmt::format("\\StringFileInfo\\{:04x}{:04x}\\{}", Read16(translation, 0),
                                 Read16(translation, 2), key);
  Node node;
  if (!FindNode(FInfo, path, node)) return "";
  // The conversion stops at the first zero unit, so a terminator counted in the value's length
  // does not reach the result.
  return Trim(Utf16LeToUtf8(FInfo, node.valueBegin, node.valueEnd));
}
