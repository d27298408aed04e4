// The PostgreSQL URI as --datasets takes it: told from an SQLite file, and shown without
// its password.

#include <gtest/gtest.h>

#include "appserver/PostgresDataSource.h"

namespace {

TEST(PostgresUriTest, IsToldFromAFileName) {
  // Both spellings of the scheme count, with a host after the slashes or without one.
  EXPECT_TRUE(IsPostgresUri("postgresql://db.example/data"));
  EXPECT_TRUE(IsPostgresUri("postgres:///data?host=/run/pg"));
  EXPECT_FALSE(IsPostgresUri("data.db"));
  // The scheme has to stand at the very start. Here it is in the middle of a path, so the name is
  // taken for a file.
  EXPECT_FALSE(IsPostgresUri("/srv/postgresql://x.db"));
}

TEST(PostgresUriTest, IsShownWithoutItsPassword) {
  // A password may stand before the host or in the query, and the last row has both. In the second
  // row it holds an @ and a colon itself: it runs from the first colon after the name to the last
  // @ before the path, so p@ss:w becomes ***.
  const struct {
    const char* uri;
    const char* shown;
  } cases[] = {
      {"postgresql://reader:s3cret@db:5432/data", "postgresql://reader:***@db:5432/data"},
      {"postgresql://reader:p@ss:w@db/data", "postgresql://reader:***@db/data"},
      {"postgresql://reader@db/data", "postgresql://reader@db/data"},
      {"postgresql:///data?host=/run/pg&user=ks", "postgresql:///data?host=/run/pg&user=ks"},
      {"postgresql://db/data?user=ks&password=s3cret&sslmode=require",
       "postgresql://db/data?user=ks&password=***&sslmode=require"},
      {"postgres://u:a@b@db/x?password=y", "postgres://u:***@db/x?password=***"},
  };
  for (const auto& c : cases) EXPECT_EQ(UriWithoutPassword(c.uri), c.shown) << c.uri;
}

}  // namespace
