// The per-connection statement cache, seen from outside: SQLite lists a
// connection's compiled statements in its sqlite_stmt table, PostgreSQL a
// session's prepared statements in pg_prepared_statements.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/sql/connection.hpp"
#include "postgres_env.hpp"

namespace quorvel::common::sql {
namespace {

namespace fs = std::filesystem;

// Runs `sql` with text parameters and gives column 0 of its first row as
// int64 (-1 when no row).
std::int64_t query_int(Connection& c, const std::string& sql, const std::vector<std::string>& params = {}) {
  auto stmt = c.prepare(sql);
  EXPECT_TRUE(stmt) << stmt.error().message;
  if (!stmt) return -1;
  for (std::size_t i = 0; i < params.size(); ++i) EXPECT_TRUE(stmt->bind_text(static_cast<int>(i + 1), params[i]));
  auto row = stmt->step();
  EXPECT_TRUE(row) << row.error().message;
  if (!row || !*row) return -1;
  return stmt->row().int64(0);
}

// How many compiled statements of this text the SQLite connection holds.
std::int64_t sqlite_handles(Connection& c, const std::string& text) {
  return query_int(c, "SELECT count(*) FROM sqlite_stmt WHERE sql = ?1", {text});
}

// How many times SQLite ran the one compiled statement of this text.
std::int64_t sqlite_runs(Connection& c, const std::string& text) {
  return query_int(c, "SELECT run FROM sqlite_stmt WHERE sql = ?1", {text});
}

// Executions of the session's prepared statement of this text; -1 when the
// session has none.
std::int64_t pg_executions(Connection& c, const std::string& text) {
  return query_int(c,
                   "SELECT (generic_plans + custom_plans)::bigint FROM pg_prepared_statements WHERE statement = $1",
                   {text});
}

std::int64_t pg_prepared_count(Connection& c) {
  return query_int(c, "SELECT count(*) FROM pg_prepared_statements");
}

// Steps `stmt` to its end, giving column 0 of each row as int64.
std::vector<std::int64_t> column0(Statement& stmt) {
  std::vector<std::int64_t> out;
  for (;;) {
    auto row = stmt.step();
    EXPECT_TRUE(row) << row.error().message;
    if (!row || !*row) return out;
    out.push_back(stmt.row().int64(0));
  }
}

std::int64_t add_one(Connection& c, const std::string& text, std::int64_t v) {
  auto stmt = c.prepare(text);
  EXPECT_TRUE(stmt) << stmt.error().message;
  if (!stmt) return -1;
  EXPECT_TRUE(stmt->bind_int64(1, v));
  auto row = stmt->step();
  EXPECT_TRUE(row && *row);
  return stmt->row().int64(0);
}

// ---- SQLite ----------------------------------------------------------------

TEST(SqliteStatementCache, ASecondPrepareOfATextRunsTheSameCompiledStatement) {
  struct Case {
    const char* url;
    std::int64_t handles_kept;
  };
  const Case cases[] = {{"sqlite::memory:", 1}, {"sqlite::memory:?statement_cache=off", 0}};
  const std::string text = "SELECT ?1 + 1";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto conn = Connection::open(c.url);
    ASSERT_TRUE(conn) << conn.error().message;
    EXPECT_EQ(add_one(*conn, text, 1), 2);
    EXPECT_EQ(add_one(*conn, text, 10), 11);
    EXPECT_EQ(sqlite_handles(*conn, text), c.handles_kept);
    if (c.handles_kept == 1) EXPECT_EQ(sqlite_runs(*conn, text), 2);
  }
}

TEST(SqliteStatementCache, AReusedStatementStartsWithEveryParameterNull) {
  auto conn = Connection::open_sqlite(":memory:");
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->exec("CREATE TABLE t (a, b)"));
  const std::string insert = "INSERT INTO t VALUES (?1, ?2)";
  {
    auto stmt = conn->prepare(insert);
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(stmt->bind_int64(1, 1));
    ASSERT_TRUE(stmt->bind_text(2, "first"));
    ASSERT_TRUE(stmt->run());
  }
  {
    auto stmt = conn->prepare(insert);
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(stmt->bind_int64(1, 2));  // ?2 left unbound: NULL, as on a fresh statement
    ASSERT_TRUE(stmt->run());
  }
  EXPECT_EQ(sqlite_runs(*conn, insert), 2);
  EXPECT_EQ(query_int(*conn, "SELECT count(*) FROM t WHERE a = 2 AND b IS NULL"), 1);
}

