/*
 * Reads and builds XML in two ways: as pugixml trees handled through XmlNode, and by scanning raw
 * text without building a tree. LoadXMLElement and LoadXMLRoot both rely on Parse, which tells
 * malformed text from text without an element, and they differ in how they report the two. Lookups
 * that return elements by exact name sit beside a second group built on FindChildNode, which
 * ignores ASCII case. The raw scanners share AppendReference and IsXmlChar with each other where
 * they decode or check characters, and the attribute readers build on GetAttr and GetAttrStr.
 */
#include "common/XmlHelpers.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <memory>
#include <string_view>

#include "common/TextUtils.h"
#include "platform/Errors.h"
#include "platform/Unicode.h"

namespace {

// Comments, processing instructions and the declaration stay in the tree as
// nodes of their own; whitespace-only text between elements is dropped
// (parse_ws_pcdata is off) and CDATA sections stay distinct from text.
constexpr unsigned kParseOptions = pugi::parse_full;

const char kInvalidXmlFormat[] = "Invalid XML format";

// The outcome of parsing one text: the document element, or why there is
// none. `parseError` is empty when the text is well-formed but holds no
// element.
struct ParsedText {
  XmlNode element;
  std::string parseError;
};

// Texts are UTF-8 whatever encoding a declaration inside them names. The
// library accepts several top-level elements; a document has one, so a second
// one is a parse error here.
// The offset of the first NUL of `text`, raw or written as a character reference, or npos.
size_t FindNul(std::string_view text) {
  size_t raw = text.find('\0');
  size_t at = 0;
  // A reference beyond the raw NUL can't be the first one, so the search ends there. With no raw
  // NUL, raw is npos and the whole text is searched.
  while ((at = text.find("&#", at)) != std::string_view::npos && at < raw) {
    size_t digits = at + 2;
    int base = 10;
    if (digits < text.size() && (text[digits] == 'x' || text[digits] == 'X')) {
      base = 16;
      ++digits;
    }
    size_t end = digits;
    bool allZero = true;
    while (end < text.size() && std::isxdigit(static_cast<unsigned char>(text[end])) &&
           (base == 16 || std::isdigit(static_cast<unsigned char>(text[end])))) {
      allZero = allZero && text[end] == '0';
      ++end;
    }
    // "&#0;" and "&#x00;" match. "&#10;" has a digit other than 0, and "&#;" has no digits at all.
    if (end > digits && allZero && end < text.size() && text[end] == ';') return at;
    at = end;
  }
  return raw;
}

// Has three outcomes: an element with an empty parseError, neither of them for text without an
// element, or a null element with the reason.
ParsedText Parse(const std::string& text) {
  // pugixml hands out names and values as zero-terminated strings, so a NUL inside one would
  // silently cut it short. Such text is refused before it is parsed.
  if (size_t nul = FindNul(text); nul != std::string_view::npos) {
    return {XmlNode(), fmt::format("NUL character at offset {}", nul)};
  }
  auto document = std::make_shared<pugi::xml_document>();
  pugi::xml_parse_result result =
      document->load_buffer(text.data(), text.size(), kParseOptions, pugi::encoding_utf8);
  // This status also counts as a failure in the test below, so it must be picked out first.
  // Otherwise text without an element would look malformed to the callers.
  if (result.status == pugi::status_no_document_element) return {};
  if (!result) return {XmlNode(), result.description()};
  int elements = 0;
  // The declaration, comments and processing instructions are children of the document too, so
  // only element nodes are counted.
  for (pugi::xml_node child : document->children()) {
    if (child.type() == pugi::node_element) ++elements;
  }
  if (elements > 1) return {XmlNode(), "More than one top-level element"};
  // Must be read before the move below, which leaves document null. The document goes along with
  // the element because a pugi node is only a pointer into it.
  pugi::xml_node element = document->document_element();
  return {XmlNode(std::move(document), element), ""};
}

[[noreturn]] void ThrowParseError(const std::string& reason) {
  throw Exception("Error loading XML:\r\n" + reason);
}

// The first `count` characters of UTF-8 text, never cutting a character.
std::string Utf8Prefix(const std::string& text, size_t count) {
  size_t end = 0;
  for (size_t characters = 0; end < text.size(); ++end) {
    // Bytes of the form 10xxxxxx continue a character, and others start one. For "aéb" and a count
    // of 2 the loop stops at the "b", the third character, and returns three bytes.
    bool startsCharacter = (static_cast<unsigned char>(text[end]) & 0xC0) != 0x80;
    if (startsCharacter && characters++ == count) break;
  }
  return text.substr(0, end);
}

// The characters XML allows in a document.
bool IsXmlChar(uint32_t c) {
  // The gaps leave out the other control characters, the surrogates 0xD800 to 0xDFFF, and 0xFFFE
  // and 0xFFFF.
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// Decodes one reference written from "&" to ";" inclusive and appends it.
// Known are the five predefined entities and decimal ("&#65;") and hexadecimal
// ("&#x41;") character references; anything else is malformed.
void AppendReference(std::string_view reference, std::string& out) {
  // Needs at least the "&" and the ";", or the length would wrap. ExtractTagValue cuts its
  // references from one to the other.
  std::string_view body = reference.substr(1, reference.size() - 2);
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
  for (const auto& [name, character] : kEntities) {
    if (body == name) {
      out += character;
      return;
    }
  }
  // The length test also guarantees that digits[0] exists below; "&#;" fails here.
  if (body.size() < 2 || body[0] != '#') throw Exception(kInvalidXmlFormat);
  int base = 10;
  std::string_view digits = body.substr(1);
  if (digits[0] == 'x') {
    base = 16;
    digits.remove_prefix(1);
  }
  uint32_t codePoint = 0;
  // For "&#x41;" this reads "41" in base 16, giving 65, the letter A. A number too large for 32
  // bits comes back as an error, and "&#0;" is refused by IsXmlChar.
  auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), codePoint, base);
  // from_chars accepts no sign, so only plain digits get through.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
      !IsXmlChar(codePoint)) {
    throw Exception(kInvalidXmlFormat);
  }
  platform::AppendUtf8(out, codePoint);
}

}  // namespace

