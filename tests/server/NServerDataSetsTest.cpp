// The session's data-set operations against recorded replies: both forms of the metadata
// answer, the fetch reply's counters and list texts, and the DATASETFETCH task the session
// sends.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/XmlHelpers.h"
#include "jobs/NError.h"
#include "launch/RunLog.h"
#include "platform/Errors.h"
#include "server/NServerDataSets.h"
#include "server/NServerMain.h"
#include "tests/scripted/ScriptedToolkit.h"
#include "ui/Toolkit.h"

namespace {

// Comparing the names as one list checks count and order together. The tests do this with
// ASSERT_EQ before they index into the definitions, so a short list ends the test instead of being
// read past its end.
std::vector<std::string> Names(const std::vector<TNServerFieldDef>& fields) {
  std::vector<std::string> names;
  for (const TNServerFieldDef& field : fields) names.push_back(field.Name);
  return names;
}

// The fixed text for the case without an exception makes a missing error show up as a readable
// mismatch. Exceptions not derived from std::exception pass through to the test.
std::string MessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "(nothing raised)";
}

// The part names are matched without regard to letter case, as FIELDS, Header and params are all
// found here. The numeric types map as 2 to dtLong, 4 to dtBCD and 1 to dtDateTime, and a
// definition may lack len and scale, as STAMP does.
TEST(NServerMetadataTest, DocumentGivesEveryDefinitionInOrder) {
  const TNServerMetadata metadata = MetadataFromData(TNServerData::FromText(
      "<METADATA><FIELDS><f type=\"2\" name=\"id\" len=\"0\" scale=\"0\"/>"
      "<f type=\"4\" name=\"amount\" len=\"18\" scale=\"2\"/></FIELDS>"
      "<Header><h type=\"1\" name=\"STAMP\"/></Header>"
      "<params><p type=\"0\" name=\"city\" len=\"40\" scale=\"0\"/></params></METADATA>"));
  ASSERT_EQ(Names(metadata.Fields), (std::vector<std::string>{"id", "amount"}));
  EXPECT_EQ(metadata.Fields[0].DataType, dtLong);
  EXPECT_EQ(metadata.Fields[1].DataType, dtBCD);
  EXPECT_EQ(metadata.Fields[1].Length, 18);
  EXPECT_EQ(metadata.Fields[1].Scale, 2);
  EXPECT_FALSE(metadata.Fields[1].unused);
  ASSERT_EQ(Names(metadata.Header), std::vector<std::string>{"STAMP"});
  EXPECT_EQ(metadata.Header[0].DataType, dtDateTime);
  ASSERT_EQ(Names(metadata.Params), std::vector<std::string>{"city"});
  EXPECT_EQ(metadata.Params[0].Length, 40);
}

// An element without children gives an empty list, whether written as one tag or as a pair. The
// element itself must be there: the next test drops params and gets an error.
TEST(NServerMetadataTest, EmptyHeaderGivesNoHeaderDefinitions) {
  const TNServerMetadata metadata = MetadataFromData(TNServerData::FromText(
      "<M><fields><f type=\"0\" name=\"a\"/></fields><header/><params></params></M>"));
  EXPECT_EQ(metadata.Fields.size(), 1u);
  EXPECT_TRUE(metadata.Header.empty());
  EXPECT_TRUE(metadata.Params.empty());
}

TEST(NServerMetadataTest, DocumentOfTheWrongShapeFailsWithTheXmlMessages) {
  EXPECT_EQ(
      MessageOf([] { MetadataFromData(TNServerData::FromText("<M><fields/><header/></M>")); }),
      "XML format error: child node with name \"params\" not found");
  // Text with a comment but no element has no root. Just the start of this message is compared, so
  // whatever follows it is left open.
  EXPECT_EQ(MessageOf([] {
              MetadataFromData(TNServerData::FromText("<!-- nothing -->"));
            }).rfind("XML format error: root not found!", 0),
            0u);
}

TEST(NServerMetadataTest, ServerErrorTextIsRaisedAsThatError) {
  try {
    // The prefix "error:" turns the reply into an exception instead of metadata. The message comes
    // from the CDATA of MESSAGE and the code from the attribute, here 4.
    MetadataFromData(TNServerData::FromText(
        "error:<ERROR code=\"4\"><MESSAGE><![CDATA[Нет такого поставщика данных: 'x']]>"
        "</MESSAGE></ERROR>"));
    FAIL() << "no error raised";
  } catch (const ENError& error) {
    EXPECT_EQ(error.Msg(), "Нет такого поставщика данных: 'x'");
    EXPECT_EQ(error.Code(), 4);
  }
}

TNServerData Scalar(Variant value) {
  TNServerData data;
  data.Value = std::move(value);
  return data;
}