// A query dropped before its last row is rewound as it goes back: left
// running in the cache it would hold its read lock, and a writer on another
// connection could not commit.
TEST(SqliteStatementCache, AQueryDroppedMidwayHoldsNoLock) {
  const fs::path path = fs::temp_directory_path() / ("qv-stmt-lock-" + std::to_string(::getpid()) + ".db");
  fs::remove(path);
  {
    auto reader = Connection::open_sqlite(path.string());
    ASSERT_TRUE(reader);
    ASSERT_TRUE(reader->exec("CREATE TABLE t (v); INSERT INTO t VALUES (1), (2), (3);"));
    const std::string select = "SELECT v FROM t ORDER BY v";
    {
      auto stmt = reader->prepare(select);
      ASSERT_TRUE(stmt);
      auto row = stmt->step();
      ASSERT_TRUE(row && *row);
    }
    SqliteOptions impatient;
    impatient.busy_timeout = std::chrono::milliseconds(0);
    auto writer = Connection::open_sqlite(path.string(), impatient);
    ASSERT_TRUE(writer);
    auto wrote = writer->exec("INSERT INTO t VALUES (4)");
    EXPECT_TRUE(wrote) << wrote.error().message;

    auto again = reader->prepare(select);
    ASSERT_TRUE(again);
    EXPECT_EQ(column0(*again), (std::vector<std::int64_t>{1, 2, 3, 4}));
  }
  fs::remove(path);
}

TEST(SqliteStatementCache, KeepsTheMostRecentlyUsedTextsUpToItsBound) {
  auto conn = Connection::open_sqlite(":memory:");
  ASSERT_TRUE(conn);
  auto text = [](int i) { return "SELECT " + std::to_string(i); };
  for (int i = 1; i <= 64; ++i) ASSERT_EQ(query_int(*conn, text(i)), i);
  ASSERT_EQ(query_int(*conn, text(1)), 1);  // now the most recently used
  for (int i = 65; i <= 70; ++i) ASSERT_EQ(query_int(*conn, text(i)), i);
  // The counting query is running while it counts: 64 kept and itself.
  EXPECT_EQ(query_int(*conn, "SELECT count(*) FROM sqlite_stmt"), 64 + 1);
  // Each of the two queries here takes a place once its first use ends,
  // pushing out texts 8 and 9.
  EXPECT_EQ(sqlite_handles(*conn, text(1)), 1);
  for (int i = 2; i <= 9; ++i) EXPECT_EQ(sqlite_handles(*conn, text(i)), 0) << text(i);
  for (int i = 10; i <= 70; ++i) EXPECT_EQ(sqlite_handles(*conn, text(i)), 1) << text(i);
}

TEST(SqliteStatementCache, NestedUsesOfOneTextEachGetTheirOwnStatement) {
  auto conn = Connection::open_sqlite(":memory:");
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->exec("CREATE TABLE t (v); INSERT INTO t VALUES (1), (2), (3);"));
  const std::string select = "SELECT v FROM t ORDER BY v";
  {
    auto warm = conn->prepare(select);  // puts a compiled statement in the cache
    ASSERT_TRUE(warm);
  }
  auto outer = conn->prepare(select);
  ASSERT_TRUE(outer);
  auto first = outer->step();
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(outer->row().int64(0), 1);
  {
    auto inner = conn->prepare(select);
    ASSERT_TRUE(inner);
    EXPECT_EQ(column0(*inner), (std::vector<std::int64_t>{1, 2, 3}));
  }
  EXPECT_EQ(column0(*outer), (std::vector<std::int64_t>{2, 3}));
  outer = std::move(*conn->prepare("SELECT 0"));  // both uses of `select` are over
  EXPECT_EQ(sqlite_handles(*conn, select), 1);
}

