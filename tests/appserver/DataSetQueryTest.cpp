// The SQL of a data-set fetch from resolved names: quoted identifiers, values as numbered
// or positional placeholders beside the text, the version filter and the continuation.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appserver/DataSetQuery.h"

namespace {

// Smallest valid input: one provider and two fields, with no filter, index, version or key
// expression. Each case starts from a fresh copy and sets just what it exercises, so every other
// part of the expected SQL comes from these values.
DataSetQueryInput Input() {
  DataSetQueryInput input;
  input.provider = "rates";
  input.fields = {"code", "rate"};
  return input;
}

// Each case builds the statements once and compares text and bound values separately. The count
// statement carries the filter alone, while the rows statement adds continuation, order and limit,
// so a total does not shrink as a client pages forward.
TEST(DataSetQueryTest, StatementsOfAFetch) {
  const std::string key = "CAST(\"id\" AS TEXT)";
  const struct {
    const char* what;
    DataSetQueryInput input;
    SqlPlaceholders placeholders;
    std::string count;
    std::string rows;  // empty: no rows statement
    std::vector<SqlValue> rowValues;
  } cases[] = {
      {"everything, unordered",
       Input(),
       SqlPlaceholders::Question,
       "SELECT count(*) FROM \"rates\"",
       "SELECT \"code\", \"rate\" FROM \"rates\"",
       {}},
      {"filtered and limited",
       [] {
         DataSetQueryInput in = Input();
         in.paramNames = {"code", "day"};
         in.paramValues = {"USD", "2024-01-02"};
         // The limit is bound as one row more than asked, 10 becoming 11, which is enough to tell
         // whether rows remain after the page.
         in.maxRows = 10;
         return in;
       }(),
       SqlPlaceholders::Question,
       "SELECT count(*) FROM \"rates\" WHERE \"code\" = ? AND \"day\" = ?",
       "SELECT \"code\", \"rate\" FROM \"rates\" WHERE \"code\" = ? AND \"day\" = ? LIMIT ?",
       {std::string("USD"), std::string("2024-01-02"), int64_t{11}}},
      {"numbered placeholders, continued after a key",
       [] {
         DataSetQueryInput in = Input();
         in.paramNames = {"code"};
         in.paramValues = {"EUR"};
         // The index columns are compared as one row value: with ("2024-01-02", "7") the next rows
         // are those of the same day with a greater id, then those of later days. ORDER BY must
         // name the same columns in the same order, or pages would skip or repeat rows.
         in.index = {"day", "id"};
         in.indexValues = {"2024-01-02", "7"};
         in.maxRows = 100;
         return in;
       }(),
       SqlPlaceholders::Dollar,
       "SELECT count(*) FROM \"rates\" WHERE \"code\" = $1",
       "SELECT \"code\", \"rate\" FROM \"rates\" WHERE \"code\" = $1 AND (\"day\", \"id\") > ($2, "
       "$3) ORDER BY \"day\", \"id\" LIMIT $4",
       {std::string("EUR"), std::string("2024-01-02"), std::string("7"), int64_t{101}}},
      {"continuation without a filter",
       [] {
         // Without a filter the WHERE clause begins at the key comparison, with no leading AND. As
         // maxRows stays unset, no LIMIT is written.
         DataSetQueryInput in = Input();
         in.index = {"id"};
         in.indexValues = {"7"};
         return in;
       }(),
       SqlPlaceholders::Question,
       "SELECT count(*) FROM \"rates\"",
       "SELECT \"code\", \"rate\" FROM \"rates\" WHERE (\"id\") > (?) ORDER BY \"id\"",
       {std::string("7")}},
      {"counters alone",
       [] {
         DataSetQueryInput in = Input();
         // Zero rows means no rows statement at all, which the case marks with an empty expected
         // text.
         in.maxRows = 0;
         return in;
       }(),
       SqlPlaceholders::Dollar,
       "SELECT count(*) FROM \"rates\"",
       "",
       {}},
      {"names that hold quotes stay names",
       [] {
         DataSetQueryInput in = Input();
         // A double quote inside a name is doubled, so a"b becomes "a""b" and cannot end the
         // identifier early. The hostile value stays out of the SQL text and appears among the
         // bound values only.
         in.provider = "a\"b";
         in.fields = {"x\" FROM secret --"};
         in.paramNames = {"q'"};
         in.paramValues = {"'; DROP TABLE rates; --"};
         return in;
       }(),
       SqlPlaceholders::Question,
       "SELECT count(*) FROM \"a\"\"b\" WHERE \"q'\" = ?",
       "SELECT \"x\"\" FROM secret --\" FROM \"a\"\"b\" WHERE \"q'\" = ?",
       {std::string("'; DROP TABLE rates; --")}},
  };
  for (const auto& c : cases) {
    const DataSetQueries queries = BuildFetchQueries(c.input, c.placeholders);
    EXPECT_EQ(queries.count.sql, c.count) << c.what;
    // Just the filter values belong to the count: the continued case binds one here but four for
    // its rows.
    EXPECT_EQ(queries.count.values.size(), c.input.paramValues.size()) << c.what;
    EXPECT_FALSE(queries.version) << c.what;
    EXPECT_FALSE(queries.deleted) << c.what;
    ASSERT_EQ(queries.rows.has_value(), !c.rows.empty()) << c.what;
    if (queries.rows) {
      EXPECT_EQ(queries.rows->sql, c.rows) << c.what;
      EXPECT_EQ(queries.rows->values, c.rowValues) << c.what;
    }
  }
}

// With a key expression and a version, the fetch is narrowed to keys logged as changed after that
// version, and two more statements read the current version and the deleted keys.
TEST(DataSetQueryTest, ATrackedProviderSinceAVersionReadsTheLog) {
  for (SqlPlaceholders placeholders : {SqlPlaceholders::Question, SqlPlaceholders::Dollar}) {
    DataSetQueryInput input = Input();
    input.keyExpression = "CAST(\"id\" AS TEXT)";
    input.paramNames = {"code"};
    input.paramValues = {"USD"};
    input.index = {"id"};
    input.maxRows = 5;
    input.dataVersion = 42;
    const DataSetQueries queries = BuildFetchQueries(input, placeholders);
    const bool q = placeholders == SqlPlaceholders::Question;
    // Numbering starts again at 1 in each statement, so mark(1) is the filter value in the rows
    // but the provider in the version query.
    auto mark = [&](int n) { return q ? std::string("?") : "$" + std::to_string(n); };
    const std::string filter = " FROM \"rates\" WHERE \"code\" = " + mark(1) +
                               " AND CAST(\"id\" AS TEXT) IN (SELECT key FROM ks_dataset_log "
                               "WHERE provider = " +
                               mark(2) + " AND version > " + mark(3) + " AND deleted = 0)";
    // The provider is quoted as a name in FROM, yet bound as a plain value when matched against
    // the log.
    const std::vector<SqlValue> filterValues = {std::string("USD"), std::string("rates"),
                                                int64_t{42}};
    EXPECT_EQ(queries.count.sql, "SELECT count(*)" + filter);
    EXPECT_EQ(queries.count.values, filterValues);
    ASSERT_TRUE(queries.version);
    EXPECT_EQ(queries.version->sql,
              "SELECT version FROM ks_dataset_versions WHERE provider = " + mark(1));
    EXPECT_EQ(queries.version->values, std::vector<SqlValue>{std::string("rates")});
    ASSERT_TRUE(queries.deleted);
    // Deleted keys are chosen by provider and version alone. The filter on code plays no part, so
    // a client may be told of keys it never received.
    EXPECT_EQ(queries.deleted->sql, "SELECT key FROM ks_dataset_log WHERE provider = " + mark(1) +
                                        " AND version > " + mark(2) +
                                        " AND deleted = 1 ORDER BY version");
    EXPECT_EQ(queries.deleted->values, (std::vector<SqlValue>{std::string("rates"), int64_t{42}}));
    ASSERT_TRUE(queries.rows);
    EXPECT_EQ(queries.rows->sql,
              "SELECT \"code\", \"rate\"" + filter + " ORDER BY \"id\" LIMIT " + mark(4));
    std::vector<SqlValue> rowValues = filterValues;
    rowValues.push_back(int64_t{6});
    EXPECT_EQ(queries.rows->values, rowValues);
  }
}

// With no version to compare against, the count is unrestricted and no deletions are asked for,
// but the version is still read so that the client can send it next time.
TEST(DataSetQueryTest, ATrackedProviderWithoutAVersionReadsEverythingAndItsVersion) {
  DataSetQueryInput input = Input();
  input.keyExpression = "CAST(\"id\" AS TEXT)";
  const DataSetQueries queries = BuildFetchQueries(input, SqlPlaceholders::Question);
  EXPECT_EQ(queries.count.sql, "SELECT count(*) FROM \"rates\"");
  EXPECT_TRUE(queries.version);
  EXPECT_FALSE(queries.deleted);
}

// Names double the double quote and texts double the single one; the other kind passes through
// unchanged.
TEST(DataSetQueryTest, QuotingDoublesTheQuoteItUses) {
  EXPECT_EQ(QuoteName("plain"), "\"plain\"");
  EXPECT_EQ(QuoteName("a\"b'c"), "\"a\"\"b'c\"");
  EXPECT_EQ(QuoteText("it's \"x\""), "'it''s \"x\"'");
}

}  // namespace
