/*
 * Translates between the data set structures and their XML documents. A fetch task's attributes
 * are read into a request, with numbers checked on the way, while metadata and fetch answers are
 * written out as documents. Absent attributes get defaults, whereas a malformed version or row
 * limit is refused with an error quoting the text as received. No state is kept between calls.
 */
#include "appserver/DataSetDocuments.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "appserver/ErrorDocument.h"
#include "common/Compression.h"
#include "common/TextUtils.h"
#include "common/XmlHelpers.h"
#include "platform/Errors.h"

namespace {

int64_t ParseVersion(const std::string& text) {
  if (text.empty()) return 0;
  // Accepts a comma or a point as the decimal separator and drops the fraction: "12,7" becomes
  // 12.7 and then 12. The copy keeps the original text for the refusal.
  std::string normal = text;
  std::replace(normal.begin(), normal.end(), ',', '.');
  char* end = nullptr;
  const double value = std::strtod(normal.c_str(), &end);
  // Trailing characters are refused, not ignored: "1,2,3" becomes "1.2.3", where strtod stops at
  // the second point. Infinities, NaN and negative values are refused too.
  if (end == normal.c_str() || *end != '\0' || !std::isfinite(value) || value < 0) {
    Refuse(refusal::kBadRequest, fmt::format("Неверная версия данных: '{}'", text));
  }
  return static_cast<int64_t>(std::floor(value));
}

int64_t ParseMaxRows(const std::string& text) {
  // Turns the conversion error into a refusal of the request. The sign is not checked here, so a
  // negative number passes through.
  try {
    return StrToInt64(text);
  } catch (const EConvertError&) {
    Refuse(refusal::kBadRequest, fmt::format("Неверное число строк maxRows: '{}'", text));
  }
}

}  // namespace

std::string MetadataDocument(const DataSetMetadata& metadata) {
  XmlNode root = NewXMLRoot("METADATA");
  // Writes one part with a "field" child for each entry; an empty list still leaves its part
  // element in the document.
  auto write = [&](const char* name, const std::vector<DataSetField>& list) {
    XmlNode part = root.AppendChild(name);
    for (const DataSetField& field : list) {
      XmlNode item = part.AppendChild("field");
      // The enum's numeric value goes into the document, so renumbering DataSetType changes what
      // readers receive.
      item.SetAttribute("type", static_cast<int>(field.type));
      item.SetAttribute("name", field.name);
      item.SetAttribute("len", field.length);
      item.SetAttribute("scale", field.scale);
    }
  };
  write("fields", metadata.fields);
  write("header", metadata.header);
  write("params", metadata.params);
  return root.Xml();
}

DataSetFetchRequest ReadFetchTask(const XmlNode& task) {
  auto text = [&](const char* name) { return task.GetAttribute(name).value_or(""); };
  auto list = [&](const char* name) {
    std::optional<std::string> value = task.GetAttribute(name);
    // An absent attribute gives an empty list; one that is present, even if empty, is left to
    // TextToValues.
    return value ? TextToValues(*value) : std::vector<std::string>();
  };
  DataSetFetchRequest request;
  request.provider = text("providerName");
  request.paramNames = list("paramNames");
  request.paramValues = list("paramValues");
  request.fields = list("fields");
  request.indexFieldNames = list("indexFieldNames");
  request.indexFieldValues = list("indexFieldValues");
  request.headFields = list("headFields");
  const std::string maxRows = text("maxRows");
  // An absent or empty maxRows becomes -1, which keeps it apart from an explicit "0".
  request.maxRows = maxRows.empty() ? -1 : ParseMaxRows(maxRows);
  request.dataVersion = ParseVersion(text("dataVersion"));
  return request;
}

XmlNode FetchAnswerDocument(const DataSetFetchAnswer& answer) {
  XmlNode root = NewXMLRoot("DATASETFETCH");
  root.SetAttribute("recordCount", answer.recordCount);
  root.SetAttribute("fieldCount", answer.fieldCount);
  root.SetAttribute("rowCount", answer.rowCount);
  // These two counts are taken from the same lists that are joined with line feeds below, so they
  // agree with the values in HEADER and DELETED. The record, field and row counts are copied from
  // the answer as they are.
  root.SetAttribute("headerCount", static_cast<int64_t>(answer.header.size()));
  root.SetAttribute("deletedCount", static_cast<int64_t>(answer.deleted.size()));
  root.SetAttribute("dataVersion", answer.dataVersion);
  root.SetAttribute("finished", answer.finished ? "1" : "0");
  std::string header;
  AppendListText(header, answer.header, '\n');
  root.AppendChild("HEADER").AppendCData(header);
  std::string deleted;
  AppendListText(deleted, answer.deleted, '\n');
  root.AppendChild("DELETED").AppendCData(deleted);
  // The rows arrive already joined as text and are not checked against rowCount here.
  root.AppendChild("RESULT").AppendCData(answer.rows);
  return root;
}