TEST(SqliteStatementCache, SchemaChangesBetweenUsesGiveTheNewShape) {
  auto conn = Connection::open_sqlite(":memory:");
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->exec("CREATE TABLE t (a); INSERT INTO t VALUES (1);"));
  const std::string select = "SELECT * FROM t";
  struct Step {
    const char* change;
    int columns;
    std::int64_t last;  // the last column of the first row
  };
  const Step steps[] = {
      {"", 1, 1},
      {"ALTER TABLE t ADD COLUMN b DEFAULT 7", 2, 7},
      {"DROP TABLE t; CREATE TABLE t (x, y, z); INSERT INTO t VALUES (1, 2, 3);", 3, 3},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.change);
    if (*s.change != '\0') ASSERT_TRUE(conn->exec(s.change));
    auto stmt = conn->prepare(select);
    ASSERT_TRUE(stmt);
    auto row = stmt->step();
    ASSERT_TRUE(row && *row) << (row ? "" : row.error().message);
    EXPECT_EQ(stmt->row().size(), s.columns);
    EXPECT_EQ(stmt->row().int64(s.columns - 1), s.last);
  }
  EXPECT_EQ(sqlite_handles(*conn, select), 1);
}

TEST(SqliteStatementCache, ARolledBackTransactionLeavesReusedStatementsRight) {
  auto conn = Connection::open_sqlite(":memory:");
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->exec("CREATE TABLE t (id INTEGER PRIMARY KEY)"));
  const std::string insert = "INSERT INTO t VALUES (?1)";
  auto put = [&](std::int64_t id) {
    auto stmt = conn->prepare(insert);
    EXPECT_TRUE(stmt);
    EXPECT_TRUE(stmt->bind_int64(1, id));
    return stmt->run();
  };
  {
    auto tx = conn->begin();
    ASSERT_TRUE(tx);
    ASSERT_TRUE(put(1));
    auto duplicate = put(1);
    ASSERT_FALSE(duplicate);
    EXPECT_EQ(duplicate.error().message, "UNIQUE constraint failed: t.id");
    ASSERT_TRUE(tx->rollback());
  }
  ASSERT_TRUE(put(1));
  EXPECT_EQ(query_int(*conn, "SELECT count(*) FROM t"), 1);
  EXPECT_EQ(sqlite_runs(*conn, insert), 3);
}

// ---- PostgreSQL ------------------------------------------------------------

Connection pg_open(const std::string& url) {
  auto conn = Connection::open(url);
  EXPECT_TRUE(conn) << conn.error().message;
  return std::move(conn).value();
}

std::string with_key(const std::string& url, const char* pair) {
  return url + (url.find('?') == std::string::npos ? '?' : '&') + pair;
}

TEST(PostgresStatementCache, ASecondPrepareOfATextRunsTheSamePreparedStatement) {
  QV_REQUIRE_POSTGRES(base);
  const std::string url = testing::fresh_schema_url(base);
  const auto q = url.find('?');
  struct Case {
    std::string url;
    std::int64_t executions;  // -1: no prepared statement in the session
  };
  const Case cases[] = {
      {url, 2},
      {with_key(url, "statement_cache=on"), 2},
      {with_key(url, "statement_cache=off"), -1},
      // The key ahead of the other keys is taken out as well.
      {url.substr(0, q) + "?statement_cache=off&" + url.substr(q + 1), -1},
  };
  const std::string text = "SELECT $1::bigint + 1";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.executions);
    Connection conn = pg_open(c.url);
    EXPECT_EQ(add_one(conn, text, 1), 2);
    EXPECT_EQ(add_one(conn, text, 10), 11);
    EXPECT_EQ(pg_executions(conn, text), c.executions);
    if (c.executions < 0) EXPECT_EQ(pg_prepared_count(conn), 0);
  }
}

