#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "common/log.hpp"
#include "common/sql/connection.hpp"
#include "common/sql/dialect.hpp"
#include "common/sql/pool.hpp"
#include "common/sql/url.hpp"
#include "support/temp_dir.hpp"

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

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// An SQLite URL's mode is SQLite's: ro and rw never create a missing file,
// ro writes nothing into an existing one (the driver refuses the write),
// memory keeps the database off the disk; Connection::open and Pool::open
// alike.
TEST(ConnectUrl, SqliteModeDecidesWhatTheOpenMayCreateAndWrite) {
  struct Case {
    const char* query;
    bool file_exists;
    bool opens;
    bool writes;
    bool file_after;
  };
  const Case cases[] = {
      {"", false, true, true, true},
      {"?mode=rwc", false, true, true, true},
      {"?mode=rw", false, false, false, false},
      {"?mode=ro", false, false, false, false},
      {"?statement_cache=off&mode=ro", false, false, false, false},
      {"?mode=rw", true, true, true, true},
      {"?mode=ro", true, true, false, true},
      {"?mode=ro&mode=rwc", false, true, true, true},
      {"?mode=memory", false, true, true, false},
  };
  for (const Case& c : cases) {
    for (const bool pooled : {false, true}) {
      SCOPED_TRACE(std::string(c.query) + (c.file_exists ? " on an existing file" : " on a missing file") +
                   (pooled ? " (pool)" : " (connection)"));
      testing::TempDir dir;
      const std::string path = dir.file("db.sqlite");
      if (c.file_exists) {
        auto made = Connection::open_sqlite(path);
        ASSERT_TRUE(made);
        ASSERT_TRUE(made->exec("CREATE TABLE t (x); INSERT INTO t VALUES (1);"));
      }
      const std::string before = file_bytes(path);
      const std::string url = "sqlite://" + path + c.query;
      Result<void, SqlError> wrote = Err(SqlError{0, "not opened"});
      bool opened = false;
      auto write = [](Connection& conn) { return conn.exec("CREATE TABLE IF NOT EXISTS t (x); INSERT INTO t VALUES (2);"); };
      if (pooled) {
        auto pool = Pool::open(url, PoolOptions{.max_connections = 2});
        opened = static_cast<bool>(pool);
        if (pool) {
          auto lease = (*pool)->acquire();
          ASSERT_TRUE(lease) << lease.error().message;
          wrote = write(**lease);
        }
      } else {
        auto conn = Connection::open(url);
        opened = static_cast<bool>(conn);
        if (conn) wrote = write(*conn);
      }
      EXPECT_EQ(opened, c.opens);
      if (c.opens) {
        EXPECT_EQ(static_cast<bool>(wrote), c.writes) << (wrote ? "" : wrote.error().message);
        if (!c.writes) EXPECT_EQ(wrote.error().message, "attempt to write a readonly database");
      }
      EXPECT_EQ(std::filesystem::exists(path), c.file_after);
      if (c.file_exists && !c.writes) EXPECT_EQ(file_bytes(path), before);
    }
  }
  auto bad = parse_connect_url("sqlite:///x.db?mode=RO");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "invalid mode value in SQLite URL (expected ro, rw, rwc or memory)");
}

TEST(ConnectUrl, OtherSchemesFailWithoutEchoingTheUrl) {
  auto t = parse_connect_url("mysql://root:hunter2@db/app");
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().message, "unsupported database URL scheme: mysql");
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// A URL written without its scheme starts with its user name, password or
// host: no part of it may reach the message (the scheme was lower-cased, so
// the secrets are looked for in lower case too), through any way of opening.
TEST(ConnectUrl, UrlWithoutSchemeIsRefusedWithoutEchoingAnyOfIt) {
  struct Case {
    const char* url;
    const char* secret;
  };
  const Case cases[] = {
      {"SecretPass@db:5432/x", "SecretPass"},
      {"alice_admin:Hunter2pw@db:5432/app", "alice_admin"},
      {"alice_admin:Hunter2pw@db:5432/app", "Hunter2pw"},
      {":Hunter2pw@db/app", "Hunter2pw"},
      {"db-internal-host.corp:5432/app", "db-internal-host"},
      {"alice_admin:Hunter2pw@db/app?next=postgres://x", "alice_admin"},
      {"Hunter2pw@db://app", "Hunter2pw"},
      {"//alice_admin:Hunter2pw@db/app", "Hunter2pw"},
      // libpq reads what does not start with "postgres://" as key=value
      // settings and quotes the text it cannot read.
      {"postgres:Hunter2pw@db/app", "Hunter2pw"},
      {"postgresql:alice_admin@db", "alice_admin"},
      {"", ""},
  };
  const std::string expected = "unsupported database URL: no scheme (expected postgresql://, postgres:// or sqlite://)";
  auto capture = log::CaptureSink::install();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto parsed = parse_connect_url(c.url);
    ASSERT_FALSE(parsed);
    auto conn = Connection::open(c.url);
    ASSERT_FALSE(conn);
    PoolOptions options;
    options.acquire_timeout = std::chrono::seconds(1);
    auto pool = Pool::open(c.url, options);
    ASSERT_FALSE(pool);
    for (const std::string& message : {parsed.error().message, conn.error().message, pool.error().message}) {
      EXPECT_EQ(message, expected);
      if (*c.secret != '\0') {
        EXPECT_EQ(lower(message).find(lower(c.secret)), std::string::npos);
      }
    }
  }
  for (const auto& event : capture->events()) {
    for (const Case& c : cases) {
      if (*c.secret == '\0') continue;
      EXPECT_EQ(lower(event.message).find(lower(c.secret)), std::string::npos) << event.message;
      for (const auto& f : event.fields) EXPECT_EQ(lower(f.value).find(lower(c.secret)), std::string::npos);
    }
  }
}