// One part of the array form from the four parallel columns.
TNServerData Part(const std::vector<int>& types, const std::vector<std::string>& names,
                  const std::vector<int>& lengths, const std::vector<int>& scales) {
  // The array form is stored by column, not by record, and in this order: types, names, lengths,
  // scales. Part({3}, {"price"}, {19}, {4}) is thus one definition named price with type 3, length
  // 19 and scale 4.
  std::vector<TNServerData> typeItems, nameItems, lengthItems, scaleItems;
  for (int type : types) typeItems.push_back(Scalar(Variant(type)));
  for (const std::string& name : names) nameItems.push_back(Scalar(Variant(name)));
  for (int length : lengths) lengthItems.push_back(Scalar(Variant(length)));
  for (int scale : scales) scaleItems.push_back(Scalar(Variant(scale)));
  return TNServerData::FromArray(
      {TNServerData::FromArray(typeItems), TNServerData::FromArray(nameItems),
       TNServerData::FromArray(lengthItems), TNServerData::FromArray(scaleItems)});
}

TEST(NServerMetadataTest, ArrayFormGivesTheSameRecords) {
  // The three parts carry no names, so their position decides: fields, header, params. An empty
  // header still needs its place, with four empty columns, or price would move into the header.
  const TNServerMetadata metadata = MetadataFromData(TNServerData::FromArray({
      Part({2, 5}, {"id", "photo"}, {0, 0}, {0, 0}),
      Part({}, {}, {}, {}),
      Part({3}, {"price"}, {19}, {4}),
  }));
  ASSERT_EQ(Names(metadata.Fields), (std::vector<std::string>{"id", "photo"}));
  EXPECT_EQ(metadata.Fields[1].DataType, dtBinary);
  EXPECT_TRUE(metadata.Header.empty());
  ASSERT_EQ(Names(metadata.Params), std::vector<std::string>{"price"});
  EXPECT_EQ(metadata.Params[0].DataType, dtCurrency);
  EXPECT_EQ(metadata.Params[0].Length, 19);
  EXPECT_EQ(metadata.Params[0].Scale, 4);
}

TEST(NServerMetadataTest, ArrayFormOfTheWrongShapeFails) {
  // One part where three are needed.
  EXPECT_THROW(MetadataFromData(TNServerData::FromArray({Part({}, {}, {}, {})})), ENError);
  // Here the number of parts is right, but the first has one type for two names. Columns of
  // different length cannot be joined into records and must raise an error.
  EXPECT_THROW(MetadataFromData(TNServerData::FromArray(
                   {Part({2}, {"a", "b"}, {0}, {0}), Part({}, {}, {}, {}), Part({}, {}, {}, {})})),
               ENError);
}

// A reply with every counter; `tail` follows the root's start tag.
std::string Reply(const std::string& finished, const std::string& tail) {
  // The record count of 5 differs from the row count of 2 on purpose of the checks below: a
  // decoder that mixed up the two would give a wrong RecordCount or a wrong number of rows.
  return "<DATASETFETCH recordCount=\"5\" fieldCount=\"2\" rowCount=\"2\" headerCount=\"1\" "
         "deletedCount=\"2\" dataVersion=\"17\" finished=\"" +
         finished + "\">" + tail + "</DATASETFETCH>";
}

TEST(NServerFetchReplyTest, DecodesCountersHeaderDeletedAndRows) {
  // In the list texts `;` separates values, a newline ends a row and a backslash takes the next
  // character literally. After C++ unescaping, `7;a\;b` gives "7" and "a;b". In the result, the
  // backslash before the first newline keeps it inside the value, so the rows are "1", "x\ny" and
  // "2", "".
  const TNServerFetchReply reply = DecodeFetchReply(
      Reply("1",
            "<HEADER><![CDATA[orders\n]]></HEADER><DELETED><![CDATA[7;a\\;b\n]]></DELETED>"
            "<RESULT><![CDATA[1;x\\\ny\n2;\n]]></RESULT>"));
  EXPECT_EQ(reply.RecordCount, 5);
  EXPECT_EQ(reply.DataVersion, 17);
  EXPECT_TRUE(reply.Finished);
  ASSERT_EQ(reply.Header.Columns(), 1);
  EXPECT_EQ(reply.Header.At(0), "orders");
  ASSERT_EQ(reply.Deleted.Columns(), 2);
  EXPECT_EQ(reply.Deleted.At(0), "7");
  EXPECT_EQ(reply.Deleted.At(1), "a;b");
  ASSERT_EQ(reply.Rows.Columns(), 2);
  ASSERT_EQ(reply.Rows.Rows(), 2);
  // At takes the column first and the row second: At(1, 0) is the second value of the first row,
  // At(0, 1) the first value of the second row.
  EXPECT_EQ(reply.Rows.At(0, 0), "1");
  EXPECT_EQ(reply.Rows.At(1, 0), "x\ny");
  EXPECT_EQ(reply.Rows.At(0, 1), "2");
  EXPECT_EQ(reply.Rows.At(1, 1), "");
}

