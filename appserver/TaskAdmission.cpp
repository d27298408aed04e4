/*
 * Bounds the cost of a task document from its raw text before a tree is built, and checks the
 * tree's nesting afterwards. LoadBoundedTask is the full path: CheckTaskText counts characters,
 * LoadXMLRoot parses, then Depth walks the result. PeekTaskRoot stands apart: it scans the
 * prologue and the root's start tag, builds no tree, and on malformed text returns what it had
 * found so far instead of throwing.
 */
#include "appserver/TaskAdmission.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "appserver/ErrorDocument.h"
#include "common/XmlHelpers.h"

namespace {

using namespace task_admission;

constexpr size_t kElementBytes = 64;
constexpr size_t kAttributeBytes = 40;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsNameEnd(char c) { return IsSpace(c) || c == '/' || c == '>' || c == '='; }

// The deepest nesting of elements below `root`, counted without recursion; stops counting
// past `limit`.
size_t Depth(const XmlNode& root, size_t limit) {
  struct Level {
    XmlNode node;
    size_t depth;
  };
  // The root counts as level 1, so a document with a lone root has depth 1.
  std::vector<Level> pending{{root, 1}};
  size_t deepest = 0;
  while (!pending.empty()) {
    Level level = std::move(pending.back());
    pending.pop_back();
    deepest = std::max(deepest, level.depth);
    // A child is one level below its parent, so the result here is exactly limit + 1, enough for
    // the caller's comparison.
    if (deepest > limit) return deepest;
    for (XmlNode child : ChildElements(level.node)) pending.push_back({child, level.depth + 1});
  }
  return deepest;
}

}  // namespace

TaskRoot PeekTaskRoot(std::string_view text) {
  size_t i = 0;
  // The declaration, comments and white space before the root.
  while (i < text.size()) {
    if (IsSpace(text[i])) {
      ++i;
    } else if (text.substr(i, 2) == "<?") {
      const size_t end = text.find("?>", i);
      if (end == std::string_view::npos) return {};
      i = end + 2;
    } else if (text.substr(i, 4) == "<!--") {
      const size_t end = text.find("-->", i);
      if (end == std::string_view::npos) return {};
      i = end + 3;
    } else {
      break;
    }
  }
  if (i >= text.size() || text[i] != '<') return {};
  size_t nameEnd = ++i;
  while (nameEnd < text.size() && !IsNameEnd(text[nameEnd])) ++nameEnd;
  TaskRoot root{std::string(text.substr(i, nameEnd - i)), ""};
  // The attributes of the start tag, up to its end.
  i = nameEnd;
  while (i < text.size() && text[i] != '>' && text[i] != '/') {
    while (i < text.size() && IsSpace(text[i])) ++i;
    size_t attributeEnd = i;
    while (attributeEnd < text.size() && !IsNameEnd(text[attributeEnd])) ++attributeEnd;
    const std::string_view attribute = text.substr(i, attributeEnd - i);
    i = attributeEnd;
    while (i < text.size() && IsSpace(text[i])) ++i;
    // White space before the end of the tag leads here with an empty attribute name, as does an
    // attribute without a value; the scan stops and keeps the action found so far.
    if (i >= text.size() || text[i] != '=') break;
    ++i;
    while (i < text.size() && IsSpace(text[i])) ++i;
    if (i >= text.size() || (text[i] != '"' && text[i] != '\'')) break;
    // Jumping to the matching quote keeps a slash or an angle bracket inside a value from ending
    // the tag.
    const size_t close = text.find(text[i], i + 1);
    if (close == std::string_view::npos) break;
    if (attribute == "action") root.action = std::string(text.substr(i + 1, close - i - 1));
    i = close + 1;
  }
  return root;
}

size_t EstimatedTreeBytes(std::string_view text) {
  const size_t opens = static_cast<size_t>(std::count(text.begin(), text.end(), '<'));
  const size_t equals = static_cast<size_t>(std::count(text.begin(), text.end(), '='));
  // Each "<" opens an element (or closes one) and may end a text run before it.
  return (2 * opens + 1) * kElementBytes + equals * kAttributeBytes;
}

void CheckTaskText(std::string_view text) {
  const size_t elements = static_cast<size_t>(std::count(text.begin(), text.end(), '<'));
  if (elements > kMaxElements) {
    Refuse(refusal::kBadRequest,
           fmt::format("Документ задачи содержит больше {} элементов.", kMaxElements));
  }
  // Short elements hit this limit first. A run of four-byte empty elements costs 128 bytes each
  // against an allowance of 32 each, so the fixed 65536 bytes cover 682 of them and the 683rd is
  // refused.
  if (EstimatedTreeBytes(text) > kSmallDocumentBytes + kNodeBytesPerTextByte * text.size()) {
    Refuse(refusal::kBadRequest,
           fmt::format("Документ задачи из {} байт содержит слишком много элементов и "
                       "атрибутов для своего размера.",
                       text.size()));
  }
}

XmlNode LoadBoundedTask(const std::string& text) {
  CheckTaskText(text);
  XmlNode task = LoadXMLRoot(text);
  // Depth 256 passes and 257 is refused.
  if (Depth(task, kMaxDepth) > kMaxDepth) {
    Refuse(refusal::kBadRequest,
           fmt::format("Документ задачи вложен глубже {} уровней.", kMaxDepth));
  }
  return task;
}
