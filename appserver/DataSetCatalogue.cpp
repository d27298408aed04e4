/*
 * Rules for names and column types that do not depend on the kind of database. Names are compared
 * after folding ASCII case, and both the check for the service's own tables and the lookup of a
 * requested name rest on that one comparison. A declared type is turned into a field by searching
 * it for fragments of type names, then reading the numbers in its parentheses. Everything here
 * works on its arguments and constant data alone.
 */
#include "appserver/DataSetCatalogue.h"

#include "common/TextUtils.h"

// Positions must match DataSetHeaderField: kHeaderDataVersion is 2, and so is the index of
// DATAVERSION.
const std::vector<DataSetField> kDataSetHeaderFields = {
    {"PROVIDER", DataSetType::String, 0, 0},
    {"RECORDCOUNT", DataSetType::Long, 0, 0},
    {"DATAVERSION", DataSetType::Currency, 0, 0},
    {"KEYFIELDS", DataSetType::String, 0, 0},
};

bool SameDataSetName(const std::string& a, const std::string& b) {
  return LowerCaseAscii(a) == LowerCaseAscii(b);
}

namespace {

bool StartsWithIgnoringCase(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && SameDataSetName(text.substr(0, prefix.size()), prefix);
}

}  // namespace

bool IsOwnTableName(const std::string& name, const std::string& systemPrefix) {
  // An empty systemPrefix would match every name, since any text starts with an empty prefix.
  return StartsWithIgnoringCase(name, systemPrefix) ||
         StartsWithIgnoringCase(name, kDataSetOwnPrefix);
}

DataSetField FieldOfDeclaredType(const std::string& name, const std::string& declared) {
  DataSetField field;
  field.name = name;
  const std::string upper = UpperCaseAscii(declared);
  auto has = [&](const char* part) { return upper.find(part) != std::string::npos; };
  // The first match wins, so the order decides types that hold several fragments. A type with no
  // known fragment, or an empty one, becomes String.
  if (has("BLOB") || has("BINARY") || has("BYTEA")) {
    field.type = DataSetType::Binary;
  } else if (has("DATE") || has("TIME")) {
    field.type = DataSetType::DateTime;
  } else if (has("MONEY") || has("CURRENCY")) {
    field.type = DataSetType::Currency;
  } else if (has("INT")) {
    field.type = DataSetType::Long;
  } else if (has("DEC") || has("NUMERIC") || has("REAL") || has("FLOA") || has("DOUB")) {
    field.type = DataSetType::BCD;
  } else {
    field.type = DataSetType::String;
  }
  // "(LENGTH)" or "(PRECISION, SCALE)".
  const size_t open = declared.find('(');
  const size_t close = declared.find(')', open == std::string::npos ? 0 : open);
  if (open != std::string::npos && close != std::string::npos) {
    const std::string inside = declared.substr(open + 1, close - open - 1);
    const size_t comma = inside.find(',');
    // Without a comma the whole inside is the length: "VARCHAR(40)" gives 40 and "numeric(18,2)"
    // gives 18 with scale 2. Text that is no number counts as 0.
    field.length = StrToIntDef(Trim(inside.substr(0, comma)), 0);
    if (comma != std::string::npos) field.scale = StrToIntDef(Trim(inside.substr(comma + 1)), 0);
  }
  return field;
}

std::optional<std::string> DataSetProvider::Resolve(const std::string& requested) const {
  for (const DataSetField& column : columns) {
    if (SameDataSetName(column.name, requested)) return column.name;
  }
  // Columns are tried first, so a real column hides a row id of the same name.
  if (!rowIdName.empty() && SameDataSetName(rowIdName, requested)) return rowIdName;
  return std::nullopt;
}