// The attribute is compared with the text "1"; it is read neither as a number nor as a boolean
// word. Other values, the empty one included, mean false without an error, while a missing
// attribute raises one.
TEST(NServerFetchReplyTest, FinishedIsTrueOnlyForOne) {
  const struct {
    const char* value;
    bool finished;
  } cases[] = {{"1", true}, {"0", false}, {"true", false}, {"", false}, {"2", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(DecodeFetchReply(Reply(c.value, "")).Finished, c.finished) << c.value;
  }
}

TEST(NServerFetchReplyTest, MissingElementsGiveEmptyValuesOfTheirCounts) {
  // The arrays take their shape from the counters, not from the texts, so a reply without HEADER,
  // DELETED and RESULT can still be indexed up to its counts. Each such cell reads as an empty
  // string.
  const TNServerFetchReply reply = DecodeFetchReply(Reply("0", ""));
  ASSERT_EQ(reply.Deleted.Columns(), 2);  // deletedCount entries, all empty
  EXPECT_EQ(reply.Deleted.At(0), "");
  EXPECT_EQ(reply.Deleted.At(1), "");
  EXPECT_EQ(reply.Header.At(0), "");
  EXPECT_EQ(reply.Rows.At(1, 1), "");
}

TEST(NServerFetchReplyTest, EveryCounterIsRequired) {
  for (const char* counter : {"recordCount", "fieldCount", "rowCount", "headerCount",
                              "deletedCount", "dataVersion", "finished"}) {
    // Renaming the attribute in place keeps the document well formed and the other six counters
    // intact, so the error can come just from the one that is gone.
    std::string text = Reply("1", "");
    text.replace(text.find(counter), std::string(counter).size(), "other");
    EXPECT_EQ(MessageOf([&] { DecodeFetchReply(text); }), "XMLPr.ExtractVal:\rXML format error!")
        << counter;
  }
}

TEST(NServerFetchReplyTest, CountersFarBeyondTheReplyAreRefused) {
  // 100000 fields times 100000 rows would be 10,000,000,000 cells, for a result text of two
  // characters; that product does not fit into 32 bits either. Counts like these must end in an
  // ENError, not in an attempt to build the array.
  EXPECT_THROW(DecodeFetchReply("<R recordCount=\"0\" fieldCount=\"100000\" rowCount=\"100000\" "
                                "headerCount=\"0\" deletedCount=\"0\" dataVersion=\"0\" "
                                "finished=\"1\"><RESULT><![CDATA[a\n]]></RESULT></R>"),
               ENError);
  // A negative count is refused as well, even though the reply has no list text that it could
  // contradict.
  EXPECT_THROW(DecodeFetchReply("<R recordCount=\"0\" fieldCount=\"-1\" rowCount=\"1\" "
                                "headerCount=\"0\" deletedCount=\"0\" dataVersion=\"0\" "
                                "finished=\"1\"/>"),
               ENError);
}

TEST(NServerCurrencyTextTest, FourDecimalsAtMostAndBothSeparatorsRead) {
  EXPECT_EQ(CurrencyToText(0), "0");
  EXPECT_EQ(CurrencyToText(17), "17");
  EXPECT_EQ(CurrencyToText(12.5), "12.5");
  EXPECT_EQ(CurrencyToText(-3.14159), "-3.1416");
  EXPECT_EQ(TextToCurrency("12.5"), 12.5);
  EXPECT_EQ(TextToCurrency("12,5"), 12.5);
  EXPECT_THROW(TextToCurrency("12x"), EConvertError);
  EXPECT_THROW(TextToCurrency(""), EConvertError);
}

// A transport that answers every task with one recorded reply and keeps what was sent.
class RecordedTransport : public INServerConnection {
 public:
  // A test fills `reply` and `metadata` before the call and reads `sent` and `metadataProvider`
  // after it.
  std::string reply;
  TNServerData metadata;
  std::vector<std::string> sent;
  std::string metadataProvider;

  std::string GetConnectionMode() override { return "RECORDED"; }
  void Connect(const std::string&, bool) override {}
  void Disconnect() override {}
  void SetSessionID(int64_t) override {}
  void BeforeLogout() override {}
  std::string ProcessJob(const std::string& task, bool) override {
    sent.push_back(task);
    return reply;
  }
  // The job calls throw, so a fetch that went by way of a background job would fail its test.
  int32_t StartJob(const std::string&) override { throw Exception("not expected"); }
  bool CancelJob(int32_t) override { throw Exception("not expected"); }
  TNServerData GetJobStatus(int32_t) override { throw Exception("not expected"); }
  std::string FetchJob(int32_t) override { throw Exception("not expected"); }
  TNServerData GetMetadata(const std::string& providerName) override {
    metadataProvider = providerName;
    return metadata;
  }
};

// The fixture and the session share ownership of the transport, which lets a test set the reply
// and look at the sent task while the session uses the same object. The session is initialised but
// not logged in.
class NServerFetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitLogPath();
    SetToolkit(toolkit);
    server.Init(transport);
  }
  void TearDown() override {
    // The session is shut down while the toolkit is still installed; the process-wide toolkit
    // pointer is cleared after that, so no later test finds this one.
    server.Done();
    SetToolkit(nullptr);
  }

  std::shared_ptr<ScriptedToolkit> toolkit = std::make_shared<ScriptedToolkit>();
  std::shared_ptr<RecordedTransport> transport = std::make_shared<RecordedTransport>();
  TNServer server;
  TextArray header{0, 0, true};
  TextArray deleted{0, 0, true};
  bool finished = false;
  // Starts at a value that the recorded reply does not contain, so a Fetch that left it alone
  // would be noticed.
  int32_t recordCount = -1;
};

