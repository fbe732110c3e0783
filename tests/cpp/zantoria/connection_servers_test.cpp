// The database object on the test PostgreSQL and MariaDB: raw queries and
// their row maps, PostgreSQL result types outside the directly decoded set,
// the placeholder limit, the lightweight pool and the MySQL set-up hook.
#include <gtest/gtest.h>

#include "../common/mariadb_env.hpp"
#include "../common/postgres_env.hpp"
#include "common/log.hpp"
#include "common/sql/url.hpp"
#include "zantoria/connection/hooks.hpp"
#include "connection_test_util.hpp"
#include "zantoria/connection/pg_any_decode.hpp"
#include "zantoria/connection/zantoria.hpp"

namespace quorvel::zantoria {
namespace {

namespace asio = boost::asio;
using core::Value;
using testing::run_on;

constexpr std::string_view kFallbackMessage = "issue #869: retrying with row_to_json wrapper";

// Each test gets a new schema and its own database object, so the tables that tests create under
// fixed names do not clash.
class PostgresDb : public ::testing::Test {
 protected:
  void SetUp() override {
    QV_REQUIRE_POSTGRES(base);
    url_ = quorvel::testing::fresh_schema_url(base);
    auto cfg = ZantoriaConfig::for_url(url_);
    auto db = run_on(io_, Zantoria::connect(cfg));
    ASSERT_TRUE(db) << db.error().to_string();
    db_ = std::move(*db);
  }
  template <class T>
  T run(asio::awaitable<T> aw) {
    return run_on(io_, std::move(aw));
  }
  // A failed query is recorded and returned as an empty vector, so make sure that a row is there
  // before indexing the result.
  std::vector<RowMap> rows(const std::string& sql, std::vector<Value> params = {}) {
    auto r = run(db_->execute_raw_params(sql, std::move(params)));
    if (!r) ADD_FAILURE() << sql << ": " << r.error().to_string();
    return r ? std::move(*r) : std::vector<RowMap>{};
  }

