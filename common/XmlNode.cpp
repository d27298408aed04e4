#include "common/XmlNode.h"

#include <fmt/format.h>

#include "platform/Errors.h"

namespace {

// The library's printer writes into a string as it goes.
class StringWriter : public pugi::xml_writer {
 public:
  explicit StringWriter(std::string& text) : FText(text) {}
  void write(const void* data, size_t size) override {
    FText.append(static_cast<const char*>(data), size);
  }

 private:
  std::string& FText;
};

const char* KindName(XmlNodeKind kind) {
  switch (kind) {
    case XmlNodeKind::None:
      return "none";
    case XmlNodeKind::Document:
      return "document";
    case XmlNodeKind::Element:
      return "element";
    case XmlNodeKind::Text:
      return "text";
    case XmlNodeKind::CData:
      return "CDATA section";
    case XmlNodeKind::Comment:
      return "comment";
    case XmlNodeKind::ProcessingInstruction:
      return "processing instruction";
    case XmlNodeKind::Declaration:
      return "declaration";
    case XmlNodeKind::DocumentType:
      return "document type";
  }
  return "unknown";
}

}  // namespace

XmlNode::XmlNode(std::shared_ptr<pugi::xml_document> document, pugi::xml_node node)
    : FDocument(std::move(document)), FNode(node) {
  if (!FNode) FDocument.reset();  // a null handle keeps nothing alive
}

// The node handle is taken before the pointer is moved, because the order in which constructor
// arguments are evaluated is unspecified. Copying the document into an xml_node copies only the
// handle, not the tree.
XmlNode XmlNode::NewDocument() {
  auto document = std::make_shared<pugi::xml_document>();
  pugi::xml_node root = *document;
  return XmlNode(std::move(document), root);
}

XmlNodeKind XmlNode::Kind() const {
  switch (FNode.type()) {
    case pugi::node_null:
      return XmlNodeKind::None;
    case pugi::node_document:
      return XmlNodeKind::Document;
    case pugi::node_element:
      return XmlNodeKind::Element;
    case pugi::node_pcdata:
      return XmlNodeKind::Text;
    case pugi::node_cdata:
      return XmlNodeKind::CData;
    case pugi::node_comment:
      return XmlNodeKind::Comment;
    case pugi::node_pi:
      return XmlNodeKind::ProcessingInstruction;
    case pugi::node_declaration:
      return XmlNodeKind::Declaration;
    case pugi::node_doctype:
      return XmlNodeKind::DocumentType;
  }
  return XmlNodeKind::None;
}

// A declaration node also has a name in pugixml, but it is reported as empty here.
std::string XmlNode::Name() const {
  XmlNodeKind kind = Kind();
  if (kind != XmlNodeKind::Element && kind != XmlNodeKind::ProcessingInstruction) return "";
  return FNode.name();
}

std::string XmlNode::Value() const {
  switch (Kind()) {
    case XmlNodeKind::Text:
    case XmlNodeKind::CData:
    case XmlNodeKind::Comment:
    case XmlNodeKind::ProcessingInstruction:
      return FNode.value();
    default:
      return "";
  }
}

void XmlNode::SetValue(const std::string& value) {
  XmlNodeKind kind = Kind();
  RequireKind("SetValue", kind == XmlNodeKind::Text || kind == XmlNodeKind::CData ||
                              kind == XmlNodeKind::Comment ||
                              kind == XmlNodeKind::ProcessingInstruction);
  // The value is passed as a C string, so it ends at the first NUL character.
  FNode.set_value(value.c_str());
}

std::string XmlNode::Text() const {
  XmlNodeKind kind = Kind();
  if (kind == XmlNodeKind::Text || kind == XmlNodeKind::CData) return FNode.value();
  if (kind != XmlNodeKind::Element && kind != XmlNodeKind::Document) return "";
  // find_node walks the subtree without recursion, so deep documents are safe.
  std::string text;
  FNode.find_node([&text](pugi::xml_node node) {
    if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) text += node.value();
    // Returning false tells find_node to keep searching, so the whole subtree is visited:
    // <a>x<b>y</b><![CDATA[z]]></a> gives "xyz".
    return false;
  });
  return text;
}

