#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "appserver/DataSetCatalogue.h"
#include "appserver/DataSetDocuments.h"
#include "appserver/DataSetTypes.h"
#include "common/XmlNode.h"

// Data providers served from a database, SQLite or PostgreSQL (DataSetSource): every table
// and view of the database's main schema (PostgreSQL: the connection's current schema) is a
// provider of the same name, except the database's own tables and the change log this
// service keeps beside the data ("ks_dataset_*").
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
// program that writes to it are counted.
//
// Every name that reaches SQL is looked up in the database's own catalogue (without regard
// to ASCII case) and written in the catalogue's spelling as a quoted identifier; every
// value is a bound parameter. An unknown name is refused before any statement that uses it
// is prepared.
//
// Built once by the server core and shared by every request thread and every front (HTTP,
// CORBA); all members are thread-safe (one connection, used under a lock).

class DataSetSource;

class DataSetService {
 public:
  // Opens the database (OpenDataSetSource: an SQLite file, which must exist, or a
  // PostgreSQL URI) and installs the change tracking. Throws Exception naming the file or
  // the URI (without its password) when it cannot be opened or is no database.
  explicit DataSetService(const std::string& databaseOrUri);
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
  // Refuses (ETaskRefused) an unknown provider.
  DataSetProvider Describe(const std::string& requestedName);

  std::mutex FLock;
  std::unique_ptr<DataSetSource> FSource;
};