// ---- Element helpers ----

XmlNode LoadXMLElement(const std::string& text, bool raiseOnError) {
  ParsedText parsed = Parse(text);
  // Without raiseOnError, malformed text and text without an element both give a null node, and
  // the reason is dropped.
  if (parsed.element || !raiseOnError) return parsed.element;
  if (parsed.parseError.empty()) throw Exception("Error loading XML");
  ThrowParseError(parsed.parseError);
}

XmlNode FindChildElement(const XmlNode& element, const std::string& name) {
  if (element.IsNull()) return XmlNode();
  for (XmlNode child : element.ChildElements()) {
    if (child.Name() == name) return child;
  }
  return XmlNode();
}

XmlNode FirstChildElement(const XmlNode& element) {
  TXMLChildNodeEnumerator enumerator = ChildElements(element).GetEnumerator();
  return enumerator.MoveNext() ? enumerator.Current() : XmlNode();
}

XmlNode NextSameNameSibling(const XmlNode& element) {
  if (!element.IsElement()) return XmlNode();
  std::string name = element.Name();
  // Siblings with other names are stepped over, so repeated calls reach the whole group even when
  // other elements stand in between.
  for (XmlNode sibling = element.NextSibling(); sibling; sibling = sibling.NextSibling()) {
    if (sibling.IsElement() && sibling.Name() == name) return sibling;
  }
  return XmlNode();
}

std::string GetCDataText(const XmlNode& node) {
  // Joins the sections because content holding "]]>" has to be split over two of them. Plain text
  // and the sections of nested elements are left out.
  std::string text;
  for (pugi::xml_node child : node.Native().children()) {
    if (child.type() == pugi::node_cdata) text += child.value();
  }
  return text;
}