  // Declared before db_ so that it is destroyed after it: the pools must not outlive the context
  // they ran on.
  asio::io_context io_;
  std::string url_;
  std::shared_ptr<Zantoria> db_;
};

TEST_F(PostgresDb, PoolsAndPlaceholders) {
  EXPECT_EQ(db_->dialect(), DatabaseDialect::Postgres);
  EXPECT_EQ(db_->primary_max_connections(), 10u);
  ASSERT_TRUE(db_->lightweight_pool());
  // With the default primary size of 10 the lightweight pool has 2 connections; the next test sets
  // 12 and gets 3.
  EXPECT_EQ(db_->lightweight_pool()->options().max_connections, 2u);
  EXPECT_FALSE(db_->pool()->options().after_connect) << "PostgreSQL connections get no set-up statement";

  // Of the four question marks only the third is a placeholder. Those in the string literal, the
  // dollar-quoted text and the comment must stay as they are, or the statement would ask for more
  // than the one value given.
  auto got = rows("SELECT '?' AS a, $$?$$ AS b, ?::int4 AS c -- ?", {Value(7)});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(*got[0].get("a"), Value("?"));
  EXPECT_EQ(*got[0].get("b"), Value("?"));
  EXPECT_EQ(*got[0].get("c"), Value(7));

  auto light = run(db_->execute_lightweight("SELECT ?::int8 + 1 AS n", {Value(41)}));
  ASSERT_TRUE(light) << light.error().to_string();
  EXPECT_EQ(*(*light)[0].get("n"), Value(42));
}

TEST_F(PostgresDb, LightweightPoolOnlyWhenEnabledOutsideTestMode) {
  struct Case {
    bool test_mode, enabled, want;
  };
  // Test mode wins over the setting: the second case enables the pool and still gets none.
  for (const Case c : {Case{false, true, true}, Case{true, true, false}, Case{false, false, false}}) {
    auto cfg = ZantoriaConfig::for_url(url_);
    cfg.pool_size = PoolSize::fixed(12);
    cfg.test_mode = c.test_mode;
    cfg.enable_lightweight_pool = c.enabled;
    auto db = run(Zantoria::connect(cfg));
    ASSERT_TRUE(db) << db.error().to_string();
    EXPECT_EQ(static_cast<bool>((*db)->lightweight_pool()), c.want) << c.test_mode << c.enabled;
    if (c.want) EXPECT_EQ((*db)->lightweight_pool()->options().max_connections, 3u);
    EXPECT_EQ((*db)->pool()->options().max_connections, 12u);
    // Without a lightweight pool the lightweight call uses the primary.
    auto r = run((*db)->execute_lightweight("SELECT ?::text AS t", {Value("x")}));
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(*(*r)[0].get("t"), Value("x"));
  }
}

// Large parameter sets up to the protocol's 65,535: a row-returning
// statement used to break its connection from about 7,500 on, while a
// write of as many values worked.
TEST_F(PostgresDb, StatementsWithManyParametersRunAndLeaveTheConnectionUsable) {
  ASSERT_TRUE(run(db_->execute_statement("CREATE TABLE many (v BIGINT)")));
  // 7498 and 7499 lie just around the size where connections used to break, and 65535 is the
  // largest count that the protocol's 16-bit field can hold.
  for (const int n : {7498, 7499, 8000, 20000, 65535}) {
    std::string in_list;
    std::vector<Value> params;
    for (int i = 0; i < n; ++i) {
      in_list += i == 0 ? "?" : ",?";
      params.emplace_back(i);
    }
    // SUM over int8 gives numeric in PostgreSQL, so the cast back to int8 keeps the result among
    // the directly decoded types.
    auto selected = run(db_->execute_raw_params(
        "SELECT COUNT(*)::int8 AS n, SUM(x)::int8 AS total FROM unnest(ARRAY[" + in_list + "]::int8[]) AS x", params));
    ASSERT_TRUE(selected) << n << ": " << selected.error().to_string();
    ASSERT_EQ(selected->size(), 1u) << n;
    EXPECT_EQ(*(*selected)[0].get("n"), Value(n));
    // The values are 0 to n - 1, so their sum is n * (n - 1) / 2. For 65535 the product is
    // 4294770690 before halving, too large for a 32-bit int, hence the cast.
    EXPECT_EQ(*(*selected)[0].get("total"), Value(static_cast<std::int64_t>(n) * (n - 1) / 2));

    // A second shape that sends the parameters one by one in an IN list. The list always contains
    // 1, so exactly one row comes back.
    auto returned = run(db_->execute_raw_params("SELECT 1 AS one WHERE 1 IN (" + in_list + ")", params));
    ASSERT_TRUE(returned) << n << ": " << returned.error().to_string();
    EXPECT_EQ(returned->size(), 1u) << n;

    std::string values;
    for (int i = 0; i < n; ++i) values += i == 0 ? "(?)" : ",(?)";
    auto inserted = run(db_->execute_raw_params_affected("INSERT INTO many (v) VALUES " + values, params));
    ASSERT_TRUE(inserted) << n << ": " << inserted.error().to_string();
    // Each parameter is one row of the INSERT, so the affected count must equal the number of
    // parameters.
    EXPECT_EQ(*inserted, static_cast<std::uint64_t>(n));
    // Empties the table for the next size. Like each call in this loop, it would also show a
    // connection broken by the call before.
    ASSERT_TRUE(run(db_->execute_statement("DELETE FROM many")));
  }
  // A last small query shows that the largest round left a working connection behind.
  EXPECT_EQ(*rows("SELECT 1 AS one")[0].get("one"), Value(1));
}

TEST_F(PostgresDb, TooManyPlaceholdersFailBeforeAnyCheckout) {
  // Hold the primary pool's only connection: a call that checked one out
  // first would fail with the pool's timeout, a database error.
  auto cfg = ZantoriaConfig::for_url(url_);
  cfg.pool_size = PoolSize::fixed(1);
  cfg.connect_timeout_secs = 1;
  auto small = run(Zantoria::connect(cfg));
  ASSERT_TRUE(small) << small.error().to_string();
  // The handle must stay alive to the end of the test; letting it go would return the connection,
  // and the calls below would no longer show that they need none.
  auto held = (*small)->acquire_blocking();
  ASSERT_TRUE(held);

  std::string sql = "SELECT 1 WHERE 1 IN (";
  std::vector<Value> params;
  // 65,536 placeholders, one more than the protocol allows.
  for (int i = 0; i < 65536; ++i) {
    sql += i == 0 ? "?" : ",?";
    params.emplace_back(i);
  }
  sql += ")";
  auto r = run((*small)->execute_raw_params(sql, params));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(),
            "query build error: SQL exceeds Postgres `?` placeholder limit (count=65536, max=65535)");
  auto affected = run((*small)->execute_raw_params_affected(sql, params));
  ASSERT_FALSE(affected);
  // The kind is what matters: QueryBuild means that the statement was refused before the pool was
  // asked, while waiting for the held connection would end in a Database error.
  EXPECT_EQ(affected.error().kind(), ZantoriaError::Kind::QueryBuild);
}

TEST_F(PostgresDb, DirectlyDecodedTypesNeedNoWrapper) {
  auto sink = common::log::CaptureSink::install();
  // One column for each directly decoded type and a NULL. The doubled backslash reaches the server
  // as \x0001, the hex form of two bytes.
  auto got = rows(
      "SELECT true AS b, 2::int2 AS s, 3::int4 AS i, 4::int8 AS l, 1.5::float4 AS f, 2.25::float8 AS d, "
      "'x'::text AS t, 'y'::varchar AS v, '\\x0001'::bytea AS by, NULL::int4 AS n");
  ASSERT_EQ(got.size(), 1u);
  const RowMap& r = got[0];
  EXPECT_EQ(*r.get("b"), Value(true));
  EXPECT_EQ(*r.get("s"), Value(2));
  EXPECT_EQ(*r.get("i"), Value(3));
  EXPECT_EQ(*r.get("l"), Value(4));
  // 1.5 is exact in binary, so widening the float4 does not change it and the comparison can be
  // exact.
  EXPECT_EQ(*r.get("f"), Value(1.5));
  EXPECT_EQ(*r.get("d"), Value(2.25));
  EXPECT_EQ(*r.get("t"), Value("x"));
  EXPECT_EQ(*r.get("v"), Value("y"));
  // The length is given because the first byte is zero; without it, the string would be built as
  // empty.
  EXPECT_EQ(*r.get("by"), Value::bytes(std::string("\0\1", 2)));
  EXPECT_TRUE(r.get("n")->is_null());
  EXPECT_TRUE(sink->find(kFallbackMessage).empty());
}

TEST_F(PostgresDb, OtherTypesComeFromTheRowJson) {
  auto sink = common::log::CaptureSink::install();
  auto got = rows("SELECT 1.5::numeric AS n, '{\"a\":1}'::jsonb AS j");
  ASSERT_EQ(got.size(), 1u);
  // The number passes through JSON and so arrives as a floating-point value, and the jsonb column
  // becomes a map, not text.
  EXPECT_EQ(*got[0].get("n"), Value(1.5));
  EXPECT_EQ(*got[0].get("j"), Value(core::ValueMap{{"a", Value(1)}}));
  auto events = sink->find(kFallbackMessage);
  // Two columns need the fallback, but the row is fetched as JSON once, so there is one event per
  // statement and not one per column.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, common::log::Level::Debug);
  EXPECT_EQ(events[0].target, "quorvel_zantoria::pg_any_decode");
  ASSERT_EQ(events[0].fields.size(), 1u);
  EXPECT_EQ(events[0].fields[0].key, "event");
  EXPECT_EQ(events[0].fields[0].value, "zantoria.execute_raw.pg_any_fallback");

  // Parameters, a trailing comment, a trailing ";", WITH, arrays and no rows.
  struct Case {
    std::string sql;
    std::vector<Value> params;
    std::size_t count;
    std::string column;
    Value want;
  };
  // The trailing comment must not swallow the text that the wrapper adds after it, and the
  // trailing semicolon must be cut, since it cannot stand inside a subquery. 3::numeric comes back
  // as a whole number. The last case has no rows, so its column and value are not looked at.
  const std::vector<Case> cases = {
      {"SELECT ?::numeric * 2 AS n, ?::uuid AS u", {Value(1.25), Value("6f1c2a3e-0000-4000-8000-000000000001")},
       1, "u", Value("6f1c2a3e-0000-4000-8000-000000000001")},
      {"SELECT 2.5::numeric AS n -- a note", {}, 1, "n", Value(2.5)},
      {"SELECT 3::numeric AS n;", {}, 1, "n", Value(3)},
      {"WITH x AS (SELECT 4::numeric AS n) SELECT n FROM x", {}, 1, "n", Value(4)},
      {"SELECT ARRAY[1,2]::int4[] AS a", {}, 1, "a", Value(core::Array{Value(1), Value(2)})},
      {"SELECT 1.5::numeric AS n WHERE false", {}, 0, "", Value()},
  };
  for (const auto& c : cases) {
    auto r = run(db_->execute_raw_params(c.sql, c.params));
    ASSERT_TRUE(r) << c.sql << ": " << r.error().to_string();
    ASSERT_EQ(r->size(), c.count) << c.sql;
    if (c.count > 0) EXPECT_EQ(*(*r)[0].get(c.column), c.want) << c.sql;
  }
}

TEST_F(PostgresDb, ErrorsAreNotRetried) {
  auto sink = common::log::CaptureSink::install();
  // The first statement mentions numeric but fails as a syntax error, and the second names a
  // missing table. Neither is a result type problem, so running them again inside the wrapper
  // would gain nothing.
  for (const char* sql : {"SELEC 1.5::numeric", "SELECT n FROM no_such_table"}) {
    auto r = run(db_->execute_raw(sql));
    ASSERT_FALSE(r) << sql;
    EXPECT_EQ(r.error().kind(), ZantoriaError::Kind::Database) << sql;
  }
  EXPECT_TRUE(sink->find(kFallbackMessage).empty());
}

TEST_F(PostgresDb, WritesReturningOtherTypesRunOnce) {
  ASSERT_TRUE(run(db_->execute_statement("CREATE TABLE w (id serial PRIMARY KEY, v numeric, at timestamptz, "
                                         "doc jsonb)")));
  auto sink = common::log::CaptureSink::install();
  // The RETURNING list holds numeric, jsonb and timestamptz, all outside the direct set. Getting
  // them by running the statement a second time would insert a second row.
  auto r = run(db_->execute_raw_params(
      "INSERT INTO w (v, at, doc) VALUES (?::numeric, '2024-05-01T10:00:00Z', ?::jsonb) RETURNING id, v, doc, at",
      {Value(12.5), Value("{\"k\": [1, 2]}")}));
  ASSERT_TRUE(r) << r.error().to_string();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ(*(*r)[0].get("id"), Value(1));
  EXPECT_EQ(*(*r)[0].get("v"), Value(12.5));
  EXPECT_EQ(*(*r)[0].get("doc"), Value(core::ValueMap{{"k", Value(core::Array{Value(1), Value(2)})}}));
  // Only the kind is checked, because the text of a timestamptz depends on the session's time
  // zone.
  EXPECT_EQ((*r)[0].get("at")->kind(), core::ValueKind::String);
  // The statement ran exactly once.
  auto count = rows("SELECT count(*)::int8 AS n FROM w");
  EXPECT_EQ(*count[0].get("n"), Value(1));
  EXPECT_TRUE(sink->find(kFallbackMessage).empty()) << "a write is never wrapped";

  // The same after a locking read, which cannot be wrapped either.
  auto locked = rows("SELECT v FROM w WHERE id = 1 FOR UPDATE");
  ASSERT_EQ(locked.size(), 1u);
  EXPECT_EQ(*locked[0].get("v"), Value(12.5));
}

TEST_F(PostgresDb, TheWrapperSeesASchemaChangeOfACachedStatement) {
  ASSERT_TRUE(run(db_->execute_statement("CREATE TABLE s (v int4)")));
  ASSERT_TRUE(run(db_->execute_statement("INSERT INTO s VALUES (5)")));
  // Runs the query once while the column is still int4, so that the statement is cached with the
  // old result type. Without this step the type change below would have no cached statement to
  // upset.
  EXPECT_EQ(*rows("SELECT v FROM s")[0].get("v"), Value(5));
  ASSERT_TRUE(run(db_->execute_statement("ALTER TABLE s ALTER COLUMN v TYPE numeric")));
  // 5.5 does not fit an int4, so reading it back proves that the new column type was used.
  ASSERT_TRUE(run(db_->execute_statement("UPDATE s SET v = 5.5")));
  // The text must be the same as in the first read, or it would not reuse the cached statement.
  // PostgreSQL refuses to run a cached plan whose result type has changed, and that must not reach
  // the caller.
  auto after = rows("SELECT v FROM s");
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(*after[0].get("v"), Value(5.5));
}

TEST(PgAnyDecode, WrappableStatements) {
  using pg_any_decode::wrappable_select;
  // Only the end is cut, from the closing semicolon on; leading spaces and comments stay. Keywords
  // and semicolons inside strings, quoted names and dollar quotes do not count, and in E'it\'s;
  // update' the escaped quote does not end the string. Refused are second statements, writes even
  // inside WITH, SELECT INTO, locking reads, VALUES and text with no statement.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"SELECT 1", "SELECT 1"},
      {"  select 1;  ", "  select 1"},
      {"SELECT 1; -- done", "SELECT 1"},
      {"WITH a AS (SELECT 1) SELECT * FROM a", "WITH a AS (SELECT 1) SELECT * FROM a"},
      {"(SELECT 1) UNION (SELECT 2)", "(SELECT 1) UNION (SELECT 2)"},
      {"/* c */ SELECT 'update; insert' AS \"delete\", $$;$$", "/* c */ SELECT 'update; insert' AS \"delete\", $$;$$"},
      {"SELECT E'it\\'s; update'", "SELECT E'it\\'s; update'"},
      {"SELECT 1; SELECT 2", std::nullopt},
      {"INSERT INTO t VALUES (1) RETURNING *", std::nullopt},
      {"WITH d AS (DELETE FROM t RETURNING *) SELECT * FROM d", std::nullopt},
      {"SELECT * INTO t2 FROM t", std::nullopt},
      {"SELECT * FROM t FOR UPDATE", std::nullopt},
      {"VALUES (1)", std::nullopt},
      {"", std::nullopt},
      {"-- only a comment", std::nullopt},
  };
  for (const auto& [sql, want] : cases) {
    auto got = wrappable_select(sql);
    // The match is copied into a string so that both sides of the comparison have the same
    // optional type.
    EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, want) << sql;
  }
  // The line break before the closing parenthesis ends the "-- c" comment; without it, the
  // parenthesis and the alias would become part of the comment.
  EXPECT_EQ(pg_any_decode::wrap_row_to_json("SELECT 1 -- c"),
            "SELECT row_to_json(_869_sub)::text AS _zantoria_869_row_json FROM (SELECT 1 -- c\n) _869_sub");
}

