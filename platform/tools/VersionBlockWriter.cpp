/*
 * Builds a version block in two stages: MakeVersionInfoTree turns the content into a tree of
 * nodes, and serialising writes that tree depth first into one string. Value lengths are fixed
 * when the tree is made, while total lengths are known only after the children are written and are
 * patched in then. ParseVersionQuad stands apart and turns version text into the four numbers the
 * content needs.
 */
#include "platform/tools/VersionBlockWriter.h"

#include <cstdio>

#include "platform/Unicode.h"

namespace {

constexpr uint32_t kFixedInfoSignature = 0xFEEF04BD;
constexpr uint32_t kFixedInfoStructVersion = 0x00010000;
constexpr uint32_t kFileFlagsMask = 0x3F;
constexpr uint32_t kFileOsNtWindows32 = 0x00040004;
constexpr uint32_t kFileTypeApp = 1;

void Put16(std::string& out, uint16_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>(value >> 8));
}

void Put32(std::string& out, uint32_t value) {
  Put16(out, static_cast<uint16_t>(value & 0xFFFF));
  Put16(out, static_cast<uint16_t>(value >> 16));
}

void PadTo4(std::string& out) {
  while (out.size() % 4 != 0) out.push_back('\0');
}

// The earlier part goes into the high half: 1 and 2 give 0x00010002.
uint32_t Pack(uint16_t high, uint16_t low) { return static_cast<uint32_t>(high) << 16 | low; }

// Appends `node` at the end of `out`, whose size is the node's offset from the block's start.
void Serialize(const VersionNode& node, std::string& out) {
  // Padding comes before the start is noted, so the gap between siblings belongs to the parent's
  // length and not to this node's.
  PadTo4(out);
  size_t start = out.size();
  Put16(out, 0);  // length, patched below
  Put16(out, node.valueLength);
  Put16(out, node.type);
  out += platform::Utf8ToUtf16(node.key, platform::ByteOrder::LittleEndian);
  Put16(out, 0);
  PadTo4(out);
  out += node.value;
  for (const VersionNode& child : node.children) Serialize(child, out);
  // For a text node with key A and value B: 6 bytes of header, 4 of key with its zero, 2 of
  // padding and 4 of value give length 16, with a value length of 2 units.
  size_t length = out.size() - start;
  if (length > 0xFFFF) length = 0xFFFF;
  out[start] = static_cast<char>(length & 0xFF);
  out[start + 1] = static_cast<char>(length >> 8);
}

}  // namespace

VersionNode MakeStringNode(std::string_view key, std::string_view value) {
  VersionNode node;
  node.key = std::string(key);
  node.type = 1;
  node.value = platform::Utf8ToUtf16(value, platform::ByteOrder::LittleEndian);
  // The terminating zero is part of the value, so it has to be added before the units are counted.
  Put16(node.value, 0);
  node.valueLength = static_cast<uint16_t>(node.value.size() / 2);
  return node;
}

VersionNode MakeVersionInfoTree(const VersionBlockContent& content) {
  VersionNode root;
  root.key = "VS_VERSION_INFO";
  root.type = 0;
  const auto& fv = content.fileVersion;
  const auto& pv = content.productVersion;
  Put32(root.value, kFixedInfoSignature);
  Put32(root.value, kFixedInfoStructVersion);
  Put32(root.value, Pack(fv[0], fv[1]));
  Put32(root.value, Pack(fv[2], fv[3]));
  Put32(root.value, Pack(pv[0], pv[1]));
  Put32(root.value, Pack(pv[2], pv[3]));
  Put32(root.value, kFileFlagsMask);
  Put32(root.value, 0);  // flags
  Put32(root.value, kFileOsNtWindows32);
  Put32(root.value, kFileTypeApp);
  Put32(root.value, 0);  // subtype
  Put32(root.value, 0);  // date, most significant
  Put32(root.value, 0);  // date, least significant
  // This value is binary, so its length is in bytes: 13 words of 4 bytes make 52.
  root.valueLength = static_cast<uint16_t>(root.value.size());

  char tableKey[16];
  // The key is the language and code page as eight hex digits: 0x0419 and 1251 give 041904e3.
  // Translation below stores the same pair in binary, so the two must agree.
  std::snprintf(tableKey, sizeof tableKey, "%04x%04x", content.language, content.codePage);
  VersionNode table;
  table.key = tableKey;
  table.type = 1;
  for (const auto& [key, value] : content.strings) {
    table.children.push_back(MakeStringNode(key, value));
  }
  VersionNode stringInfo;
  stringInfo.key = "StringFileInfo";
  stringInfo.type = 1;
  stringInfo.children.push_back(std::move(table));

  VersionNode translation;
  translation.key = "Translation";
  translation.type = 0;
  Put16(translation.value, content.language);
  Put16(translation.value, content.codePage);
  translation.valueLength = static_cast<uint16_t>(translation.value.size());
  VersionNode varInfo;
  varInfo.key = "VarFileInfo";
  varInfo.type = 1;
  varInfo.children.push_back(std::move(translation));

  root.children.push_back(std::move(stringInfo));
  root.children.push_back(std::move(varInfo));
  return root;
}

std::string SerializeVersionNode(const VersionNode& node) {
  std::string out;
  Serialize(node, out);
  return out;
}

std::string BuildVersionBlock(const VersionBlockContent& content) {
  return SerializeVersionNode(MakeVersionInfoTree(content));
}

bool ParseVersionQuad(std::string_view text, std::array<uint16_t, 4>& version) {
  // The result is cleared first so that missing parts read as 0: 1.2 gives 1, 2, 0, 0. On failure
  // the parts parsed so far remain in it.
  version = {};
  size_t part = 0;
  uint32_t value = 0;
  bool digits = false;
  // The loop runs one step past the text so that its end closes the last part just as a dot does.
  // Empty text and empty parts, as in 1..2, fail for want of digits.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '.') {
      if (!digits || part >= 4) return false;
      version[part++] = static_cast<uint16_t>(value);
      value = 0;
      digits = false;
    } else if (text[i] >= '0' && text[i] <= '9') {
      value = value * 10 + static_cast<uint32_t>(text[i] - '0');
      // Checking after each digit keeps the value small enough that the next multiplication cannot
      // overflow.
      if (value > 0xFFFF) return false;
      digits = true;
    } else {
      return false;
    }
  }
  return true;
}