std::string GetTagCDataText(const XmlNode& element, const std::string& tagName) {
  // Searches all levels below the element, depth first, but not the element itself. A missing tag
  // and a tag without CDATA both give "".
  pugi::xml_node found = element.Native().find_node([&tagName](pugi::xml_node node) {
    return node.type() == pugi::node_element && tagName == node.name();
  });
  return found ? GetCDataText(XmlNode(element.Document(), found)) : std::string();
}

std::vector<XmlNode> FindDescendantElements(const XmlNode& root, const std::string& name) {
  std::vector<XmlNode> found;
  pugi::xml_node top = root.Native();
  if (!top) return found;
  // Walks the subtree in document order without recursion: down to the first child, else to the
  // next sibling, else up until a parent has one. A match is entered as well, so an "a" nested in
  // an "a" is also found, after the outer one.
  for (pugi::xml_node node = top.first_child(); node && node != top;) {
    if (node.type() == pugi::node_element && name == node.name()) {
      found.emplace_back(root.Document(), node);
    }
    if (node.first_child()) {
      node = node.first_child();
      continue;
    }
    while (node != top && !node.next_sibling()) node = node.parent();
    // Having climbed back to top, the walk is over. Going on to a sibling of top would leave the
    // subtree.
    if (node != top) node = node.next_sibling();
  }
  return found;
}

XmlNode FindDescendantElement(const XmlNode& root, const std::string& name) {
  if (root.IsNull()) return XmlNode();
  pugi::xml_node found = root.Native().find_node([&name](pugi::xml_node node) {
    return node.type() == pugi::node_element && name == node.name();
  });
  return found ? XmlNode(root.Document(), found) : XmlNode();
}

std::vector<std::string_view> TextPieces(const XmlNode& element) {
  // The views point into the document's own memory, so they hold only while the document lives and
  // these nodes keep their text.
  std::vector<std::string_view> pieces;
  for (pugi::xml_node child : element.Native().children()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
      pieces.emplace_back(child.value());
    }
  }
  return pieces;
}

// ---- Node helpers ----

XmlNode NewXMLRoot(const std::string& name) {
  XmlNode document = XmlNode::NewDocument();
  // Appended before the root element because XML allows the declaration only at the very start.
  pugi::xml_node declaration = document.Native().append_child(pugi::node_declaration);
  declaration.append_attribute("version").set_value("1.0");
  return document.AppendChild(name);
}

XmlNode LoadXMLRoot(const std::string& text) {
  ParsedText parsed = Parse(text);
  if (!parsed.parseError.empty()) ThrowParseError(parsed.parseError);
  if (!parsed.element) {
    throw Exception("XML format error: root not found!\r\r" + Utf8Prefix(text, 100));
  }
  return parsed.element;
}

bool FindChildNode(const XmlNode& node, const std::string& name, XmlNode& child) {
  for (XmlNode candidate : ChildElements(node)) {
    if (SameTextAscii(candidate.Name(), name)) {
      child = candidate;
      return true;
    }
  }
  // Clears the caller's handle, so a node left from an earlier search can't be taken for a match.
  child = XmlNode();
  return false;
}

XmlNode GetChildNode(const XmlNode& node, const std::string& name) {
  XmlNode child;
  if (!FindChildNode(node, name, child)) {
    throw Exception(fmt::format("XML format error: child node with name \"{}\" not found", name));
  }
  return child;
}

XmlNode SetChildCData(const XmlNode& node, const std::string& name, const Variant& value) {
  // ToString turns null into "" instead of throwing, so writing null goes the same way as writing
  // an empty text.
  std::string text = value.ToString();
  XmlNode child;
  if (FindChildNode(node, name, child)) {
    // A lone CDATA section is rewritten in place and returned. When there are several children
    // they are all removed first, so old pieces don't get joined to the new text by GetCDataText.
    pugi::xml_node only = child.Native().first_child();
    bool single = only && !only.next_sibling();
    if (single && only.type() == pugi::node_cdata) {
      XmlNode section(child.Document(), only);
      section.SetValue(text);
      return section;
    }
    if (!single) child.RemoveChildren();
  } else {
    XmlNode parent = node;
    child = parent.AppendChild(name);
  }
  return child.AppendCData(text);
}

