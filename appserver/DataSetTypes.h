#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/protocol/FieldKinds.h"

// The values a data-set request and its answer are made of.

// The kinds of a field, as the client numbers them.
using DataSetType = FieldKind;

struct DataSetField {
  std::string name;
  DataSetType type = DataSetType::String;
  int length = 0;
  int scale = 0;
};

struct DataSetMetadata {
  std::vector<DataSetField> fields;
  std::vector<DataSetField> header;
  std::vector<DataSetField> params;
};

// One fetch, as the DATASETFETCH task carries it.
struct DataSetFetchRequest {
  std::string provider;
  std::vector<std::string> paramNames;
  std::vector<std::string> paramValues;
  std::vector<std::string> fields;  // empty: every column
  std::vector<std::string> indexFieldNames;
  std::vector<std::string> indexFieldValues;  // empty, or one per index field
  std::vector<std::string> headFields;        // empty: no header
  int64_t maxRows = -1;                       // < 0: no limit; 0: counters and header only
  int64_t dataVersion = 0;                    // the client's version; 0: everything
};

// The answer to one fetch. The rows are kept as list text, row after row, each value
// followed by ";" and the last of a row by a line feed instead.
struct DataSetFetchAnswer {
  int64_t recordCount = 0;  // rows matching the parameters (and the version), all pages
  int64_t fieldCount = 0;
  int64_t rowCount = 0;  // rows in this answer
  std::string rows;
  std::vector<std::string> header;
  std::vector<std::string> deleted;  // keys deleted after the client's version
  int64_t dataVersion = 0;
  bool finished = true;
};
