/*
 * Turns the server's answers about data sets into typed records, and currency values to and from
 * text. MetadataFromData chooses between an XML document and nested arrays by the kind of answer,
 * and both ways fill the same three field lists. DecodeFetchReply searches the text instead of
 * parsing it: it reads the counters, checks them against the reply's size, and only then has the
 * arrays built from them. Problems found on the way are thrown, so no partly filled record is
 * returned.
 */
#include "server/NServerDataSets.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>

#include "common/TextUtils.h"
#include "common/XmlHelpers.h"
#include "jobs/NError.h"
#include "jobs/NServerResult.h"
#include "platform/Errors.h"

namespace {

// How many empty entries a reply may ask for beyond its own size.
constexpr int64_t kCounterSlack = 65536;

TNServerFieldDef FieldFromNode(const XmlNode& node) {
  TNServerFieldDef field;
  // The server's number is cast straight to the enumeration, so the values of TNDataType are part
  // of the protocol and must not be renumbered.
  field.DataType = static_cast<TNDataType>(GetAttrDef(node, "type", Variant(0)).ToInt32());
  field.Name = GetAttrDef(node, "name", Variant("")).ToString();
  field.Length = GetAttrDef(node, "len", Variant(0)).ToInt32();
  field.Scale = GetAttrDef(node, "scale", Variant(0)).ToInt32();
  return field;
}

std::vector<TNServerFieldDef> FieldsFromNode(const XmlNode& parent) {
  std::vector<TNServerFieldDef> fields;
  // Tag names of the children are not looked at; the definitions keep document order.
  for (XmlNode child : ChildElements(parent)) fields.push_back(FieldFromNode(child));
  return fields;
}

[[noreturn]] void BadArray(const char* what) {
  throw ENError(fmt::format("Metadata: {}", what), -1);
}

// One part of the array form: four parallel arrays (types, names, lengths, scales); as
// many definitions as the names array has elements.
std::vector<TNServerFieldDef> FieldsFromArray(const TNServerData& part) {
  // Further columns after the fourth are accepted and ignored.
  if (!part.IsArray || part.Items.size() < 4) BadArray("a part is not an array of four arrays");
  for (const TNServerData& column : part.Items) {
    if (!column.IsArray) BadArray("a part is not an array of four arrays");
  }
  const std::vector<TNServerData>& names = part.Items[1].Items;
  std::vector<TNServerFieldDef> fields(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    auto at = [&](int column) -> const Variant& {
      const std::vector<TNServerData>& items = part.Items[column].Items;
      // With three names and two lengths this throws at i = 2; elements beyond the number of names
      // are ignored.
      if (i >= items.size()) BadArray("the arrays of a part differ in length");
      return items[i].Value;
    };
    fields[i].DataType = static_cast<TNDataType>(at(0).ToInt32());
    fields[i].Name = names[i].Value.ToString();
    fields[i].Length = at(2).ToInt32();
    fields[i].Scale = at(3).ToInt32();
  }
  return fields;
}

int32_t CounterOf(const std::string& text, const char* name) {
  return StrToInt(ExtractVal(text, std::string(name) + "=\"", "\""));
}

std::string ContentOf(const std::string& text, const char* tag) {
  std::string value;
  ExtractTagValue(text, tag, value);
  return value;
}

}  // namespace

TNServerMetadata MetadataFromData(const TNServerData& data) {
  TNServerMetadata metadata;
  if (data.IsText()) {
    const std::string text = data.Value.ToString();
    INServerErrorPtr error;
    // Checked before the XML is parsed, so that the caller gets the server's own message and not a
    // complaint about the format.
    if (ParseServerResult(text, error)) error->RaiseException();
    const XmlNode root = LoadXMLRoot(text);
    metadata.Fields = FieldsFromNode(GetChildNode(root, "fields"));
    metadata.Header = FieldsFromNode(GetChildNode(root, "header"));
    metadata.Params = FieldsFromNode(GetChildNode(root, "params"));
    return metadata;
  }
  if (!data.IsArray || data.Items.size() < 3) BadArray("an array of three parts expected");
  metadata.Fields = FieldsFromArray(data.Items[0]);
  metadata.Header = FieldsFromArray(data.Items[1]);
  metadata.Params = FieldsFromArray(data.Items[2]);
  return metadata;
}

std::string CurrencyToText(double value) {
  // A currency holds four decimals.
  const double scaled = std::round(value * 10000.0);
  std::string text = fmt::format("{:.4f}", scaled / 10000.0);
  while (text.back() == '0') text.pop_back();
  // The point ends the loop above, so 100 goes from "100.0000" to "100." and then "100", keeping
  // its whole zeros.
  if (text.back() == '.') text.pop_back();
  // A tiny negative such as -0.00001 rounds to minus zero, which prints as "-0.0000" and is
  // trimmed to "-0".
  if (text == "-0") text = "0";
  return text;
}

double TextToCurrency(const std::string& text) {
  std::string normal = Trim(text);
  for (char& c : normal) {
    if (c == ',') c = '.';
  }
  char* end = nullptr;
  const double value = std::strtod(normal.c_str(), &end);
  // The whole text must be used up: "1,234.5" has become "1.234.5" and is refused, not read as
  // 1.234. strtod also accepts "inf" and "nan", hence the test for a finite value.
  if (normal.empty() || end != normal.c_str() + normal.size() || !std::isfinite(value)) {
    throw EConvertError(fmt::format("'{}' is not a valid floating point value", text));
  }
  return std::round(value * 10000.0) / 10000.0;
}

TNServerFetchReply DecodeFetchReply(const std::string& text) {
  TNServerFetchReply reply;
  reply.RecordCount = CounterOf(text, "recordCount");
  const int32_t fieldCount = CounterOf(text, "fieldCount");
  const int32_t rowCount = CounterOf(text, "rowCount");
  const int32_t headerCount = CounterOf(text, "headerCount");
  const int32_t deletedCount = CounterOf(text, "deletedCount");
  reply.DataVersion = TextToCurrency(ExtractVal(text, "dataVersion=\"", "\""));
  reply.Finished = ExtractVal(text, "finished=\"", "\"") == "1";
  const std::string header = ContentOf(text, "HEADER");
  const std::string deleted = ContentOf(text, "DELETED");
  const std::string rows = ContentOf(text, "RESULT");
  // An entry that comes with the reply costs at least one byte of it; entries of an absent
  // element are empty. Counters far beyond the reply's size cannot describe it and would
  // only make the arrays huge, so they are refused.
  const int64_t limit = static_cast<int64_t>(text.size()) + kCounterSlack;
  // Negative counters are refused before the product, as two of them would multiply to a positive
  // one. The product is taken in 64 bits because 100000 x 100000 does not fit in 32. For a reply
  // of 1000 bytes the limit is 66536: 10 fields by 6653 rows pass, 6654 rows do not.
  if (headerCount < 0 || deletedCount < 0 || fieldCount < 0 || rowCount < 0 ||
      headerCount > limit || deletedCount > limit ||
      static_cast<int64_t>(fieldCount) * rowCount > limit) {
    throw ENError("Fetch: the reply's counters do not match its contents", -1);
  }
  reply.Header = TextToList(header, headerCount, 0, true);
  reply.Deleted = TextToList(deleted, deletedCount, 0, true);
  reply.Rows = TextToList(rows, fieldCount, rowCount, false);
  return reply;
}
