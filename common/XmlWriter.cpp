#include "common/XmlWriter.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace {

constexpr char kAnonymous[] = ":anonymous";

// The contexts of an escape: character data, attribute values.
constexpr uint8_t kText = 1;
constexpr uint8_t kAttribute = 2;

// The bytes that stop a run of plain bytes, per context. The terminating zero stops both.
constexpr std::array<uint8_t, 256> MakeStops() {
  std::array<uint8_t, 256> stops{};
  stops[0] = kText | kAttribute;
  for (int c = 1; c < 32; ++c) {
    // Tab, line feed and carriage return stay as they are in character data only.
    const bool layout = c == '\t' || c == '\n' || c == '\r';
    stops[c] = layout ? kAttribute : kText | kAttribute;
  }
  stops['&'] = kText | kAttribute;
  stops['<'] = kText | kAttribute;
  stops['>'] = kText;
  stops['"'] = kAttribute;
  return stops;
}

constexpr std::array<uint8_t, 256> kStops = MakeStops();

// Appends the zero-terminated `value` with the escapes of `context`: the runs between
// escaped bytes are copied whole.
void AppendEscaped(std::string& text, const char* value, uint8_t context) {
  const auto* at = reinterpret_cast<const unsigned char*>(value);
  while (true) {
    const unsigned char* run = at;
    while ((kStops[*at] & context) == 0) ++at;
    text.append(reinterpret_cast<const char*>(run), static_cast<size_t>(at - run));
    const unsigned char c = *at++;
    switch (c) {
      case 0:
        return;
      case '&':
        text.append("&amp;");
        break;
      case '<':
        text.append("&lt;");
        break;
      case '>':
        text.append("&gt;");
        break;
      case '"':
        text.append("&quot;");
        break;
      default: {
        // A control character as a two-digit character reference.
        const char reference[] = {'&', '#', static_cast<char>('0' + c / 10),
                                  static_cast<char>('0' + c % 10), ';'};
        text.append(reference, sizeof reference);
        break;
      }
    }
  }
}

// A CDATA section, split after "]]" wherever the value holds "]]>" (the ">" then opens
// the next section).
void AppendCData(std::string& text, const char* value) {
  const char* at = value;
  do {
    text.append("<![CDATA[");
    const char* start = at;
    const char* end = std::strstr(at, "]]>");
    at = end ? end + 2 : at + std::strlen(at);
    text.append(start, static_cast<size_t>(at - start));
    text.append("]]>");
  } while (*at);
}

void AppendName(std::string& text, const char* name) { text.append(*name ? name : kAnonymous); }

// Appends what pugixml prints for `node`; for the node kinds that documents of this system
// hardly carry.
void AppendByLibrary(std::string& text, pugi::xml_node node) {
  struct StringWriter : pugi::xml_writer {
    explicit StringWriter(std::string& target) : FTarget(target) {}
    void write(const void* data, size_t size) override {
      FTarget.append(static_cast<const char*>(data), size);
    }
    std::string& FTarget;
  } writer(text);
  node.print(writer, "", pugi::format_raw, pugi::encoding_utf8);
}

// Walks the subtree of `root` in document order without recursion: `enter(node)` for every
// node, which answers whether to go into its children, and `leave(node)` after the
// children of every node entered that way.
template <class Enter, class Leave>
void Walk(pugi::xml_node root, Enter enter, Leave leave) {
  pugi::xml_node node = root;
  while (true) {
    if (enter(node) && node.first_child()) {
      node = node.first_child();
      continue;
    }
    // Up until a node with a next sibling, leaving every parent on the way.
    while (node != root && !node.next_sibling()) {
      node = node.parent();
      leave(node);
    }
    if (node == root) return;
    node = node.next_sibling();
  }
}

// An element whose value holds character data of its own (a parse option of the library
// puts it there) is printed by the library. A childless element whose own value is set but
// empty (character data that began with "&#0;") is one too: the library writes it as
// "<name></name>", not "<name/>"; its text handle is the one call that tells a set value
// from none.
bool HasOwnValue(pugi::xml_node node) {
  return *node.value() != '\0' || (!node.first_child() && !node.text().empty());
}

// The length of the text, escapes aside.
size_t EstimatedLength(pugi::xml_node root) {
  size_t length = 0;
  Walk(
      root,
      [&](pugi::xml_node node) {
        switch (node.type()) {
          case pugi::node_document:
            return true;
          case pugi::node_element: {
            length += 2 * std::strlen(node.name()) + 5;
            for (pugi::xml_attribute attribute : node.attributes()) {
              length += std::strlen(attribute.name()) + std::strlen(attribute.value()) + 4;
            }
            length += std::strlen(node.value());
            return !HasOwnValue(node);
          }
          default:
            length += std::strlen(node.value()) + 12;
            return false;
        }
      },
      [](pugi::xml_node) {});
  return length;
}

}  // namespace

std::string WriteXml(pugi::xml_node node) {
  std::string text;
  AppendXml(text, node);
  return text;
}

void AppendXml(std::string& text, pugi::xml_node root) {
  if (!root) return;
  // Room for escapes too, so that a few of them do not make the text move.
  const size_t estimate = EstimatedLength(root);
  text.reserve(text.size() + estimate + estimate / 32 + 64);
  Walk(
      root,
      [&](pugi::xml_node node) {
        switch (node.type()) {
          case pugi::node_document:
            return true;
          case pugi::node_element: {
            if (HasOwnValue(node)) {
              AppendByLibrary(text, node);
              return false;
            }
            text.push_back('<');
            AppendName(text, node.name());
            for (pugi::xml_attribute attribute : node.attributes()) {
              text.push_back(' ');
              AppendName(text, attribute.name());
              text.append("=\"");
              AppendEscaped(text, attribute.value(), kAttribute);
              text.push_back('"');
            }
            if (!node.first_child()) {
              text.append("/>");
              return false;
            }
            text.push_back('>');
            return true;
          }
          case pugi::node_pcdata:
            AppendEscaped(text, node.value(), kText);
            return false;
          case pugi::node_cdata:
            AppendCData(text, node.value());
            return false;
          default:
            AppendByLibrary(text, node);
            return false;
        }
      },
      [&](pugi::xml_node node) {
        if (node.type() != pugi::node_element) return;
        text.append("</");
        AppendName(text, node.name());
        text.push_back('>');
      });
}
