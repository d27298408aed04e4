/*
 * Writes a JSON value as one fixed byte sequence, so that signer and verifier hash or sign the
 * same text whatever the layout of the file it came from. Append walks the value recursively and
 * adds to a single output string; a value it cannot express throws out of the whole call, so no
 * partial text is returned.
 */
#include "common/tuf/CanonicalJson.h"

#include "common/tuf/TufError.h"

namespace tuf {
namespace {

void AppendString(std::string& out, const std::string& text) {
  out += '"';
  for (char c : text) {
    // A quote or backslash gets a backslash before it, while a line break goes out raw, so the
    // result need not be parseable JSON.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

void Append(std::string& out, const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::object: {
      out += '{';
      bool first = true;
      // nlohmann's object keeps its keys in a std::map: already in byte order.
      for (const auto& [key, item] : value.items()) {
        if (!first) out += ',';
        first = false;
        AppendString(out, key);
        out += ':';
        Append(out, item);
      }
      out += '}';
      break;
    }
    case nlohmann::json::value_t::array: {
      out += '[';
      bool first = true;
      for (const nlohmann::json& item : value) {
        if (!first) out += ',';
        first = false;
        Append(out, item);
      }
      out += ']';
      break;
    }
    case nlohmann::json::value_t::string:
      AppendString(out, value.get_ref<const std::string&>());
      break;
    case nlohmann::json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      break;
    case nlohmann::json::value_t::null:
      out += "null";
      break;
    case nlohmann::json::value_t::number_integer:
      out += std::to_string(value.get<int64_t>());
      break;
    // Kept apart from the signed case because values above the int64_t maximum fit only here.
    case nlohmann::json::value_t::number_unsigned:
      out += std::to_string(value.get<uint64_t>());
      break;
    default:
      throw ETufError("", TufCheck::Format, "число с дробной частью не имеет канонической формы");
  }
}

}  // namespace

std::string CanonicalJson(const nlohmann::json& value) {
  std::string out;
  Append(out, value);
  return out;
}

}  // namespace tuf