Variant GetChildCData(const XmlNode& node, const std::string& name) {
  XmlNode child;
  // Null means that the child is missing; a child that holds no CDATA gives "" instead.
  if (!FindChildNode(node, name, child)) return Variant::NullValue();
  return Variant(GetCDataText(child));
}

bool GetAttr(const XmlNode& node, const std::string& name, Variant& value) {
  std::optional<std::string> text = node.GetAttribute(name);
  value = text ? Variant(std::move(*text)) : Variant::NullValue();
  // Still true after the move above: moving the string out doesn't empty the optional.
  return text.has_value();
}

bool GetAttrStr(const XmlNode& node, const std::string& name, std::string& value) {
  std::optional<std::string> text = node.GetAttribute(name);
  value = text.value_or(std::string());
  return text.has_value();
}

Variant GetAttrRequired(const XmlNode& node, const std::string& name) {
  Variant value;
  // Only presence is required, so an attribute written as name="" passes and gives an empty text.
  if (!GetAttr(node, name, value)) {
    throw Exception(
        fmt::format("XMLPr: XML node \"{}\" has no attribute \"{}\"", node.Name(), name));
  }
  return value;
}

Variant GetAttrDef(const XmlNode& node, const std::string& name, const Variant& defaultValue) {
  Variant value;
  // The default stands in for a missing attribute only; an attribute with an empty value gives
  // that empty value.
  return GetAttr(node, name, value) ? value : defaultValue;
}

bool GetAttrNotEmpty(const XmlNode& node, const std::string& name, std::string& value) {
  return GetAttrStr(node, name, value) && !value.empty();
}

bool GetChildValue(const XmlNode& node, const std::string& name, Variant& value) {
  value = Variant::NullValue();
  XmlNode child;
  if (!FindChildNode(node, name, child)) return false;
  pugi::xml_node only = child.Native().first_child();
  // An element without content counts as found, with a null value. Only the return value tells it
  // from a missing element.
  if (!only) return true;
  bool textual = only.type() == pugi::node_pcdata || only.type() == pugi::node_cdata;
  // Comments stay in the tree, so even a comment beside the text makes a second child and throws.
  if (!textual || only.next_sibling()) {
    throw Exception(
        fmt::format("Element \"{}\" does not contain a single text node", child.Name()));
  }
  // An empty CDATA section leaves the value null, the same as an element without content.
  if (*only.value() != '\0') value = Variant(std::string(only.value()));
  return true;
}

bool GetChildValueStr(const XmlNode& node, const std::string& name, std::string& value) {
  Variant variant;
  bool found = GetChildValue(node, name, variant);
  // Null becomes "", so a missing and an empty child differ only in the return value.
  value = variant.ToString();
  return found;
}

TXMLChildNodeEnumeration ChildElements(const XmlNode& node) {
  return TXMLChildNodeEnumeration(node);
}

// ---- Text helpers ----