TEST_F(NServerFetchTest, SendsEveryAttributeAndEmptyArraysAsEmptyArray) {
  transport->reply = Reply("0", "<RESULT><![CDATA[1;a\n2;b\n]]></RESULT>");
  server.SetServerCompression(false);
  double dataVersion = 3.5;
  // `dataVersion` goes both ways: 3.5 is sent with the task and replaced by the 17 of the reply.
  // `header`, `finished`, `recordCount` and `deleted` are filled from the reply, and the rows are
  // the return value.
  const TextArray rows = server.Fetch("orders", {}, {}, {"id", "x;y"}, {}, {}, {}, 250, dataVersion,
                                      header, finished, recordCount, deleted);
  ASSERT_EQ(transport->sent.size(), 1u);
  const XmlNode task = LoadXMLRoot(transport->sent[0]);
  EXPECT_EQ(task.Name(), "DATASETFETCH");
  // An empty list is sent as the word emptyArray, which keeps it apart from a list holding one
  // empty string. A semicolon inside a name is escaped, so "id" and "x;y" travel as `id;x\;y`, the
  // same notation that the reply's texts use.
  const std::pair<const char*, const char*> expected[] = {
      {"action", "fetch"},
      {"providerName", "orders"},
      {"paramNames", "emptyArray"},
      {"paramValues", "emptyArray"},
      {"fields", "id;x\\;y"},
      {"indexFieldNames", "emptyArray"},
      {"indexFieldValues", "emptyArray"},
      {"headFields", "emptyArray"},
      {"maxRows", "250"},
      {"dataVersion", "3.5"},
      {"zip_result", "0"},
  };
  for (const auto& [name, value] : expected) {
    // The substitute text tells a missing attribute from one that was sent empty.
    EXPECT_EQ(task.GetAttribute(name).value_or("(absent)"), value) << name;
  }
  EXPECT_EQ(dataVersion, 17);
  EXPECT_EQ(recordCount, 5);
  EXPECT_FALSE(finished);
  EXPECT_EQ(deleted.Columns(), 2);
  ASSERT_EQ(rows.Rows(), 2);
  EXPECT_EQ(rows.At(1, 1), "b");
}

TEST_F(NServerFetchTest, ServerErrorIsRaisedByTheTask) {
  transport->reply =
      "error:<ERROR code=\"4\"><MESSAGE><![CDATA[Неизвестные имена]]></MESSAGE></ERROR>";
  double dataVersion = 0;
  // The error text takes the place of the DATASETFETCH document, so it has to be recognised before
  // the counters are looked for.
  EXPECT_THROW(server.Fetch("orders", {"a"}, {"1"}, {}, {}, {}, {}, 10, dataVersion, header,
                            finished, recordCount, deleted),
               ENError);
}

TEST_F(NServerFetchTest, GetMetadataAsksTheTransportForTheProvider) {
  // Metadata has its own call on the transport and does not travel as a task document. The
  // provider name must arrive with its letter case unchanged.
  transport->metadata = TNServerData::FromText(
      "<M><fields><f type=\"2\" name=\"id\"/></fields><header/><params/></M>");
  TNServerMetadata metadata;
  server.GetMetadata("Orders", metadata);
  EXPECT_EQ(transport->metadataProvider, "Orders");
  EXPECT_EQ(Names(metadata.Fields), std::vector<std::string>{"id"});
}

}  // namespace