TEST(PgAnyDecode, UnsupportedTypeReport) {
  // Both errors carry code 0, so only the message text can tell an unsupported type from an
  // ordinary failure.
  EXPECT_TRUE(pg_any_decode::is_unsupported_pg_type(ZantoriaError::database(
      common::sql::SqlError(0, "Any driver does not support the Postgres type PgTypeInfo(Numeric)"))));
  EXPECT_FALSE(pg_any_decode::is_unsupported_pg_type(
      ZantoriaError::database(common::sql::SqlError(0, "syntax error at or near \"SELEC\""))));
}

// The MariaDB counterpart of PostgresDb, with a new database URL for each test.
class MariadbDb : public ::testing::Test {
 protected:
  void SetUp() override {
    QV_REQUIRE_MARIADB(base);
    url_ = quorvel::testing::fresh_mariadb_url(base);
    auto db = run_on(io_, Zantoria::connect(ZantoriaConfig::for_url(url_)));
    ASSERT_TRUE(db) << db.error().to_string();
    db_ = std::move(*db);
  }
  template <class T>
  T run(asio::awaitable<T> aw) {
    return run_on(io_, std::move(aw));
  }

  // As in PostgresDb, the context comes first so that it outlives the database object.
  asio::io_context io_;
  std::string url_;
  std::shared_ptr<Zantoria> db_;
};