// Parameters are typed when a text is prepared; a use bound with other
// types gets a statement typed for them, as a fresh one would be.
TEST(PostgresStatementCache, ReusedStatementsBindAsFreshOnes) {
  QV_REQUIRE_POSTGRES(base);
  Connection conn = pg_open(testing::fresh_schema_url(base));
  ASSERT_TRUE(conn.exec("CREATE TABLE t (a BIGINT, b TEXT)"));
  const std::string insert = "INSERT INTO t VALUES ($1, $2)";
  {
    auto stmt = conn.prepare(insert);
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(stmt->bind_int64(1, 1));
    ASSERT_TRUE(stmt->bind_text(2, "first"));
    ASSERT_TRUE(stmt->run());
  }
  {
    auto stmt = conn.prepare(insert);
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(stmt->bind_int64(1, 2));  // $2 left unbound: NULL
    auto ran = stmt->run();
    ASSERT_TRUE(ran) << ran.error().message;
  }
  EXPECT_EQ(query_int(conn, "SELECT count(*) FROM t WHERE a = 2 AND b IS NULL"), 1);

  const std::string echo = "SELECT $1";
  struct Use {
    int kind;  // 0 int64, 1 text, 2 null
    ColumnType type;
    const char* text;
  };
  const Use uses[] = {{0, ColumnType::Integer, "5"}, {1, ColumnType::Text, "abc"}, {2, ColumnType::Null, ""},
                      {0, ColumnType::Integer, "5"}};
  for (const Use& u : uses) {
    SCOPED_TRACE(u.text);
    auto stmt = conn.prepare(echo);
    ASSERT_TRUE(stmt);
    if (u.kind == 0) ASSERT_TRUE(stmt->bind_int64(1, 5));
    if (u.kind == 1) ASSERT_TRUE(stmt->bind_text(1, "abc"));
    auto row = stmt->step();
    ASSERT_TRUE(row) << row.error().message;
    ASSERT_TRUE(*row);
    EXPECT_EQ(stmt->row().type(0), u.type);
    EXPECT_EQ(stmt->row().text(0), u.text);
  }
}

TEST(PostgresStatementCache, KeepsTheMostRecentlyUsedTextsUpToItsBound) {
  QV_REQUIRE_POSTGRES(base);
  Connection conn = pg_open(testing::fresh_schema_url(base));
  auto text = [](int i) { return "SELECT " + std::to_string(i) + "::bigint"; };
  auto prepared = [&](int i) {
    return query_int(conn, "SELECT count(*) FROM pg_prepared_statements WHERE statement = $1", {text(i)});
  };
  for (int i = 1; i <= 64; ++i) ASSERT_EQ(query_int(conn, text(i)), i);
  ASSERT_EQ(query_int(conn, text(1)), 1);  // now the most recently used
  {
    // Evictions inside a transaction wait for its end to be released.
    auto tx = conn.begin();
    ASSERT_TRUE(tx);
    for (int i = 65; i <= 70; ++i) ASSERT_EQ(query_int(conn, text(i)), i);
    ASSERT_TRUE(tx->commit());
  }
  // Counting prepares one more text: 64 with it.
  EXPECT_EQ(pg_prepared_count(conn), 64);
  EXPECT_EQ(prepared(1), 1);
  for (int i = 2; i <= 9; ++i) EXPECT_EQ(prepared(i), 0) << text(i);
  for (int i = 66; i <= 70; ++i) EXPECT_EQ(prepared(i), 1) << text(i);
}

TEST(PostgresStatementCache, NestedUsesOfOneTextReadTheirOwnRows) {
  QV_REQUIRE_POSTGRES(base);
  Connection conn = pg_open(testing::fresh_schema_url(base));
  ASSERT_TRUE(conn.exec("CREATE TABLE t (v BIGINT); INSERT INTO t VALUES (1), (2), (3);"));
  const std::string select = "SELECT v FROM t WHERE v >= $1 ORDER BY v";
  auto outer = conn.prepare(select);
  ASSERT_TRUE(outer);
  ASSERT_TRUE(outer->bind_int64(1, 1));
  auto first = outer->step();
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(outer->row().int64(0), 1);
  {
    auto inner = conn.prepare(select);
    ASSERT_TRUE(inner);
    ASSERT_TRUE(inner->bind_int64(1, 2));
    EXPECT_EQ(column0(*inner), (std::vector<std::int64_t>{2, 3}));
  }
  EXPECT_EQ(column0(*outer), (std::vector<std::int64_t>{2, 3}));
  EXPECT_EQ(pg_executions(conn, select), 2);
}