// Removing the children destroys their nodes, so handles to the old children must not be used
// afterwards. Attributes stay as they are.
void XmlNode::SetText(const std::string& text) {
  RequireKind("SetText", IsElement());
  FNode.remove_children();
  if (!text.empty()) FNode.append_child(pugi::node_pcdata).set_value(text.c_str());
}

bool XmlNode::HasAttribute(const std::string& name) const {
  return IsElement() && FNode.attribute(name.c_str());
}

// Keeps an absent attribute apart from an empty one: a="" gives an empty string, a missing
// attribute gives nullopt.
std::optional<std::string> XmlNode::GetAttribute(const std::string& name) const {
  if (!IsElement()) return std::nullopt;
  pugi::xml_attribute attribute = FNode.attribute(name.c_str());
  if (!attribute) return std::nullopt;
  return std::string(attribute.value());
}

void XmlNode::SetAttribute(const std::string& name, const std::string& value) {
  RequireKind("SetAttribute", IsElement());
  pugi::xml_attribute attribute = FNode.attribute(name.c_str());
  // An existing attribute is reused and keeps its position; a new one goes after the others.
  if (!attribute) attribute = FNode.append_attribute(name.c_str());
  attribute.set_value(value.c_str());
}

void XmlNode::SetAttribute(const std::string& name, const char* value) {
  SetAttribute(name, std::string(value ? value : ""));
}

void XmlNode::SetAttribute(const std::string& name, const Variant& value) {
  SetAttribute(name, value.ToString());
}

bool XmlNode::RemoveAttribute(const std::string& name) {
  return IsElement() && FNode.remove_attribute(name.c_str());
}

std::vector<std::pair<std::string, std::string>> XmlNode::Attributes() const {
  std::vector<std::pair<std::string, std::string>> result;
  if (!IsElement()) return result;
  for (pugi::xml_attribute attribute : FNode.attributes()) {
    result.emplace_back(attribute.name(), attribute.value());
  }
  return result;
}

// The node must belong to this handle's document, since that is the document kept alive. A null
// node becomes the null handle in the constructor, which is how navigation past the edge of the
// tree ends.
XmlNode XmlNode::Wrap(pugi::xml_node node) const { return XmlNode(FDocument, node); }

XmlNode XmlNode::Parent() const { return Wrap(FNode.parent()); }
XmlNode XmlNode::FirstChild() const { return Wrap(FNode.first_child()); }
XmlNode XmlNode::LastChild() const { return Wrap(FNode.last_child()); }
XmlNode XmlNode::NextSibling() const { return Wrap(FNode.next_sibling()); }
XmlNode XmlNode::PreviousSibling() const { return Wrap(FNode.previous_sibling()); }

std::vector<XmlNode> XmlNode::ChildNodes() const {
  std::vector<XmlNode> result;
  for (pugi::xml_node child : FNode.children()) result.push_back(Wrap(child));
  return result;
}

TXMLChildNodeEnumeration XmlNode::ChildElements() const { return TXMLChildNodeEnumeration(*this); }

XmlNode XmlNode::OwnerDocument() const { return Wrap(FNode.root()); }

// Starts from the root, so it works from any node of the document, and skips a declaration,
// comments or document type standing before the element.
XmlNode XmlNode::DocumentElement() const {
  for (pugi::xml_node child : FNode.root().children()) {
    if (child.type() == pugi::node_element) return Wrap(child);
  }
  return XmlNode();
}

XmlNode XmlNode::AppendChild(const std::string& elementName) {
  RequireKind("AppendChild", IsElement() || Kind() == XmlNodeKind::Document);
  return Wrap(FNode.append_child(elementName.c_str()));
}

