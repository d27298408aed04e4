// The data providers of appserver on real SQLite databases: metadata from declared types,
// filtered and paged fetches, the change log behind dataVersion and DELETED, and names
// that try to reach SQL.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "CoreTestSupport.h"
#include "appserver/AppServerCore.h"
#include "appserver/DataSets.h"
#include "appserver/ErrorDocument.h"
#include "common/Compression.h"
#include "common/XmlHelpers.h"

namespace {

// A database file in a folder of its own, removed with the object.
class TestDatabase {
 public:
  // Two random numbers in the folder name keep concurrent test runs apart. The path must be set
  // before Execute runs, since that call opens the file and so creates it.
  explicit TestDatabase(const std::string& schema) {
    std::random_device random;
    FFolder = std::filesystem::temp_directory_path() /
              ("ks-datasets-test-" + std::to_string(random()) + std::to_string(random()));
    std::filesystem::create_directories(FFolder);
    FPath = (FFolder / "data.db").string();
    Execute(schema);
  }
  ~TestDatabase() {
    // The error-code overload keeps the destructor from throwing. Tests declare the database
    // before the service, so the service is destroyed first and the folder goes last.
    std::error_code ignored;
    std::filesystem::remove_all(FFolder, ignored);
  }

  const std::string& Path() const { return FPath; }

