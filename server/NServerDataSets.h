#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/protocol/ListText.h"
#include "jobs/NServerIntf.h"
#include "server/NDataTypes.h"

// The data-set side of the session: the records of provider metadata, and the pure
// conversions between the session's arguments and what travels to and from the server
// (the DATASETFETCH task's attributes, the fetch reply, both forms of the metadata
// answer). Stateless; any thread, each call on values of its own.

// One field, header value or parameter of a data provider. `unused` is never filled.
struct TNServerFieldDef {
  std::string Name;
  TNDataType DataType = dtString;
  int32_t Length = 0;
  int32_t Scale = 0;
  bool unused = false;
};

struct TNServerMetadata {
  std::vector<TNServerFieldDef> Fields;
  std::vector<TNServerFieldDef> Header;
  std::vector<TNServerFieldDef> Params;
};

// What a fetch gives back besides its rows.
struct TNServerFetchReply {
  TextArray Rows{0, 0, false};    // fieldCount x rowCount
  TextArray Header{0, 0, true};   // headerCount
  TextArray Deleted{0, 0, true};  // deletedCount
  int32_t RecordCount = 0;
  double DataVersion = 0;
  bool Finished = false;
};

// The metadata answer of a transport. A text is a document whose root has the children
// "fields", "header" and "params" (any letter case, each required; a missing one fails
// with "XML format error: child node with name \"%s\" not found"), each child node of them
// one definition from its attributes type, name, len and scale. Any other answer is an
// array of three parts (fields, header, params), each an array of four parallel arrays:
// data types, names, lengths, scales. A text that is a server error ("error:",
// "exception:", "ORV-") is raised as that error (ENError).
TNServerMetadata MetadataFromData(const TNServerData& data);

// The currency value as the task carries it: decimal text with "." and at most four
// decimals, trailing zeros dropped ("12", "12.5").
std::string CurrencyToText(double value);
// The reverse; "," is taken for "." too. Throws EConvertError for anything else.
double TextToCurrency(const std::string& text);

// Reads a fetch reply: the counters recordCount, fieldCount, rowCount, headerCount,
// deletedCount, dataVersion and finished by plain text search (each required: a missing one
// fails with "XMLPr.ExtractVal:\rXML format error!"), finished true exactly for "1", then
// the list texts of HEADER, DELETED and RESULT (each optional; absent is empty).
TNServerFetchReply DecodeFetchReply(const std::string& text);
