#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "appserver/DataSetTypes.h"
#include "common/XmlNode.h"
#include "common/protocol/ListText.h"

// The texts of the data-set protocol: the metadata document, the DATASETFETCH
// task and its answer. Pure functions of their arguments.

// The metadata as a document: root METADATA with the children "fields", "header" and
// "params", each holding one "field" element per definition with the attributes type,
// name, len and scale.
std::string MetadataDocument(const DataSetMetadata& metadata);

// Reads a DATASETFETCH task's attributes. Throws ETaskRefused for a value of the wrong form.
DataSetFetchRequest ReadFetchTask(const XmlNode& task);

// The answer document: root DATASETFETCH with the counters as attributes and the elements
// HEADER, DELETED and RESULT holding list text in a CDATA section.
XmlNode FetchAnswerDocument(const DataSetFetchAnswer& answer);