bool ExtractTagValue(const std::string& text, const std::string& tagName, std::string& value) {
  static constexpr std::string_view kCDataOpen = "<![CDATA[";
  static constexpr std::string_view kCDataClose = "]]>";
  value.clear();
  std::string openTag = "<" + tagName + ">";
  // The tag must have no attributes and be followed at once by a CDATA section. Where no such
  // place exists the result is false, not an exception.
  size_t position = text.find(openTag + std::string(kCDataOpen));
  if (position == std::string::npos) return false;
  // Stops on the "<" of the CDATA section, so the loop reads the first section like the later
  // ones.
  position += openTag.size();

  // True when position is at a "<" that has not been consumed. The next pass decides whether it
  // opens another CDATA section or ends the value. Sections, plain text and references may
  // alternate: <![CDATA[x<y]]>&amp;z gives x<y&z.
  bool inMarkup = false;
  while (position < text.size()) {
    if (!inMarkup) {
      char c = text[position];
      if (c == '<') {
        inMarkup = true;
      } else if (c == '&') {
        size_t semicolon = text.find(';', position);
        if (semicolon == std::string::npos) throw Exception(kInvalidXmlFormat);
        AppendReference(std::string_view(text).substr(position, semicolon - position + 1), value);
        position = semicolon + 1;
      } else {
        value += c;
        ++position;
      }
      continue;
    }
    // Any other markup ends the value. The check after the loop accepts only the closing tag, so a
    // nested element or a comment throws.
    if (text.compare(position, kCDataOpen.size(), kCDataOpen) != 0) break;
    size_t contentStart = position + kCDataOpen.size();
    size_t close = text.find(kCDataClose, contentStart);
    if (close == std::string::npos) throw Exception(kInvalidXmlFormat);
    value.append(text, contentStart, close - contentStart);
    position = close + kCDataClose.size();
    inMarkup = false;
  }
  std::string closeTag = "</" + tagName + ">";
  // Text that ran out leaves position at its end, where the comparison is still allowed and fails.
  if (text.compare(position, closeTag.size(), closeTag) != 0) throw Exception(kInvalidXmlFormat);
  return true;
}

bool ExtractBetween(const std::string& text, const std::string& openMarker,
                    const std::string& closeMarker, std::string& value) {
  value.clear();
  size_t open = text.find(openMarker);
  if (open == std::string::npos) return false;
  size_t start = open + openMarker.size();
  // Searching behind the opening marker lets both markers be the same: "|x|" with "|" twice gives
  // "x".
  size_t close = text.find(closeMarker, start);
  if (close == std::string::npos) return false;
  value = text.substr(start, close - start);
  return true;
}

std::string ExtractVal(const std::string& text, const std::string& openMarker,
                       const std::string& closeMarker) {
  std::string value;
  if (!ExtractBetween(text, openMarker, closeMarker, value)) {
    throw Exception("XMLPr.ExtractVal:\rXML format error!");
  }
  return value;
}

int32_t ExtractInt(const std::string& text, const std::string& openMarker,
                   const std::string& closeMarker) {
  // The strict reader allows no blanks, so " 42" between the markers throws EConvertError, while
  // missing markers throw from ExtractVal.
  return ParseDecimalAttribute(ExtractVal(text, openMarker, closeMarker));
}

std::string DecodeLineBreakRefs(std::string text, bool crlf) {
  static constexpr std::string_view kCR = "&#13;";
  static constexpr std::string_view kLF = "&#10;";
  // npos is the largest size_t, so min gives the earlier of the two, or npos when neither occurs.
  size_t first = std::min(text.find(kCR), text.find(kLF));
  if (first == std::string::npos) return text;

  std::string result;
  result.reserve(text.size() + text.size() / 5);
  result.append(text, 0, first);
  std::string_view rest = std::string_view(text).substr(first);
  while (!rest.empty()) {
    if (rest.starts_with(kCR)) {
      // A CR reference is dropped and the LF reference alone makes the break, so "&#13;&#10;"
      // gives one break, not two. A "&#13;" without an LF reference disappears.
      rest.remove_prefix(kCR.size());
    } else if (rest.starts_with(kLF)) {
      result += crlf ? "\r\n" : "\n";
      rest.remove_prefix(kLF.size());
    } else {
      result += rest.front();
      rest.remove_prefix(1);
    }
  }
  return result;
}