XmlNode XmlNode::AppendText(const std::string& text) {
  RequireKind("AppendText", IsElement());
  pugi::xml_node node = FNode.append_child(pugi::node_pcdata);
  node.set_value(text.c_str());
  return Wrap(node);
}

XmlNode XmlNode::AppendCData(const std::string& text) {
  RequireKind("AppendCData", IsElement());
  pugi::xml_node node = FNode.append_child(pugi::node_cdata);
  node.set_value(text.c_str());
  return Wrap(node);
}

XmlNode XmlNode::AppendComment(const std::string& text) {
  RequireKind("AppendComment", IsElement() || Kind() == XmlNodeKind::Document);
  pugi::xml_node node = FNode.append_child(pugi::node_comment);
  node.set_value(text.c_str());
  return Wrap(node);
}

XmlNode XmlNode::AppendCopy(const XmlNode& source) {
  RequireKind("AppendCopy", IsElement() || Kind() == XmlNodeKind::Document);
  pugi::xml_node copy = FNode.append_copy(source.FNode);
  // pugixml answers a null node when the source cannot stand here, for example a null handle, a
  // document node, or a declaration placed under an element.
  if (!copy) {
    throw Exception(
        fmt::format("XML: cannot append a copy of a {} node here", KindName(source.Kind())));
  }
  return Wrap(copy);
}

void XmlNode::RemoveChild(const XmlNode& child) {
  if (IsNull() || !FNode.remove_child(child.FNode)) {
    throw Exception("XML: the node to remove is not a child of this node");
  }
}

void XmlNode::RemoveChildren() {
  if (!IsNull()) FNode.remove_children();
}

std::string XmlNode::Xml() const {
  std::string text;
  if (IsNull()) return text;
  StringWriter writer(text);
  FNode.print(writer, "", pugi::format_raw, pugi::encoding_utf8);
  return text;
}

void XmlNode::RequireKind(const char* operation, bool allowed) const {
  // Null is tested first because callers' kind checks also fail for a null handle, and this gives
  // it its own message. SetText on a comment, by contrast, reports "XML: SetText is not allowed on
  // a comment node".
  if (IsNull()) throw Exception(fmt::format("XML: {} on an unassigned node", operation));
  if (!allowed) {
    throw Exception(
        fmt::format("XML: {} is not allowed on a {} node", operation, KindName(Kind())));
  }
}

TXMLChildNodeEnumerator TXMLChildNodeEnumeration::GetEnumerator() const {
  return TXMLChildNodeEnumerator(*this);
}

TXMLChildNodeEnumeration::Iterator TXMLChildNodeEnumeration::begin() const {
  return Iterator(GetEnumerator());
}

// For the children text, <a>, comment, <b> the index stops at 1, then at 3, and the third call
// returns false.
bool TXMLChildNodeEnumerator::MoveNext() {
  if (!FCanModeNext) return false;
  // The index is negative only before the first step, so the list is taken once, even when it
  // turns out empty.
  if (FIndex < 0) FChildNodes = FEnumeration.Node().ChildNodes();
  for (++FIndex; FIndex < static_cast<int>(FChildNodes.size()); ++FIndex) {
    FCurrentNode = FChildNodes[FIndex];
    if (FCurrentNode.IsElement()) return true;
  }
  // Clearing the current node releases its handle, and the flag makes later calls return false
  // without touching the list again.
  FCurrentNode = XmlNode();
  FCanModeNext = false;
  return false;
}

// Takes the first step at once, so a new iterator already stands on the first child element, or is
// at the end when there is none. Copies share one enumerator, so advancing one also changes what
// the others yield.
TXMLChildNodeEnumeration::Iterator::Iterator(TXMLChildNodeEnumerator enumerator)
    : FEnumerator(std::make_shared<TXMLChildNodeEnumerator>(std::move(enumerator))) {
  FAtEnd = !FEnumerator->MoveNext();
}

TXMLChildNodeEnumeration::Iterator& TXMLChildNodeEnumeration::Iterator::operator++() {
  FAtEnd = !FEnumerator->MoveNext();
  return *this;
}