TEST_F(MariadbDb, PrimaryConnectionsSpeakUtf8mb4AndNothingIsRetried) {
  EXPECT_EQ(db_->dialect(), DatabaseDialect::MySql);
  EXPECT_EQ(db_->primary_max_connections(), 10u);
  // Unlike on PostgreSQL, the pool has a set-up hook, and the query below shows its effect on a
  // pooled connection.
  ASSERT_TRUE(db_->pool()->options().after_connect);
  auto cs = run(db_->execute_raw("SELECT @@character_set_connection AS cs, @@collation_connection AS co"));
  ASSERT_TRUE(cs) << cs.error().to_string();
  EXPECT_EQ(*(*cs)[0].get("cs"), Value("utf8mb4"));

  ASSERT_TRUE(run(db_->execute_statement("CREATE TABLE m (id INT PRIMARY KEY, name VARCHAR(20))")));
  auto n = run(db_->execute_raw_params_affected("INSERT INTO m VALUES (?, ?), (?, ?)",
                                                {Value(1), Value("a"), Value(2), Value("b")}));
  ASSERT_TRUE(n) << n.error().to_string();
  // Two rows were written from four parameters, so the count is of rows and not of values.
  EXPECT_EQ(*n, 2u);
  auto got = run(db_->execute_raw_params("SELECT id, name FROM m WHERE id = ?", {Value(2)}));
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ(*(*got)[0].get("name"), Value("b"));

  auto sink = common::log::CaptureSink::install();
  // "::numeric" is PostgreSQL syntax and an error on MariaDB. It must come back as a plain
  // database error, since the JSON wrapper is for PostgreSQL only.
  auto bad = run(db_->execute_raw("SELECT 1.5::numeric AS n"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), ZantoriaError::Kind::Database);
  EXPECT_TRUE(sink->find(kFallbackMessage).empty());
}

TEST(MysqlCharsetHook, SetsTheConnectionCharacterSet) {
  QV_REQUIRE_MARIADB(base);
  auto options = common::sql::parse_mariadb_url(base);
  ASSERT_TRUE(options) << options.error().message;
  // Starts the connection with a different character set. If it began as utf8mb4, the test would
  // pass even with a hook that does nothing.
  options->charset = "latin1";
  auto conn = common::sql::Connection::open_mariadb(*options);
  ASSERT_TRUE(conn) << conn.error().message;
  // Asks the server afresh on each call, so it can be used before and after the hook. The
  // statement is tested before step() is called on it, and a failed step counts as no row.
  const auto charset = [&] {
    auto stmt = conn->prepare("SELECT @@character_set_connection");
    EXPECT_TRUE(stmt && stmt->step().value_or(false));
    return std::string(stmt->row().text(0));
  };
  // Makes sure that latin1 really took effect; otherwise the final comparison would prove nothing
  // about the hook.
  ASSERT_EQ(charset(), "latin1");
  ASSERT_TRUE(mysql_charset_hook(*conn));
  EXPECT_EQ(charset(), "utf8mb4");
}

}  // namespace
}  // namespace quorvel::zantoria