// libpq quotes the part of a connection string it cannot read, and repeats
// a whole URI it cannot parse: open_postgres names the problem with none of
// that text. No server is needed; nothing listens on port 1.
TEST(ConnectUrl, OpenPostgresNeverEchoesTheConnectionString) {
  struct Case {
    const char* conninfo;
    const char* secret;
  };
  const Case cases[] = {
      {"host=127.0.0.1 port=1 user=alice password=PW kv2 dbname=d", "kv2"},
      {"host=127.0.0.1 port=1 user=alice password='PWkv3", "PWkv3"},
      {"host=127.0.0.1 port=1 user=alice password=PWkv4 dbname=d", "PWkv4"},
      {"passwd=PWkv5 host=127.0.0.1 port=1", "PWkv5"},
      {"postgresql://alice:PW%zz6@127.0.0.1:1/app", "PW%zz6"},
      {"postgresql://alice:PWv7@[::1/app", "PWv7"},
      {"postgresql://alice:PWv8@127.0.0.1:1/app?bogus=1", "PWv8"},
  };
  auto capture = log::CaptureSink::install();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.conninfo);
    auto conn = Connection::open_postgres(c.conninfo);
    ASSERT_FALSE(conn);
    EXPECT_FALSE(conn.error().message.empty());
    EXPECT_EQ(conn.error().message.find(c.secret), std::string::npos) << conn.error().message;
    EXPECT_EQ(conn.error().message.find("alice"), std::string::npos) << conn.error().message;
  }
  for (const auto& event : capture->events()) {
    for (const Case& c : cases) {
      EXPECT_EQ(event.message.find(c.secret), std::string::npos) << event.message;
      for (const auto& f : event.fields) EXPECT_EQ(f.value.find(c.secret), std::string::npos);
    }
  }
}

// The statement_cache key is ours: libpq refuses query keys it does not
// know, so the key leaves the URL and every other key stays, in order.
TEST(ConnectUrl, TakesTheStatementCacheKeyOutOfTheQuery) {
  struct Case {
    const char* url;
    const char* location;
    bool statement_cache;
  };
  const Case cases[] = {
      {"postgres://u:p@h/db?statement_cache=off", "postgres://u:p@h/db", false},
      {"postgres://u:p@h/db?sslmode=disable&statement_cache=off&application_name=x",
       "postgres://u:p@h/db?sslmode=disable&application_name=x", false},
      {"postgresql://h/db?options=-csearch_path%3Ds&statement_cache=OFF", "postgresql://h/db?options=-csearch_path%3Ds",
       false},
      {"postgres://h/db?statement_cache=off&statement_cache=on", "postgres://h/db", true},
      {"postgres://h/db?sslmode=disable", "postgres://h/db?sslmode=disable", true},
      // A "?" in the user information is the password's, not a query.
      {"postgres://u:pa?statement_cache=off@h/db", "postgres://u:pa?statement_cache=off@h/db", true},
      {"sqlite:///tmp/x.db?statement_cache=off", "/tmp/x.db", false},
      {"sqlite::memory:?statement_cache=off", ":memory:", false},
      {"sqlite:///tmp/x.db?mode=rwc", "/tmp/x.db", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto t = parse_connect_url(c.url);
    ASSERT_TRUE(t) << t.error().message;
    EXPECT_EQ(t->location, c.location);
    EXPECT_EQ(t->statement_cache, c.statement_cache);
  }
}

TEST(ConnectUrl, ABadStatementCacheValueFailsWithoutEchoingTheUrl) {
  for (const char* url : {"postgres://alice:Hunter2pw@db/app?statement_cache=Hunter2pw",
                          "postgres://alice:Hunter2pw@db/app?statement_cache", "sqlite:///tmp/a.db?statement_cache=0"}) {
    SCOPED_TRACE(url);
    auto parsed = parse_connect_url(url);
    ASSERT_FALSE(parsed);
    auto conn = Connection::open(url);
    ASSERT_FALSE(conn);
    for (const std::string& message : {parsed.error().message, conn.error().message}) {
      EXPECT_EQ(message, "invalid statement_cache value in database URL (expected on or off)");
    }
  }
}

TEST(ConnectUrl, AnUnsupportedSchemeIsNamedOnlyWhenWrittenAsScheme) {
  struct Case {
    const char* url;
    const char* message;
  };
  const Case cases[] = {
      {"MySQL://root:hunter2@db/app", "unsupported database URL scheme: mysql"},
      {"redis://localhost", "unsupported database URL scheme: redis"},
      {"db+pg.v2://h/app", "unsupported database URL scheme: db+pg.v2"},
      {"mysql:hunter2@db", "unsupported database URL: no scheme (expected postgresql://, postgres:// or sqlite://)"},
      {"2pg://h/app", "unsupported database URL: no scheme (expected postgresql://, postgres:// or sqlite://)"},
  };
  for (const Case& c : cases) {
    auto t = parse_connect_url(c.url);
    ASSERT_FALSE(t) << c.url;
    EXPECT_EQ(t.error().message, c.message) << c.url;
  }
}

}  // namespace
}  // namespace quorvel::common::sql
