#pragma once

#include <pugixml.hpp>
#include <string>

// Writes a node of a pugixml document and its subtree as XML text, byte for byte as the
// library's own printer does with format_raw in UTF-8 (no indentation, no declaration of
// its own, "<name/>" for an empty element, the library's escapes in text and attribute
// values, a CDATA section split where it holds "]]>", ":anonymous" for a missing name).
// The text is written into one string reserved ahead from the subtree's size, and values
// are copied in runs between the characters that need an escape, so a document carrying
// a large text costs one pass over it. The walk is iterative: any depth is fine.
//
// Stateless; any thread, on a document that no other thread changes meanwhile.

// The text of `node` (empty for the null node). A document node gives its children in
// order, a declaration node among them included.
std::string WriteXml(pugi::xml_node node);

// Appends the text of `node` to `text`.
void AppendXml(std::string& text, pugi::xml_node node);
