#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/Variant.h"
#include "common/XmlNode.h"

// Stateless helpers through which the program parses, walks and builds XML
// documents and pulls single values out of XML text. Any thread may call them,
// each on documents of its own. Failures raise a plain Exception (the integer
// conversion of ExtractInt, ParseDecimalAttribute, raises EConvertError); the
// null XmlNode stands for "no node".
//
// Name matching differs by group and callers rely on it: the element helpers
// match element names exactly, the node helpers ignore the case of the ASCII
// letters A-Z.

// ---- Element helpers (names matched exactly) ----

// Every parse below refuses a text holding NUL, raw or as a character reference ("&#0;",
// "&#x0;"): XML allows no such character, and the tree could only hold its values cut at it.
//
// Parses `text` and returns its document element. When there is none: with
// `raiseOnError` fails with "Error loading XML", or with "Error loading
// XML:\r\n" + the parser's reason when the text does not parse; without it
// returns the null node.
XmlNode LoadXMLElement(const std::string& text, bool raiseOnError);
// The first child element named exactly `name`; null when `element` is null
// or nothing matches.
XmlNode FindChildElement(const XmlNode& element, const std::string& name);
// The first child node that is an element.
XmlNode FirstChildElement(const XmlNode& element);
// The next following sibling element with exactly the same name as `element`.
XmlNode NextSameNameSibling(const XmlNode& element);
// The values of the node's CDATA children, concatenated; text and element
// children contribute nothing.
std::string GetCDataText(const XmlNode& node);
// GetCDataText of the first descendant element (document order, any depth)
// named exactly `tagName`; empty when there is none.
std::string GetTagCDataText(const XmlNode& element, const std::string& tagName);

// Every element named exactly `name` below `root` (the root itself excluded), in document
// order. Walks the tree once, without recursion, so deep documents cost no stack.
std::vector<XmlNode> FindDescendantElements(const XmlNode& root, const std::string& name);
// The first element named exactly `name` below `root` in document order, or null.
XmlNode FindDescendantElement(const XmlNode& root, const std::string& name);
// The values of the element's text and CDATA children in order, as views into its
// document (valid while the document lives and is not changed).
std::vector<std::string_view> TextPieces(const XmlNode& element);

// ---- Node helpers (child names matched ignoring ASCII case) ----

// A new document (XML version "1.0") with a root element named `name`;
// returns the root.
XmlNode NewXMLRoot(const std::string& name);
// Parses `text` and returns the first top-level element. Text that does not
// parse fails with the parser's reason; a document without an element fails
// with "XML format error: root not found!\r\r" + the first 100 characters.
XmlNode LoadXMLRoot(const std::string& text);
// The first child element whose name equals `name` ignoring ASCII case.
bool FindChildNode(const XmlNode& node, const std::string& name, XmlNode& child);
// As FindChildNode; fails with "XML format error: child node with name
// \"<name>\" not found" when there is no such child.
XmlNode GetChildNode(const XmlNode& node, const std::string& name);
// Stores `value` (as text) as the CDATA content of the child `name`, creating
// the child when needed, and returns the CDATA node. A child holding exactly
// one CDATA section has that section's value replaced; a child holding one
// other node keeps it and gains a section; a child holding any other number
// of nodes is emptied first. REQUIRES: `node` is an element.
XmlNode SetChildCData(const XmlNode& node, const std::string& name, const Variant& value);
// Null when there is no child `name`; otherwise GetCDataText of the child
// (empty text when it has no CDATA section).
Variant GetChildCData(const XmlNode& node, const std::string& name);
// The attribute's text; false and null when absent.
bool GetAttr(const XmlNode& node, const std::string& name, Variant& value);
// As GetAttr, as text (empty when absent).
bool GetAttrStr(const XmlNode& node, const std::string& name, std::string& value);
// The attribute's text; fails with "XMLPr: XML node \"<node>\" has no
// attribute \"<name>\"" when absent.
Variant GetAttrRequired(const XmlNode& node, const std::string& name);
// The attribute's text, or `defaultValue` when absent.
Variant GetAttrDef(const XmlNode& node, const std::string& name, const Variant& defaultValue);
// True only when the attribute is present and not empty.
bool GetAttrNotEmpty(const XmlNode& node, const std::string& name, std::string& value);
// Whether the child `name` exists. Its value is the text of its only child
// when that is a text or CDATA node, null when that text is empty or the
// child is empty; other content fails with "Element \"<child>\" does not
// contain a single text node".
bool GetChildValue(const XmlNode& node, const std::string& name, Variant& value);
// As GetChildValue, as text (null gives empty text).
bool GetChildValueStr(const XmlNode& node, const std::string& name, std::string& value);
// The child elements of `node` in document order:
//   for (XmlNode child : ChildElements(node)) ...
TXMLChildNodeEnumeration ChildElements(const XmlNode& node);

// ---- Text helpers (plain string search, case-sensitive) ----

// The decoded value of the first element in `text` written as "<name>"
// directly followed by "<![CDATA[": CDATA sections and entity or character
// references up to the closing "</name>" are joined into `value`. False when
// there is no such element; "Invalid XML format" when the value is not
// well-formed or not closed by "</name>".
bool ExtractTagValue(const std::string& text, const std::string& tagName, std::string& value);
// The text between the first `openMarker` and the first `closeMarker` after
// it; false and empty when either is missing.
bool ExtractBetween(const std::string& text, const std::string& openMarker,
                    const std::string& closeMarker, std::string& value);
// As ExtractBetween; fails with "XMLPr.ExtractVal:\rXML format error!" when a
// marker is missing.
std::string ExtractVal(const std::string& text, const std::string& openMarker,
                       const std::string& closeMarker);
// ExtractVal as a 32-bit integer; text that is not one raises EConvertError
// "'<text>' is not a valid integer value".
int32_t ExtractInt(const std::string& text, const std::string& openMarker,
                   const std::string& closeMarker);
// `text` as it may stand between the double quotes of an attribute value: "&", "<", ">" and
// '"' as their entities, and characters below 0x20 as character references (so that tab and
// line ends survive the parser's attribute normalisation). The one escaper for request texts
// written by hand.
std::string EscapeXmlAttribute(std::string_view text);
// True when `text` is well-formed UTF-8 and every character is one XML allows in a document
// (tab, LF, CR, and from U+0020 up, less surrogates, U+FFFE and U+FFFF).
bool IsXmlText(std::string_view text);
// The attributes of the start tag of the first element of an XML text, in order, as raw
// values (no entity is expanded) viewing into `text`; without parsing the rest. A byte-order
// mark, the declaration, comments and a document type before the element are skipped. Stops
// quietly at anything it cannot read, with the attributes read up to there.
std::vector<std::pair<std::string_view, std::string_view>> RootStartTagAttributes(
    std::string_view text);

// Replaces "&#13;" and "&#10;": the first is dropped, the second becomes CR LF
// (`crlf`) or LF. Other references stay as they are. Returns `text` itself,
// without copying, when neither occurs.
std::string DecodeLineBreakRefs(std::string text, bool crlf);