std::vector<std::pair<std::string_view, std::string_view>> RootStartTagAttributes(
    std::string_view text) {
  auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  auto startsWith = [](std::string_view whole, std::string_view prefix) {
    return whole.substr(0, prefix.size()) == prefix;
  };
  // Names and values are views into text, which must outlive them. Values are raw, with references
  // such as "&amp;" left undecoded.
  std::vector<std::pair<std::string_view, std::string_view>> attributes;
  size_t at = 0;
  auto skipSpace = [&] {
    while (at < text.size() && isSpace(text[at])) ++at;
  };
  auto skipPast = [&](std::string_view end) {
    size_t found = text.find(end, at);
    // An unterminated construct moves to the end of the text, so no attributes are returned.
    at = found == std::string_view::npos ? text.size() : found + end.size();
  };
  // A byte-order mark, the declaration, comments and a document type.
  if (startsWith(text, "\xEF\xBB\xBF")) at = 3;
  for (;;) {
    skipSpace();
    std::string_view rest = text.substr(at);
    // The order matters: "<!--" also begins with "<!", and a comment containing ">" would end too
    // early if the shorter prefix were tested first.
    if (startsWith(rest, "<?")) {
      skipPast("?>");
    } else if (startsWith(rest, "<!--")) {
      skipPast("-->");
    } else if (startsWith(rest, "<!")) {
      skipPast(">");
    } else {
      break;
    }
  }
  if (at >= text.size() || text[at] != '<') return attributes;
  ++at;
  while (at < text.size() && !isSpace(text[at]) && text[at] != '>' && text[at] != '/') ++at;
  for (;;) {
    skipSpace();
    if (at >= text.size() || text[at] == '>' || text[at] == '/') return attributes;
    size_t nameStart = at;
    while (at < text.size() && !isSpace(text[at]) && text[at] != '=' && text[at] != '>') ++at;
    std::string_view name = text.substr(nameStart, at - nameStart);
    skipSpace();
    // From here on, a malformed attribute ends the scan without an exception, and the attributes
    // read before it are still returned.
    if (at >= text.size() || text[at] != '=') return attributes;
    ++at;
    skipSpace();
    if (at >= text.size() || (text[at] != '"' && text[at] != '\'')) return attributes;
    char quote = text[at++];
    // Only the same quote ends the value, so "it's" stays whole and a ">" inside quotes doesn't
    // end the tag.
    size_t valueEnd = text.find(quote, at);
    if (valueEnd == std::string_view::npos) return attributes;
    attributes.emplace_back(name, text.substr(at, valueEnd - at));
    at = valueEnd + 1;
  }
}

// The apostrophe is left as it is, so the result belongs between double quotes.
std::string EscapeXmlAttribute(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      default:
        // A parser turns a raw tab or line break in an attribute into a space, while a reference
        // survives: LF becomes "&#10;". The cast keeps UTF-8 bytes from 0x80 up out of this branch
        // where char is signed.
        if (static_cast<unsigned char>(c) < 0x20) {
          escaped += fmt::format("&#{};", static_cast<int>(c));
        } else {
          escaped += c;
        }
    }
  }
  return escaped;
}

bool IsXmlText(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    uint32_t code = 0;
    size_t length = 0;
    // The lead byte gives the length and the top bits. 0xC0 and 0xC1 could only start overlong
    // forms, and leads above 0xF4 would pass 0x10FFFF, so both fall through to false.
    if (lead < 0x80) {
      code = lead;
      length = 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      code = lead & 0x1F;
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      code = lead & 0x0F;
      length = 3;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      code = lead & 0x07;
      length = 4;
    } else {
      return false;
    }
    // A character cut off at the end of the text is refused before its missing bytes are read.
    if (i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      // Each following byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC, the euro
      // sign.
      code = code << 6 | (next & 0x3F);
    }
    // Overlong forms of three and four bytes.
    if ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000)) return false;
    // Also refuses what the lead byte alone lets through: ED A0 80 decodes to the surrogate
    // 0xD800, and F4 90 80 80 to 0x110000.
    if (!IsXmlChar(code)) return false;
    i += length;
  }
  return true;
}