  // Runs SQL on a connection of its own, as another program writing the file would.
  void Execute(const std::string& sql) const {
    sqlite3* db = nullptr;
    // A fatal assertion needs a function returning void, and it leaves only Execute, not the test
    // that called it.
    ASSERT_EQ(sqlite3_open(FPath.c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    // The message is copied before it is freed, and the connection is closed before the result is
    // asserted, so a failing statement leaves no handle open.
    const std::string text = message ? message : "";
    sqlite3_free(message);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << text;
  }

  // Reads the main database file alone, in binary mode, so that two snapshots can be compared byte
  // for byte.
  std::string Bytes() const {
    std::ifstream file(FPath, std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
  }

 private:
  std::filesystem::path FFolder;
  std::string FPath;
};

// The rows of an answer, each row's values joined by "|".
std::vector<std::string> RowsOf(const DataSetFetchAnswer& answer) {
  // The answer holds all values in one encoded text, so the field and row counts are needed to cut
  // it back into a table. Cells are addressed column first, then row.
  const TextArray rows = TextToList(answer.rows, static_cast<int>(answer.fieldCount),
                                    static_cast<int>(answer.rowCount), false);
  std::vector<std::string> result;
  for (int row = 0; row < rows.Rows(); ++row) {
    std::string line;
    for (int column = 0; column < rows.Columns(); ++column) {
      line += (column ? "|" : "") + rows.At(column, row);
    }
    result.push_back(line);
  }
  return result;
}

// Runs an action and returns its refusal text, or a fixed marker when nothing was refused. Tests
// compare against that marker; an exception of another type passes through and fails the test.
std::string RefusalOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const ETaskRefused& refused) {
    return refused.Error().message;
  }
  return "(not refused)";
}

// The four providers cover the key variants: a single primary key, a view with no key, a composite
// key without a rowid, and a table that declares no key. The last column of kinds has no declared
// type on purpose of the metadata test.
const char kKinds[] =
    "CREATE TABLE kinds(id INTEGER PRIMARY KEY, name VARCHAR(40), born DATE, "
    "stamp TIMESTAMP, qty INT, price MONEY, amount DECIMAL(18, 2), ratio REAL, photo BLOB, "
    "note);"
    "CREATE VIEW cheap AS SELECT name, price FROM kinds WHERE price < 10;"
    "CREATE TABLE pairs(a TEXT, b INTEGER, v TEXT, PRIMARY KEY(a, b)) WITHOUT ROWID;"
    "CREATE TABLE plain(x TEXT);";

// The expected list is ordered by name, as kinds was created before cheap. Tables of SQLite and of
// the change log are left out of it, and asking for them by name is refused too.
TEST(DataSetServiceTest, ProvidersAreTheTablesAndViewsButNotTheDatabasesOwn) {
  TestDatabase database(kKinds);
  DataSetService service(database.Path());
  EXPECT_EQ(service.Providers(), (std::vector<std::string>{"cheap", "kinds", "pairs", "plain"}));
  EXPECT_NE(RefusalOf([&] { service.Metadata("sqlite_schema"); }), "(not refused)");
  EXPECT_NE(RefusalOf([&] { service.Metadata("ks_dataset_log"); }), "(not refused)");
}

// Types follow the declaration, not the stored data: INTEGER and INT give Long, DATE and TIMESTAMP
// both give DateTime, and DECIMAL(18, 2) gives BCD with length 18 and scale 2. REAL is BCD with
// neither, and an undeclared type falls back to String of length 0.
TEST(DataSetServiceTest, MetadataFromTheDeclaredTypes) {
  TestDatabase database(kKinds);
  DataSetService service(database.Path());
  const DataSetMetadata metadata = service.Metadata("KINDS");  // any letter case
  const struct {
    const char* name;
    DataSetType type;
    int length;
    int scale;
  } expected[] = {
      {"id", DataSetType::Long, 0, 0},       {"name", DataSetType::String, 40, 0},
      {"born", DataSetType::DateTime, 0, 0}, {"stamp", DataSetType::DateTime, 0, 0},
      {"qty", DataSetType::Long, 0, 0},      {"price", DataSetType::Currency, 0, 0},
      {"amount", DataSetType::BCD, 18, 2},   {"ratio", DataSetType::BCD, 0, 0},
      {"photo", DataSetType::Binary, 0, 0},  {"note", DataSetType::String, 0, 0},
  };
  // Fatal, because the loop below indexes the fields by the position of the expected entries.
  ASSERT_EQ(metadata.fields.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(metadata.fields[i].name, expected[i].name);
    EXPECT_EQ(metadata.fields[i].type, expected[i].type) << expected[i].name;
    EXPECT_EQ(metadata.fields[i].length, expected[i].length) << expected[i].name;
    EXPECT_EQ(metadata.fields[i].scale, expected[i].scale) << expected[i].name;
  }
  // Parameters match the fields in number, since a fetch can filter by column.
  ASSERT_EQ(metadata.params.size(), metadata.fields.size());
  std::vector<std::string> header;
  for (const DataSetField& field : metadata.header) header.push_back(field.name);
  EXPECT_EQ(header,
            (std::vector<std::string>{"PROVIDER", "RECORDCOUNT", "DATAVERSION", "KEYFIELDS"}));

  const XmlNode document = LoadXMLRoot(service.MetadataDocument("kinds"));
  // This takes the first child of fields, which is the id column. Its type is written as the
  // number of the enum value, 2 for Long.
  const XmlNode amount = ChildElements(GetChildNode(document, "fields")).begin().operator*();
  EXPECT_EQ(amount.GetAttribute("name").value_or(""), "id");
  EXPECT_EQ(amount.GetAttribute("type").value_or(""), "2");
  EXPECT_TRUE(GetChildNode(document, "header"));
  EXPECT_TRUE(GetChildNode(document, "params"));
}

TEST(DataSetServiceTest, CoreAnswersMetadataAsDocumentOrAsRecordFromTheSameProvider) {
  TestDatabase database(kKinds);
  test_support::ScratchFolder folder;
  // The rights grant nobody a single provider. They are written in capitals while the requests use
  // lower case, so the match has to ignore letter case. The tables plain and cheap exist in the
  // same database but are not granted.
  AppServerCore core(ParseAppServerOptions(
      {"--datasets", database.Path(), "--rights", folder.Make("rights", "NOBODY read=KINDS\n")}));
  astest::CoreClient client(core);
  // The login must come before the request is built, because the request copies the session number
  // at that moment.
  client.LoginNobody();
  WireRequest request = astest::Request("get_metadata", client.Session());
  // Only the providers the rights name: neither as a document nor as a record, nor fetched.
  request.providerName = "plain";
  // Both reply forms must pass the same rights check, otherwise one of them would reveal columns
  // that the other hides.
  for (bool asRecord : {false, true}) {
    request.metadataRecord = asRecord;
    const std::string refused = astest::CoreClient::Unpack(core.Handle(request));
    EXPECT_EQ(astest::ErrorMessage(refused),
              "У пользователя 'nobody' нет права читать провайдер данных 'plain'.")
        << refused;
  }
  const std::string fetched =
      client.Process("<DATASETFETCH action=\"fetch\" providerName=\"cheap\" maxRows=\"-1\"/>");
  // A fetch is held to the same right as metadata; the refusal carries code 9 and names the
  // provider.
  EXPECT_EQ(astest::ErrorCode(fetched), "9") << fetched;
  EXPECT_NE(fetched.find("'cheap'"), std::string::npos);
  request.metadataRecord = false;
  request.providerName = "kinds";

  // The two forms exclude each other: a document reply fills the body and no record, a record
  // reply fills the record and leaves the body empty.
  const WireReply document = core.Handle(request);
  EXPECT_FALSE(document.metadata);
  const XmlNode root = LoadXMLRoot(document.body);

  request.metadataRecord = true;
  const WireReply record = core.Handle(request);
  ASSERT_TRUE(record.metadata);
  EXPECT_TRUE(record.body.empty());
  // Every definition of the record is the document's, in the same order.
  auto same = [&](const char* part, const std::vector<DataSetField>& list) {
    // Each definition is flattened to name:type:len:scale, so id is "id:2:0:0" on both sides. The
    // document therefore has to write zero lengths and scales, as an absent attribute would give
    // "id:2::".
    std::vector<std::string> fromDocument;
    for (XmlNode field : ChildElements(GetChildNode(root, part))) {
      fromDocument.push_back(field.GetAttribute("name").value_or("") + ":" +
                             field.GetAttribute("type").value_or("") + ":" +
                             field.GetAttribute("len").value_or("") + ":" +
                             field.GetAttribute("scale").value_or(""));
    }
    std::vector<std::string> fromRecord;
    for (const DataSetField& field : list) {
      fromRecord.push_back(field.name + ":" + std::to_string(static_cast<int>(field.type)) + ":" +
                           std::to_string(field.length) + ":" + std::to_string(field.scale));
    }
    EXPECT_EQ(fromRecord, fromDocument) << part;
    // Two empty lists would compare equal, so emptiness is checked apart.
    EXPECT_FALSE(fromRecord.empty()) << part;
  };
  same("fields", record.metadata->fields);
  same("header", record.metadata->header);
  same("params", record.metadata->params);

  // Refusals stay error texts, without a record: an unknown provider, no session.
  request.providerName = "nothing";
  // The request still asks for a record here, which shows that an error arrives as body text even
  // in that mode.
  const WireReply unknown = core.Handle(request);
  EXPECT_FALSE(unknown.metadata);
  EXPECT_TRUE(unknown.body.starts_with("error:")) << unknown.body;
  // A granted provider is put back so that the missing session is the only reason left to refuse.
  request.providerName = "kinds";
  request.sessionId = "0";
  const WireReply noSession = core.Handle(request);
  EXPECT_FALSE(noSession.metadata);
  EXPECT_TRUE(noSession.body.starts_with("error:")) << noSession.body;
}

TEST(DataSetServiceTest, FilteredFetchChoosesFieldsAndEncodesValues) {
  TestDatabase database(std::string(kKinds) +
                        "INSERT INTO kinds(id, name, qty, price, photo, note) VALUES"
                        "(1, 'a;b', 5, 2.5, x'00FF', 'line\nbreak'),"
                        "(2, 'plain', 5, 20, NULL, NULL),"
                        "(3, 'other', 6, 1, NULL, 'x\\y');");
  DataSetService service(database.Path());
  DataSetFetchRequest request;
  request.provider = "kinds";
  // The name differs in case from the declared qty, and the value is text although the column is
  // INT. Rows 1 and 2 match; row 3 has 6.
  request.paramNames = {"QTY"};
  request.paramValues = {"5"};
  request.fields = {"id", "name", "photo", "note"};
  request.headFields = {"provider", "RECORDCOUNT"};
  const DataSetFetchAnswer answer = service.Fetch(request);
  EXPECT_EQ(answer.recordCount, 2);
  EXPECT_EQ(answer.fieldCount, 4);
  EXPECT_TRUE(answer.finished);
  // The blob 00 FF arrives as Base64 "AP8=" and NULL as empty text, while the semicolon and the
  // line break inside values survive the row encoding.
  EXPECT_EQ(RowsOf(answer), (std::vector<std::string>{"1|a;b|AP8=|line\nbreak", "2|plain||"}));
  // Header values come in the order the names were asked for, here also in mixed case.
  EXPECT_EQ(answer.header, (std::vector<std::string>{"kinds", "2"}));

  // Several parameters are combined with AND: two rows have quantity 5, but just one of them is
  // also named plain.
  request.paramNames = {"qty", "name"};
  request.paramValues = {"5", "plain"};
  request.fields = {};
  EXPECT_EQ(service.Fetch(request).recordCount, 1);
}

TEST(DataSetServiceTest, PagesOfTenThousandRowsFollowEachOtherWithoutLossOrRepeat) {
  // One transaction around the inserts avoids a commit per row. Ids are multiples of three, so a
  // key mistaken for a row offset would lose or repeat rows.
  std::string schema = "CREATE TABLE big(id INTEGER PRIMARY KEY, v TEXT);BEGIN;";
  for (int i = 1; i <= 10000; ++i) {
    schema +=
        "INSERT INTO big VALUES(" + std::to_string(i * 3) + ", 'v" + std::to_string(i) + "');";
  }
  TestDatabase database(schema + "COMMIT;");
  DataSetService service(database.Path());
  DataSetFetchRequest request;
  request.provider = "big";
  // The key is fetched last so that the loop can cut it from the end of a joined row.
  request.fields = {"v", "id"};
  request.indexFieldNames = {"id"};
  request.maxRows = 999;
  std::set<std::string> seen;
  int pages = 0;
  while (true) {
    const DataSetFetchAnswer answer = service.Fetch(request);
    ++pages;
    // The total ignores the continuation, so it stays at 10000 on every page.
    EXPECT_EQ(answer.recordCount, 10000);
    const std::vector<std::string> rows = RowsOf(answer);
    // A failed insertion into the set means that a row came twice.
    for (const std::string& row : rows) EXPECT_TRUE(seen.insert(row).second) << row;
    // The last page is shorter than the rest, so the loop has to end before the page size is
    // asserted.
    if (answer.finished) break;
    ASSERT_EQ(rows.size(), 999u);
    // The key of the last row becomes the start of the next page: the first page ends with
    // "v999|2997", so the second asks for ids above 2997.
    request.indexFieldValues = {rows.back().substr(rows.back().find('|') + 1)};
  }
  // Ten full pages hold 9990 rows and the eleventh holds the remaining 10.
  EXPECT_EQ(pages, 11);
  EXPECT_EQ(seen.size(), 10000u);
  EXPECT_TRUE(seen.count("v10000|30000"));
}

// A fetch of zero rows still says whether rows exist: plain holds two and is unfinished, while the
// empty providers are finished. Key fields are joined by a semicolon, fall back to rowid where a
// table declares no key, and are empty for a view.
TEST(DataSetServiceTest, ZeroRowsGivesCountersAndKeyFields) {
  TestDatabase database(std::string(kKinds) + "INSERT INTO plain VALUES('a'), ('b');");
  DataSetService service(database.Path());
  const struct {
    const char* provider;
    const char* keyFields;
    bool finished;
  } cases[] = {{"kinds", "id", true},
               {"pairs", "a;b", true},
               {"plain", "rowid", false},
               {"cheap", "", true}};
  for (const auto& c : cases) {
    DataSetFetchRequest request;
    request.provider = c.provider;
    request.maxRows = 0;
    request.headFields = {"KEYFIELDS"};
    const DataSetFetchAnswer answer = service.Fetch(request);
    EXPECT_EQ(answer.rowCount, 0) << c.provider;
    EXPECT_EQ(answer.finished, c.finished) << c.provider;
    EXPECT_EQ(answer.header, std::vector<std::string>{c.keyFields}) << c.provider;
  }
}

TEST(DataSetServiceTest, VersionAndDeletedReportWhatChangedSinceTheClientsVersion) {
  TestDatabase database(
      "CREATE TABLE items(id INTEGER PRIMARY KEY, v TEXT);"
      "INSERT INTO items VALUES(1, 'a'), (2, 'b'), (3, 'c'), (4, 'd');"
      "CREATE TABLE pairs(a TEXT, b INTEGER, PRIMARY KEY(a, b)) WITHOUT ROWID;"
      "INSERT INTO pairs VALUES('x', 1), ('y;z', 2);");
  DataSetService service(database.Path());
  DataSetFetchRequest request;
  request.provider = "items";
  // Without a client version the fetch returns the whole table and no deletions, plus the version
  // to compare with later.
  const DataSetFetchAnswer first = service.Fetch(request);
  EXPECT_EQ(first.recordCount, 4);
  EXPECT_TRUE(first.deleted.empty());
  const int64_t version = first.dataVersion;
  EXPECT_EQ(version, 1);  // tracking began when the server opened the file

  // Another program changes the file: two rows removed, one changed, one added.
  database.Execute(
      "DELETE FROM items WHERE id IN (1, 3); UPDATE items SET v = 'B' WHERE id = 2;"
      "INSERT INTO items VALUES(9, 'new');");
  // Asking from version 1 returns the changed row 2 and the new row 9. Row 4 was not touched, so
  // it is neither returned nor counted.
  request.dataVersion = version;
  const DataSetFetchAnswer since = service.Fetch(request);
  EXPECT_GT(since.dataVersion, version);
  EXPECT_EQ(since.deleted, (std::vector<std::string>{"1", "3"}));
  EXPECT_EQ(RowsOf(since), (std::vector<std::string>{"2|B", "9|new"}));
  EXPECT_EQ(since.recordCount, 2);

  // Starting from the newest version must give nothing and must not move the version, or an idle
  // client would never settle.
  request.dataVersion = since.dataVersion;
  const DataSetFetchAnswer unchanged = service.Fetch(request);
  EXPECT_EQ(unchanged.dataVersion, since.dataVersion);
  EXPECT_TRUE(unchanged.deleted.empty());
  EXPECT_EQ(unchanged.rowCount, 0);

  // A key moved is the old key deleted; a composite key is reported as a JSON array.
  database.Execute("UPDATE items SET id = 20 WHERE id = 4; DELETE FROM pairs WHERE b = 2;");
  EXPECT_EQ(service.Fetch(request).deleted, std::vector<std::string>{"4"});
  DataSetFetchRequest pairs;
  pairs.provider = "pairs";
  // Version 0 lies before the start of tracking; this call serves to learn the current version of
  // pairs.
  pairs.dataVersion = 0;
  const int64_t pairsVersion = service.Fetch(pairs).dataVersion;
  EXPECT_EQ(pairsVersion, 2);  // 1 when tracking began, then one delete
  database.Execute("DELETE FROM pairs WHERE a = 'x';");
  // The earlier delete of ('y;z', 2) is already covered by version 2, so only ('x', 1) is
  // reported. The JSON array keeps the text and the number apart.
  pairs.dataVersion = pairsVersion;
  EXPECT_EQ(service.Fetch(pairs).deleted, std::vector<std::string>{"[\"x\",1]"});
}

TEST(DataSetServiceTest, TablesMadeWhileServingAreTrackedWhenFirstAsked) {
  TestDatabase database("CREATE TABLE a(x TEXT);");
  DataSetService service(database.Path());
  database.Execute("CREATE TABLE later(id INTEGER PRIMARY KEY); INSERT INTO later VALUES(1);");
  DataSetFetchRequest request;
  request.provider = "later";
  // The row inserted before this fetch predates tracking and does not raise the version. The fetch
  // has to run before the next insert, which then moves the version from 1 to 2.
  EXPECT_EQ(service.Fetch(request).dataVersion, 1);  // tracking began with this request
  database.Execute("INSERT INTO later VALUES(2);");
  request.dataVersion = service.Fetch(request).dataVersion;
  EXPECT_EQ(request.dataVersion, 2);
  database.Execute("DELETE FROM later WHERE id = 1;");
  const DataSetFetchAnswer since = service.Fetch(request);
  // A delete adds a key to the deleted list but no changed row, so the row count is zero.
  EXPECT_EQ(since.deleted, std::vector<std::string>{"1"});
  EXPECT_EQ(since.rowCount, 0);
}

TEST(DataSetServiceTest, HostileNamesAreRefusedWithoutTouchingTheDatabase) {
  TestDatabase database(
      "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT); INSERT INTO t VALUES(1, 'one');"
      "CREATE TABLE secret(password TEXT); INSERT INTO secret VALUES('hunter2');");
  DataSetService service(database.Path());
  // The snapshot is taken once the service is open, because starting to track changes writes to
  // the file. The comparison at the end then covers the requests alone.
  const std::string before = database.Bytes();
  using Member = std::vector<std::string> DataSetFetchRequest::*;
  const struct {
    const char* provider;
    Member member;  // where the name goes; null: it is the provider
    const char* name;
  } cases[] = {
      {"t\"; DROP TABLE t; --", nullptr, ""},
      {"t'", nullptr, ""},
      {"t", &DataSetFetchRequest::fields, "v\" FROM secret --"},
      {"t", &DataSetFetchRequest::fields, "password"},  // another table's column
      {"t", &DataSetFetchRequest::paramNames, "id = 1 OR 1"},
      {"t", &DataSetFetchRequest::indexFieldNames, "v; DELETE FROM t"},
      {"t", &DataSetFetchRequest::headFields, "sqlite_version()"},
  };
  for (const auto& c : cases) {
    DataSetFetchRequest request;
    request.provider = c.provider;
    // The member pointer chooses which list of the request receives the name, so one loop covers
    // fields, parameters, index and header.
    if (c.member) (request.*c.member).push_back(c.name);
    // A parameter name needs a value beside it, or the request would be refused for unequal counts
    // before showing anything about the name.
    if (c.member == &DataSetFetchRequest::paramNames) request.paramValues.push_back("x");
    const std::string named = c.member ? c.name : c.provider;
    const std::string message = RefusalOf([&] { service.Fetch(request); });
    // Any refusal would not do: the message has to quote the offending name, which ties it to that
    // name.
    EXPECT_NE(message.find("'" + named + "'"), std::string::npos) << named << ": " << message;
  }
  // A value is only ever a value.
  DataSetFetchRequest byValue;
  byValue.provider = "t";
  byValue.paramNames = {"v"};
  // Spliced into the SQL, this value would make the condition true for the one row of t and give a
  // count of 1. Bound as a value it equals no v, so the count is 0.
  byValue.paramValues = {"x' OR '1'='1"};
  EXPECT_EQ(service.Fetch(byValue).recordCount, 0);
  EXPECT_EQ(database.Bytes(), before);
}

TEST(DataSetServiceTest, ArgumentsThatDoNotFitTogetherAreRefused) {
  TestDatabase database("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT);");
  DataSetService service(database.Path());
  DataSetFetchRequest request;
  request.provider = "t";
  request.paramNames = {"id", "v"};
  // Two names with one value leave a parameter unbound, so the request is refused rather than run
  // with a partial filter.
  request.paramValues = {"1"};
  EXPECT_NE(RefusalOf([&] { service.Fetch(request); }), "(not refused)");
  // The parameters are cleared so that the second refusal can come only from the index, which has
  // one name and two values.
  request.paramNames = {};
  request.paramValues = {};
  request.indexFieldNames = {"id"};
  request.indexFieldValues = {"1", "2"};
  EXPECT_NE(RefusalOf([&] { service.Fetch(request); }), "(not refused)");
}

// Opening must fail in the constructor, not at the first fetch, and leave no new file at a
// mistyped path.
TEST(DataSetServiceTest, AMissingDatabaseIsNotCreated) {
  const std::filesystem::path missing =
      std::filesystem::temp_directory_path() / "ks-datasets-missing" / "none.db";
  EXPECT_THROW(DataSetService service(missing.string()), Exception);
  EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST(DataSetTaskTest, TaskAttributesAndAnswerDocumentRoundTrip) {
  XmlNode task = NewXMLRoot("DATASETFETCH");
  task.SetAttribute("action", "fetch");
  task.SetAttribute("providerName", "t");
  // The list encoding must keep "a;b" as one name although the semicolon also separates entries;
  // the values below add a backslash and an empty last entry that must not be dropped.
  task.SetAttribute("paramNames", ListToText({"a;b", "c"}));
  task.SetAttribute("paramValues", ListToText({"x\\y", ""}));
  // This word stands for a list without entries and reads the same as the absent indexFieldNames.
  task.SetAttribute("fields", "emptyArray");
  task.SetAttribute("maxRows", "10");
  // The version arrives with a fraction, which is cut off: 12.75 becomes 12.
  task.SetAttribute("dataVersion", "12.75");
  const DataSetFetchRequest request = ReadFetchTask(task);
  EXPECT_EQ(request.paramNames, (std::vector<std::string>{"a;b", "c"}));
  EXPECT_EQ(request.paramValues, (std::vector<std::string>{"x\\y", ""}));
  EXPECT_TRUE(request.fields.empty());
  EXPECT_TRUE(request.indexFieldNames.empty());  // absent
  EXPECT_EQ(request.maxRows, 10);
  EXPECT_EQ(request.dataVersion, 12);

  // Text that is no number is refused instead of being read as zero, which would mean counters
  // alone.
  task.SetAttribute("maxRows", "ten");
  EXPECT_NE(RefusalOf([&] { ReadFetchTask(task); }), "(not refused)");

  DataSetFetchAnswer answer;
  answer.recordCount = 3;
  answer.fieldCount = 1;
  answer.rowCount = 1;
  // The value combines what could break the answer: "]]>" ends a CDATA section, XML parsers turn
  // CR LF into LF, and the line feed and semicolon have a role in the list text.
  AppendListText(answer.rows, {"]]>\r\n;"}, '\n');
  answer.header = {"h"};
  answer.deleted = {"k1", "k;2"};
  answer.dataVersion = 8;
  answer.finished = false;
  const std::string text = FetchAnswerDocument(answer).Xml();
  std::string result;
  ASSERT_TRUE(ExtractTagValue(text, "RESULT", result));
  EXPECT_EQ(TextToList(result, 1, 1, false).At(0, 0), "]]>\r\n;");
  std::string deleted;
  ASSERT_TRUE(ExtractTagValue(text, "DELETED", deleted));
  // Two keys are read back, and the semicolon inside the second must not split it into a third.
  const TextArray keys = TextToList(deleted, 2, 0, true);
  EXPECT_EQ(keys.At(0), "k1");
  EXPECT_EQ(keys.At(1), "k;2");
  // An unfinished answer states finished as "0" explicitly, and the number of deleted keys is
  // given so that a reader can size the list.
  EXPECT_NE(text.find("finished=\"0\""), std::string::npos);
  EXPECT_NE(text.find("deletedCount=\"2\""), std::string::npos);
}

}  // namespace