// A prepared statement whose result no longer fits its tables fails on the
// server ("cached plan must not change result type"); outside a
// transaction it is prepared again and run once more, inside one the
// transaction has failed, and the next use after it prepares afresh.
TEST(PostgresStatementCache, SchemaChangesBetweenUsesGiveTheNewShape) {
  QV_REQUIRE_POSTGRES(base);
  Connection conn = pg_open(testing::fresh_schema_url(base));
  ASSERT_TRUE(conn.exec("CREATE TABLE t (a BIGINT); INSERT INTO t VALUES (1);"));
  const std::string select = "SELECT * FROM t";
  auto shape = [&](int columns, std::int64_t last) {
    auto stmt = conn.prepare(select);
    ASSERT_TRUE(stmt);
    auto row = stmt->step();
    ASSERT_TRUE(row) << row.error().message;
    ASSERT_TRUE(*row);
    EXPECT_EQ(stmt->row().size(), columns);
    EXPECT_EQ(stmt->row().text(columns - 1), std::to_string(last));
  };
  struct Step {
    const char* change;
    int columns;
    std::int64_t last;
  };
  const Step steps[] = {
      {"", 1, 1},
      {"ALTER TABLE t ADD COLUMN b BIGINT DEFAULT 7", 2, 7},
      {"ALTER TABLE t ALTER COLUMN b TYPE TEXT", 2, 7},
      {"DROP TABLE t; CREATE TABLE t (x TEXT, y TEXT, z BIGINT); INSERT INTO t VALUES ('1', '2', 3);", 3, 3},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.change);
    if (*s.change != '\0') ASSERT_TRUE(conn.exec(s.change));
    shape(s.columns, s.last);
  }

  ASSERT_TRUE(conn.exec("ALTER TABLE t ADD COLUMN w BIGINT DEFAULT 9"));
  {
    auto tx = conn.begin();
    ASSERT_TRUE(tx);
    auto stmt = conn.prepare(select);
    ASSERT_TRUE(stmt);
    (void)stmt->step();  // fails in the transaction, or reads the new shape
  }
  shape(4, 9);
}

// A failed transaction refuses every statement up to its end; the session's
// prepared statements outlive it and serve the statements after it.
TEST(PostgresStatementCache, AFailedTransactionLeavesTheCacheUsable) {
  QV_REQUIRE_POSTGRES(base);
  Connection conn = pg_open(testing::fresh_schema_url(base));
  ASSERT_TRUE(conn.exec("CREATE TABLE t (id BIGINT PRIMARY KEY)"));
  const std::string insert = "INSERT INTO t VALUES ($1)";
  const std::string fresh_text = "SELECT count(*) FROM t WHERE id > $1";
  auto put = [&](std::int64_t id) {
    auto stmt = conn.prepare(insert);
    EXPECT_TRUE(stmt);
    EXPECT_TRUE(stmt->bind_int64(1, id));
    return stmt->run();
  };
  {
    auto tx = conn.begin();
    ASSERT_TRUE(tx);
    ASSERT_TRUE(put(1));
    auto duplicate = put(1);
    ASSERT_FALSE(duplicate);
    EXPECT_EQ(duplicate.error().sqlstate, "23505");
    auto refused = put(2);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().sqlstate, "25P02");  // in failed SQL transaction
    auto unprepared = conn.prepare(fresh_text);
    ASSERT_TRUE(unprepared);
    ASSERT_TRUE(unprepared->bind_int64(1, 0));
    auto refused_prepare = unprepared->step();
    ASSERT_FALSE(refused_prepare);
    EXPECT_EQ(refused_prepare.error().sqlstate, "25P02");
  }
  ASSERT_TRUE(put(1));
  EXPECT_EQ(query_int(conn, fresh_text, {"0"}), 1);
  EXPECT_EQ(pg_executions(conn, insert), 3);  // the refused run never started
  EXPECT_EQ(pg_executions(conn, fresh_text), 1);
}

// Statements dropped by the session's own DEALLOCATE or DISCARD are prepared
// again, inside a transaction too.
TEST(PostgresStatementCache, StatementsDroppedByTheSessionArePreparedAgain) {
  QV_REQUIRE_POSTGRES(base);
  Connection conn = pg_open(testing::fresh_schema_url(base));
  const std::string text = "SELECT $1::bigint + 1";
  ASSERT_EQ(add_one(conn, text, 1), 2);
  ASSERT_TRUE(conn.exec("DISCARD ALL"));
  EXPECT_EQ(add_one(conn, text, 2), 3);
  {
    auto tx = conn.begin();
    ASSERT_TRUE(tx);
    ASSERT_TRUE(conn.exec("DEALLOCATE ALL"));
    EXPECT_EQ(add_one(conn, text, 3), 4);
    ASSERT_TRUE(tx->commit());
  }
  EXPECT_EQ(pg_executions(conn, text), 1);
}

}  // namespace
}  // namespace quorvel::common::sql
