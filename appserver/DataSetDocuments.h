#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "appserver/DataSetTypes.h"
#include "common/XmlNode.h"

// The texts of the data-set protocol: list text, the metadata document, the DATASETFETCH
// task and its answer. Pure functions of their arguments.

// One value of list text: LF, CR, ";" and backslash preceded by a backslash.
void AppendEscaped(std::string& text, std::string_view value);

// Values written one after another, each followed by ";" and the last by `end`; LF, CR,
// ";" and backslash inside a value preceded by a backslash.
void AppendListText(std::string& text, const std::vector<std::string>& values, char end);

// The metadata as a document: root METADATA with the children "fields", "header" and
// "params", each holding one "field" element per definition with the attributes type,
// name, len and scale.
std::string MetadataDocument(const DataSetMetadata& metadata);

// Reads a DATASETFETCH task's attributes. Throws ETaskRefused for a value of the wrong form.
DataSetFetchRequest ReadFetchTask(const XmlNode& task);

// The answer document: root DATASETFETCH with the counters as attributes and the elements
// HEADER, DELETED and RESULT holding list text in a CDATA section.
XmlNode FetchAnswerDocument(const DataSetFetchAnswer& answer);
