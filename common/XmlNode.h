#pragma once

#include <concepts>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <utility>
#include <vector>

#include "common/Variant.h"

class TXMLChildNodeEnumeration;

// The kinds of node a document holds.
enum class XmlNodeKind {
  None,  // the null handle
  Document,
  Element,
  Text,
  CData,
  Comment,
  ProcessingInstruction,
  Declaration,
  DocumentType,
};

// A handle to one node of an XML document. The handle shares ownership of its
// document, so a node returned by a function stays valid after every other
// reference to the document is gone; the document is freed with its last
// handle. A default-constructed handle is the null handle ("no node"): its
// queries answer empty results and its modifying operations throw Exception.
//
// Handles are cheap to copy. Two handles are equal when they name the same
// node (all null handles are equal). A document and its nodes must be used by
// one thread at a time; separate documents may be used on separate threads.
class XmlNode {
 public:
  XmlNode() = default;
  XmlNode(std::shared_ptr<pugi::xml_document> document, pugi::xml_node node);

  // A new, empty document; the handle names its document node.
  static XmlNode NewDocument();

  bool IsNull() const { return !FNode; }
  explicit operator bool() const { return !IsNull(); }
  XmlNodeKind Kind() const;
  bool IsElement() const { return Kind() == XmlNodeKind::Element; }

  // The element's (or processing instruction's) name; empty for other kinds.
  std::string Name() const;
  // The value of a text, CDATA, comment or processing-instruction node;
  // empty for elements and documents.
  std::string Value() const;
  // REQUIRES: a text, CDATA, comment or processing-instruction node.
  void SetValue(const std::string& value);
  // The values of every text and CDATA node below this node, concatenated in
  // document order; for a text or CDATA node its own value.
  std::string Text() const;
  // Replaces every child with one text node holding `text` (no child at all
  // when `text` is empty). REQUIRES: an element.
  void SetText(const std::string& text);

  // Attributes (element nodes only; names are matched exactly).
  bool HasAttribute(const std::string& name) const;
  // The attribute's text, or nothing when it is absent.
  std::optional<std::string> GetAttribute(const std::string& name) const;
  // Sets (or adds) an attribute. Integers are written as decimal digits,
  // other variants as their text. REQUIRES: an element.
  void SetAttribute(const std::string& name, const std::string& value);
  void SetAttribute(const std::string& name, const char* value);
  void SetAttribute(const std::string& name, const Variant& value);
  template <std::integral T>
  requires(!std::same_as<T, bool>) void SetAttribute(const std::string& name, T value) {
    SetAttribute(name, std::to_string(value));
  }
  // Removes the attribute; answers whether it was there.
  bool RemoveAttribute(const std::string& name);
  // Every attribute as (name, value), in document order.
  std::vector<std::pair<std::string, std::string>> Attributes() const;

  // Navigation; each answers the null handle when there is no such node.
  XmlNode Parent() const;
  XmlNode FirstChild() const;
  XmlNode LastChild() const;
  XmlNode NextSibling() const;
  XmlNode PreviousSibling() const;
  // Every child node (of any kind) in document order.
  std::vector<XmlNode> ChildNodes() const;
  // The child elements in document order, for a range-for.
  TXMLChildNodeEnumeration ChildElements() const;
  // The document node of this node's document.
  XmlNode OwnerDocument() const;
  // The first element at the top level of this node's document.
  XmlNode DocumentElement() const;

  // Building. Each returns the new node. REQUIRES: an element, or the
  // document node for an element, comment or copy.
  XmlNode AppendChild(const std::string& elementName);
  XmlNode AppendText(const std::string& text);
  XmlNode AppendCData(const std::string& text);
  XmlNode AppendComment(const std::string& text);
  // Appends a deep copy of `source`, which may belong to another document.
  XmlNode AppendCopy(const XmlNode& source);
  // Removing destroys the removed nodes and their subtrees: handles to them
  // must not be used afterwards (the document itself stays valid).
  // REQUIRES: `child` is a child of this node.
  void RemoveChild(const XmlNode& child);
  void RemoveChildren();

  // The XML text of this node and its subtree, unindented and without an XML
  // declaration; for the document node, the whole document including the
  // declaration node it holds. Empty for the null handle.
  std::string Xml() const;

  bool operator==(const XmlNode& other) const { return FNode == other.FNode; }
  bool operator!=(const XmlNode& other) const { return !(*this == other); }

  // The underlying library node, for callers that need more than the above.
  pugi::xml_node Native() const { return FNode; }
  const std::shared_ptr<pugi::xml_document>& Document() const { return FDocument; }

 private:
  XmlNode Wrap(pugi::xml_node node) const;
  void RequireKind(const char* operation, bool allowed) const;

  std::shared_ptr<pugi::xml_document> FDocument;
  pugi::xml_node FNode;
};

class TXMLChildNodeEnumerator;

// The child elements of one node, walked in document order; text, CDATA and
// other nodes are skipped. Holds a handle to the node, so it keeps the
// document alive. Usable in a range-for:
//   for (XmlNode child : ChildElements(node)) ...
// or in the explicit form GetEnumerator() / MoveNext() / Current().
class TXMLChildNodeEnumeration {
 public:
  explicit TXMLChildNodeEnumeration(XmlNode node) : FNode(std::move(node)) {}

  TXMLChildNodeEnumerator GetEnumerator() const;
  const XmlNode& Node() const { return FNode; }

  class Iterator;
  Iterator begin() const;
  std::default_sentinel_t end() const { return {}; }

 private:
  XmlNode FNode;
};

// One walk over the child elements of an enumeration's node. The child list
// is taken on the first step: children added later are not visited, and the
// current child may be removed during the walk (children not yet visited must
// not be). Owned by the caller; one thread.
class TXMLChildNodeEnumerator {
 public:
  explicit TXMLChildNodeEnumerator(TXMLChildNodeEnumeration enumeration)
      : FEnumeration(std::move(enumeration)) {}

  // Steps to the next child element; false at the end and on every call
  // after it.
  bool MoveNext();
  // The current child element; the null handle before the first step and
  // after the end.
  const XmlNode& Current() const { return FCurrentNode; }

 private:
  TXMLChildNodeEnumeration FEnumeration;
  bool FCanModeNext = true;
  int FIndex = -1;
  std::vector<XmlNode> FChildNodes;
  XmlNode FCurrentNode;
};

// The input iterator behind the range-for form of TXMLChildNodeEnumeration.
class TXMLChildNodeEnumeration::Iterator {
 public:
  using value_type = XmlNode;
  using difference_type = std::ptrdiff_t;

  explicit Iterator(TXMLChildNodeEnumerator enumerator);

  const XmlNode& operator*() const { return FEnumerator->Current(); }
  const XmlNode* operator->() const { return &FEnumerator->Current(); }
  Iterator& operator++();
  void operator++(int) { ++*this; }
  bool operator==(std::default_sentinel_t) const { return FAtEnd; }

 private:
  // Shared so that the iterator stays copyable as input iterators must be.
  std::shared_ptr<TXMLChildNodeEnumerator> FEnumerator;
  bool FAtEnd = false;
};
