#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/XmlNode.h"

// The checks a task document passes before and while it is parsed, so that no request
// costs the server more memory than a small multiple of its text, whoever sends it.
//
// PeekTaskRoot reads the root's start tag alone (its name and `action`), which is enough to
// tell a login task from one that needs an open session before anything else is read.
// LoadBoundedTask refuses, before parsing, a text whose elements and attributes would take
// the parsed tree past kNodeBytesPerTextByte times the text's size (a pugixml element takes
// about 64 bytes, an attribute about 40, however short their text), or that holds more than
// kMaxElements elements; after parsing, a tree deeper than kMaxDepth. Refusals throw
// ETaskRefused (refusal::kBadRequest) naming the limit. Stateless; any thread.
namespace task_admission {

// Text bytes of a task that needs no session (login, certificate check).
inline constexpr size_t kMaxLoginTaskBytes = 64 * 1024;
inline constexpr size_t kMaxElements = 1000000;
inline constexpr size_t kMaxDepth = 256;
// The parsed tree may take this many bytes per byte of text, beyond kSmallDocumentBytes.
inline constexpr size_t kNodeBytesPerTextByte = 8;
inline constexpr size_t kSmallDocumentBytes = 64 * 1024;

}  // namespace task_admission

// The root's name and its `action` as the start tag spells them (entities not decoded);
// both empty when the text does not start with an element (after a declaration, comments
// and white space).
struct TaskRoot {
  std::string name;
  std::string action;
};
TaskRoot PeekTaskRoot(std::string_view text);

// An upper bound of the bytes the parsed tree of `text` takes, from its count of "<" and
// "=" (every element, text run and attribute needs one).
size_t EstimatedTreeBytes(std::string_view text);

// The refusals before parsing (elements, their cost against the text's size); throws
// ETaskRefused.
void CheckTaskText(std::string_view text);

// LoadXMLRoot within the limits above: CheckTaskText, the parse, the depth.
XmlNode LoadBoundedTask(const std::string& text);
