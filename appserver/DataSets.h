#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/XmlNode.h"
#include "common/protocol/FieldKinds.h"
#include "common/protocol/ListText.h"

// Data providers served from an SQLite database: every table and view of the database's
// main schema is a provider of the same name, except the database's own tables
// ("sqlite_*") and the change log this service keeps beside the data ("ks_dataset_*").
//
// Metadata: the provider's columns with their kinds read from the declared column types;
// the header fields PROVIDER, RECORDCOUNT, DATAVERSION and KEYFIELDS; one parameter per
// column (a parameter filters the rows by equality with its column).
//
// Fetch: parameters filter by equality, `fields` choose the columns, index fields order the
// rows and index values continue after the given key, at most `maxRows` rows per answer.
// Each table's rows are tracked by triggers that the service installs: a change counter
// per provider (its data version) and a log of the keys inserted, changed and deleted at
// each version, so that a client holding version V gets only the rows changed after V and
// the keys deleted after V. The triggers live in the database, so changes made by any
// program that writes the file are counted.
//
// Every name that reaches SQL is looked up in the database's own catalogue (without regard
// to ASCII case) and written in the catalogue's spelling as a quoted identifier; every
// value is a bound parameter. An unknown name is refused before any statement that uses it
// is prepared.
//
// Built once by the server core and shared by every request thread and every front (HTTP,
// CORBA); all members are thread-safe (one connection, used under a lock).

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

struct DataSetDatabase;

class DataSetService {
 public:
  // Opens the database for reading and writing (it must exist) and installs the change
  // tracking. Throws Exception naming the file when it cannot be opened or is no database.
  explicit DataSetService(const std::string& databaseFile);
  ~DataSetService();
  DataSetService(const DataSetService&) = delete;
  DataSetService& operator=(const DataSetService&) = delete;

  // The providers' names in catalogue order.
  std::vector<std::string> Providers();

  // Refuses (ETaskRefused) an unknown provider.
  DataSetMetadata Metadata(const std::string& provider);
  // Refuses an unknown provider or name, and arguments that do not fit together.
  DataSetFetchAnswer Fetch(const DataSetFetchRequest& request);

  // The metadata as a document: root METADATA with the children "fields", "header" and
  // "params", each holding one "field" element per definition with the attributes type,
  // name, len and scale.
  std::string MetadataDocument(const std::string& provider);

  // Answers a DATASETFETCH task (action "fetch").
  XmlNode HandleTask(const XmlNode& task);

 private:
  struct Provider;

  std::vector<std::string> ProviderNames();
  Provider Describe(const std::string& requestedName);
  void Track(const Provider& provider);

  std::mutex FLock;
  std::unique_ptr<DataSetDatabase> FDatabase;
  std::set<std::string> FTracked;  // providers whose triggers are in place
};

// Reads a DATASETFETCH task's attributes. Throws ETaskRefused for a value of the wrong form.
DataSetFetchRequest ReadFetchTask(const XmlNode& task);

// The answer document: root DATASETFETCH with the counters as attributes and the elements
// HEADER, DELETED and RESULT holding list text in a CDATA section.
XmlNode FetchAnswerDocument(const DataSetFetchAnswer& answer);
