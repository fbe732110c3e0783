#include <gtest/gtest.h>

#include "common/sql/dialect.hpp"
#include "common/sql/url.hpp"

namespace quorvel::common::sql {
namespace {

TEST(ToNumberedPlaceholders, NumbersOnlyUnquotedMarks) {
  EXPECT_EQ(to_numbered_placeholders("a = ? AND b = '?' AND c = ?"), "a = $1 AND b = '?' AND c = $2");
  EXPECT_EQ(to_numbered_placeholders("x = 'it''s ?' OR y = ?"), "x = 'it''s ?' OR y = $1");
  EXPECT_EQ(to_numbered_placeholders("no marks"), "no marks");
  EXPECT_EQ(to_numbered_placeholders("?,?,?,?,?,?,?,?,?,?"), "$1,$2,$3,$4,$5,$6,$7,$8,$9,$10");
}

TEST(BackendNames, OnlyPostgresqlInAnyCaseIsPostgres) {
  EXPECT_TRUE(is_postgres_name("PostgreSQL"));
  EXPECT_TRUE(is_postgres_name("postgresql"));
  EXPECT_FALSE(is_postgres_name("MySQL"));
  EXPECT_FALSE(is_postgres_name("SQLite"));
  EXPECT_FALSE(is_postgres_name("postgres"));
}

TEST(AlreadyExists, MatchesTheThreePhrasesCaseSensitively) {
  EXPECT_TRUE(is_already_exists_error("relation \"t\" already exists"));
  EXPECT_TRUE(is_already_exists_error("duplicate key value violates unique constraint"));
  EXPECT_TRUE(is_already_exists_error("UNIQUE constraint failed: t.id"));
  EXPECT_FALSE(is_already_exists_error("permission denied for schema public"));
  EXPECT_FALSE(is_already_exists_error("Already Exists"));
}

struct UrlCase {
  const char* url;
  Backend backend;
  const char* location;
  bool in_memory;
};

class ConnectUrl : public ::testing::TestWithParam<UrlCase> {};

TEST_P(ConnectUrl, SelectsBackendByScheme) {
  auto t = parse_connect_url(GetParam().url);
  ASSERT_TRUE(t) << t.error().message;
  EXPECT_EQ(t->backend, GetParam().backend);
  EXPECT_EQ(t->location, GetParam().location);
  EXPECT_EQ(t->in_memory, GetParam().in_memory);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectUrl,
    ::testing::Values(UrlCase{"postgres://u:p@h/db", Backend::Postgres, "postgres://u:p@h/db", false},
                      UrlCase{"PostgreSQL://h/db", Backend::Postgres, "PostgreSQL://h/db", false},
                      UrlCase{"sqlite::memory:", Backend::Sqlite, ":memory:", true},
                      UrlCase{"sqlite://:memory:", Backend::Sqlite, ":memory:", true},
                      UrlCase{"sqlite:///tmp/x.db?mode=rwc", Backend::Sqlite, "/tmp/x.db", false},
                      UrlCase{"sqlite://data/x.db", Backend::Sqlite, "data/x.db", false}));

TEST(ConnectUrl, OtherSchemesFailWithoutEchoingTheUrl) {
  auto t = parse_connect_url("mysql://root:hunter2@db/app");
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().message, "unsupported database URL scheme: mysql");
}

}  // namespace
}  // namespace quorvel::common::sql
