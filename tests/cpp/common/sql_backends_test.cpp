// Behaviour the three backends share, run as one test body over SQLite,
// PostgreSQL and MariaDB: typed parameters, typed reads, type names and
// describe(). The servers come from scripts/services.sh.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "common/sql/connection.hpp"
#include "common/sql/dialect.hpp"
#include "mariadb_env.hpp"
#include "postgres_env.hpp"

namespace quorvel::common::sql {
namespace {

}  // namespace

// Stands outside the unnamed namespace so that GoogleTest finds it by argument-dependent lookup,
// which does not look into unnamed namespaces. A failed comparison then prints a column as (n,
// numeric) instead of raw bytes.
void PrintTo(const ColumnDescription& c, std::ostream* os) { *os << "(" << c.name << ", " << c.type << ")"; }

namespace {

// One backend's parameters for the whole suite. The name becomes the last part of each test's
// name, so it must be unique and hold only letters, digits and underscores.
struct BackendCase {
  const char* name;
  Backend backend;
  // The typed table's DDL: id, then b, i16, i32, i64, f32, f64, tx, by.
  const char* typed_table;
};

// Column names and their order are the same in all three tables, so one INSERT or SELECT text
// serves every backend. The type spellings matter too: EachResultColumnNamesItsType expects them
// back from SQLite and MariaDB. MariaDB needs MEDIUMTEXT and LONGBLOB because its TEXT and BLOB
// end at 65,535 bytes, less than kLongText (70,006) and kLongBytes (100,000).
const BackendCase kBackends[] = {
    {"SQLite", Backend::Sqlite,
     "CREATE TABLE typed (id INTEGER PRIMARY KEY, b BOOLEAN, i16 SMALLINT, i32 INTEGER, i64 BIGINT, f32 REAL, "
     "f64 DOUBLE, tx TEXT, bin BLOB)"},
    {"PostgreSQL", Backend::Postgres,
     "CREATE TABLE typed (id integer PRIMARY KEY, b boolean, i16 smallint, i32 integer, i64 bigint, f32 real, "
     "f64 double precision, tx text, bin bytea)"},
    {"MariaDB", Backend::Mariadb,
     "CREATE TABLE typed (id INT PRIMARY KEY, b BOOLEAN, i16 SMALLINT, i32 INT, i64 BIGINT, f32 FLOAT, "
     "f64 DOUBLE, tx MEDIUMTEXT, bin LONGBLOB)"},
};

// Opens one connection per test on the backend under test and hands out statements on it. Most
// tests create `typed` with a plain CREATE TABLE, which fails if the table is already there, so
// each test needs a place of its own: an in-memory database for SQLite, a newly made URL for the
// servers.
class SqlBackends : public ::testing::TestWithParam<BackendCase> {
 protected:
  void SetUp() override {
    const BackendCase& c = GetParam();
    std::string url;
    if (c.backend == Backend::Sqlite) {
      url = "sqlite::memory:";
    } else if (c.backend == Backend::Postgres) {
      // The macro declares `base`, the server's URL, from which the test's own URL is made.
      QV_REQUIRE_POSTGRES(base);
      url = testing::fresh_schema_url(base);
    } else {
      QV_REQUIRE_MARIADB(base);
      url = testing::fresh_mariadb_url(base);
    }
    auto conn = Connection::open(url);
    // A fatal failure in SetUp keeps the test body from running, so no test reaches db() while
    // conn_ is still empty.
    ASSERT_TRUE(conn) << conn.error().message;
    conn_.emplace(std::move(conn).value());
    ASSERT_EQ(conn_->backend(), c.backend);
  }

  // Valid only after SetUp has filled conn_; the reference lasts as long as the fixture.
  Connection& db() { return *conn_; }
  // `sql` written with "?" placeholders, as this backend takes it.
  std::string q(std::string_view sql) const { return placeholders_for(GetParam().backend, sql); }

  Statement prepare(std::string_view sql) {
    // Tests write "?" throughout, and q() turns it into the backend's own form: "SELECT ? IS NULL"
    // reaches PostgreSQL as "SELECT $1 IS NULL".
    auto stmt = db().prepare(q(sql));
    EXPECT_TRUE(stmt) << stmt.error().message;
    return std::move(stmt).value();
  }

  std::int64_t count(const std::string& table) {
    // A table name cannot be a bound parameter, so it is joined into the text; callers pass fixed
    // names.
    Statement s = prepare("SELECT COUNT(*) FROM " + table);
    auto row = s.step();
    EXPECT_TRUE(row && *row);
    return s.row().int64(0);
  }

  // Optional because the connection can be opened only in SetUp, once the parameter is known.
  std::optional<Connection> conn_;
};

// The value of a read that must succeed, or a failure naming its error.
template <class T>
T ok(Result<T, SqlError> r, const char* what) {
  if (!r) {
    // A non-fatal failure and a default value let the caller go on to the remaining columns, so
    // one run shows every column that is wrong. T must be default constructible for this.
    ADD_FAILURE() << what << ": " << r.error().message;
    return T{};
  }
  return std::move(r).value();
}

// The length is given because the first byte is NUL: built from the pointer alone, the string
// would be empty.
const std::string kBytes("\x00\xff", 2);
// Longer than any buffer a driver starts a column with.
const std::string kLongText = std::string(70000, 'x') + "\xc3\xa9\xf0\x9f\x99\x82";  // é and an emoji: utf8mb4
// Since 7 is odd, i * 7 modulo 256 passes through all 256 byte values in each stretch of 256, NUL
// included; index 37 gives 259, stored as 3. A driver that cuts at a NUL or changes a byte cannot
// return the same string.
const std::string kLongBytes = [] {
  std::string s(100000, '\0');
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(i * 7);
  return s;
}();

TEST_P(SqlBackends, TypedParametersRoundTripWithTheirValuesAndNulls) {
  ASSERT_TRUE(db().exec(GetParam().typed_table)) << GetParam().typed_table;
  // The first two rows hold the ends of each integer range. The floating values tell the widths
  // apart: 0.1f and 0.1 are different numbers, and 1e-300 would become 0 if it passed through a
  // float.
  struct Values {
    int id;
    bool b;
    std::int16_t i16;
    std::int32_t i32;
    std::int64_t i64;
    float f32;
    double f64;
    std::string tx;
    std::string bin;
  } const rows[] = {
      {1, true, std::numeric_limits<std::int16_t>::min(), std::numeric_limits<std::int32_t>::min(),
       std::numeric_limits<std::int64_t>::min(), 0.1f, 0.1, "h\xc3\xa9llo \xf0\x9f\x99\x82", kBytes},
      {2, false, std::numeric_limits<std::int16_t>::max(), std::numeric_limits<std::int32_t>::max(),
       std::numeric_limits<std::int64_t>::max(), -3.25e38f, 1e-300, kLongText, kLongBytes},
      {3, false, 0, 0, 0, 0.0f, 0.0, "", ""},
  };
  {
    // One prepared statement is run four times, for the three rows and then the NULL row. Each
    // round binds all nine parameters again, so nothing from the previous row can remain.
    Statement insert = prepare("INSERT INTO typed (id, b, i16, i32, i64, f32, f64, tx, bin) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    for (const Values& v : rows) {
      ASSERT_TRUE(insert.bind_int32(1, v.id));
      ASSERT_TRUE(insert.bind_bool(2, v.b));
      ASSERT_TRUE(insert.bind_int16(3, v.i16));
      ASSERT_TRUE(insert.bind_int32(4, v.i32));
      ASSERT_TRUE(insert.bind_int64(5, v.i64));
      ASSERT_TRUE(insert.bind_float32(6, v.f32));
      ASSERT_TRUE(insert.bind_float64(7, v.f64));
      ASSERT_TRUE(insert.bind_text(8, v.tx));
      ASSERT_TRUE(insert.bind_bytes(9, v.bin));
      auto n = insert.run();
      ASSERT_TRUE(n) << n.error().message;
      EXPECT_EQ(*n, 1u);
    }
    // A NULL of every kind.
    ASSERT_TRUE(insert.bind_int32(1, 4));
    // In the order of the columns b to bin. Parameters count from 1 and the first is id, so
    // kinds[i] belongs to parameter i + 2: Bool goes to 2 and Bytes to 9.
    const sql::ParamType kinds[] = {sql::ParamType::Bool,    sql::ParamType::Int16,   sql::ParamType::Int32, sql::ParamType::Int64,
                               sql::ParamType::Float32, sql::ParamType::Float64, sql::ParamType::Text,  sql::ParamType::Bytes};
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(insert.bind_null(i + 2, kinds[i]));
    auto n = insert.run();
    ASSERT_TRUE(n) << n.error().message;
  }

  // The order by id makes the rows arrive as they stand in `rows`, with the NULL row, id 4, after
  // them. Result columns count from 0, unlike parameters.
  Statement select = prepare("SELECT b, i16, i32, i64, f32, f64, tx, bin FROM typed ORDER BY id");
  for (const Values& v : rows) {
    auto has = select.step();
    // A step has three outcomes: an error, a row, or success without a row. The message tells the
    // first from the last.
    ASSERT_TRUE(has && *has) << (has ? "no row" : has.error().message);
    const Row r = select.row();
    EXPECT_EQ(ok(r.get_bool(0), "b"), v.b) << v.id;
    EXPECT_EQ(ok(r.get_int16(1), "i16"), v.i16) << v.id;
    EXPECT_EQ(ok(r.get_int32(2), "i32"), v.i32) << v.id;
    EXPECT_EQ(ok(r.get_int64(3), "i64"), v.i64) << v.id;
    EXPECT_EQ(ok(r.get_float32(4), "f32"), v.f32) << v.id;
    // Exactly, not nearly: 0.1 must come back as the same double.
    EXPECT_EQ(ok(r.get_float64(5), "f64"), v.f64) << v.id;
    EXPECT_EQ(ok(r.get_text(6), "tx"), v.tx) << v.id;
    EXPECT_EQ(ok(r.get_bytes(7), "bin"), v.bin) << v.id;
  }
  auto nulls = select.step();
  ASSERT_TRUE(nulls && *nulls);
  for (int c = 0; c < 8; ++c) EXPECT_TRUE(select.row().is_null(c)) << c;
  auto null_read = select.row().get_int32(2);
  ASSERT_FALSE(null_read);
  // A typed read of NULL is an error and not a zero; the message gives the index, counted from 0,
  // and the column's name.
  EXPECT_EQ(null_read.error().message, "column 2 (\"i32\") is NULL");
  // Stepping past the last row is a success that holds false.
  auto end = select.step();
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
}

TEST_P(SqlBackends, ANullOfEveryKindIsANullTheServerCanType) {
  // PostgreSQL must learn the parameter's type from the NULL itself: with
  // no type it cannot tell what "$1 IS NULL" compares.
  Statement s = prepare("SELECT ? IS NULL");
  for (sql::ParamType kind : {sql::ParamType::Text, sql::ParamType::Bool, sql::ParamType::Int16, sql::ParamType::Int32, sql::ParamType::Int64,
                         sql::ParamType::Float32, sql::ParamType::Float64, sql::ParamType::Bytes}) {
    ASSERT_TRUE(s.bind_null(1, kind));
    auto row = s.step();
    ASSERT_TRUE(row) << static_cast<int>(kind) << ": " << row.error().message;
    ASSERT_TRUE(*row);
    EXPECT_EQ(s.row().int64(0), 1) << static_cast<int>(kind);
    // The statement was stepped, so it is reset before the next kind is bound; SQLite refuses a
    // binding on a statement that is still in the middle of its rows.
    ASSERT_TRUE(s.reset());
  }
}

TEST_P(SqlBackends, TypedReadsReportAMismatchInsteadOfConverting) {
  ASSERT_TRUE(db().exec(GetParam().typed_table));
  // The id is written in the text here, so parameter 1 is b and parameter 8 is bin.
  Statement insert = prepare("INSERT INTO typed (id, b, i16, i32, i64, f32, f64, tx, bin) VALUES (1, ?, ?, ?, ?, ?, ?, ?, ?)");
  ASSERT_TRUE(insert.bind_bool(1, true));
  ASSERT_TRUE(insert.bind_int16(2, 7));
  ASSERT_TRUE(insert.bind_int32(3, 40000));
  // 2^40 is far above the int32 maximum of 2,147,483,647, as 40000 above is over the int16 maximum
  // of 32,767. Both fit their own columns, so only the narrower reads can fail.
  ASSERT_TRUE(insert.bind_int64(4, std::int64_t{1} << 40));
  ASSERT_TRUE(insert.bind_float32(5, 2.5f));
  ASSERT_TRUE(insert.bind_float64(6, 0.1));
  ASSERT_TRUE(insert.bind_text(7, "42"));
  ASSERT_TRUE(insert.bind_bytes(8, "42"));
  ASSERT_TRUE(insert.run());

  Statement select = prepare("SELECT b, i16, i32, i64, f32, f64, tx, bin FROM typed");
  auto has = select.step();
  ASSERT_TRUE(has && *has);
  const Row r = select.row();
  // The reads happen while the array is being built, all on the same current row; `ok` keeps only
  // whether each one succeeded.
  struct Case {
    const char* what;
    bool ok;
    std::string message;  // empty: any failure
  } const cases[] = {
      // Values that would convert silently elsewhere.
      {"text \"42\" as int32", static_cast<bool>(r.get_int32(6)), ""},
      {"bytes as text", static_cast<bool>(r.get_text(7)), ""},
      {"text as bytes", static_cast<bool>(r.get_bytes(6)), ""},
      {"int as text", static_cast<bool>(r.get_text(1)), ""},
      {"int as float64", static_cast<bool>(r.get_float64(2)), ""},
      {"float as int64", static_cast<bool>(r.get_int64(5)), ""},
      {"0.1 as float32", static_cast<bool>(r.get_float32(5)),
       "column 5 (\"f64\") holds a value a float32 cannot hold exactly"},
      {"40000 as int16", static_cast<bool>(r.get_int16(2)), "column 2 (\"i32\") holds a value out of range for int16"},
      {"2^40 as int32", static_cast<bool>(r.get_int32(3)), "column 3 (\"i64\") holds a value out of range for int32"},
      {"float as bool", static_cast<bool>(r.get_bool(4)), ""},
      {"index past the end", static_cast<bool>(r.get_int64(8)), "column index 8 out of range"},
  };
  for (const Case& c : cases) EXPECT_FALSE(c.ok) << c.what;
  // The indexes point into `cases`: 6 is 0.1 as float32, 7 is 40000 as int16, 8 is 2^40 as int32
  // and 10 is the index past the end. An entry added before these shifts them.
  EXPECT_EQ(r.get_float32(5).error().message, cases[6].message);
  EXPECT_EQ(r.get_int16(2).error().message, cases[7].message);
  EXPECT_EQ(r.get_int32(3).error().message, cases[8].message);
  EXPECT_EQ(r.get_int64(8).error().message, cases[10].message);
  // A mismatch names the column and its type, never the value.
  const std::string mismatch = r.get_int32(6).error().message;
  EXPECT_EQ(mismatch.find("42"), std::string::npos) << mismatch;
  EXPECT_NE(mismatch.find("column 6 (\"tx\") of type "), std::string::npos) << mismatch;
  EXPECT_NE(mismatch.find("cannot be read as an integer"), std::string::npos) << mismatch;
  // The lenient reads keep converting, as callers of them expect.
  EXPECT_EQ(r.int64(2), 40000);
  EXPECT_EQ(r.text(6), "42");
}

TEST_P(SqlBackends, DescribeNamesTheResultColumnsAndRunsNothing) {
  struct Expect {
    const char* setup;
    const char* sql;
    std::vector<ColumnDescription> columns;
  };
  // Chosen per backend because the type names differ. SQLite reports a declared type only for a
  // column that comes from a table, so its case creates one first; the servers can type a bare
  // expression, and their setup is a query without effect. The Sqlite case leaves the switch for
  // the return below it.
  const Expect e = [&]() -> Expect {
    switch (GetParam().backend) {
      case Backend::Postgres:
        return {"SELECT 1", "SELECT 1.5::numeric AS n, 'x'::text AS t", {{"n", "numeric"}, {"t", "text"}}};
      case Backend::Mariadb:
        return {"SELECT 1",
                "SELECT CAST(1.5 AS DECIMAL(3,1)) AS n, 'x' AS t, CAST(0.5 AS DOUBLE) AS d",
                {{"n", "DECIMAL"}, {"t", "VARCHAR"}, {"d", "DOUBLE"}}};
      case Backend::Sqlite: break;
    }
    return {"CREATE TABLE d (n NUMERIC, t TEXT)", "SELECT n, t FROM d", {{"n", "NUMERIC"}, {"t", "TEXT"}}};
  }();
  ASSERT_TRUE(db().exec(e.setup));
  auto described = db().describe(e.sql);
  ASSERT_TRUE(described) << described.error().message;
  EXPECT_EQ(*described, e.columns);

  // A statement with rows to give and a write to do: described, not run.
  ASSERT_TRUE(db().exec(GetParam().typed_table));
  // Were this run instead of described, row 99 would be in the table, and the count of 0 further
  // down would fail.
  auto returning = db().describe("INSERT INTO typed (id, bin) VALUES (99, NULL) RETURNING id, bin");
  ASSERT_TRUE(returning) << returning.error().message;
  // MariaDB's server sends the columns of an INSERT ... RETURNING only when
  // it runs; the others know them from the text.
  if (GetParam().backend != Backend::Mariadb) {
    ASSERT_EQ(returning->size(), 2u);
    EXPECT_EQ((*returning)[0].name, "id");
    EXPECT_EQ((*returning)[1].name, "bin");
  }
  EXPECT_EQ(count("typed"), 0);

  auto commands = db().describe("DELETE FROM typed");
  ASSERT_TRUE(commands) << commands.error().message;
  // A statement without result columns is described successfully as an empty list, which differs
  // from the error that broken SQL gives.
  EXPECT_TRUE(commands->empty());

  auto broken = db().describe("SELECT FROM WHERE");
  EXPECT_FALSE(broken);
}

TEST_P(SqlBackends, EachResultColumnNamesItsType) {
  ASSERT_TRUE(db().exec(GetParam().typed_table));
  // The value of bin is NULL, yet its type name is still expected below: the name belongs to the
  // column, not to the value in the row.
  ASSERT_TRUE(db().exec("INSERT INTO typed (id, b, i16, i32, i64, f32, f64, tx, bin) VALUES (1, NULL, 1, 1, 1, 1, 1, 'a', NULL)"));
  Statement s = prepare("SELECT i16, i32, i64, f32, f64, tx, bin FROM typed");
  auto has = s.step();
  ASSERT_TRUE(has && *has);
  const std::vector<std::string> expected = [&]() -> std::vector<std::string> {
    switch (GetParam().backend) {
      case Backend::Postgres: return {"int2", "int4", "int8", "float4", "float8", "text", "bytea"};
      case Backend::Mariadb: return {"SMALLINT", "INT", "BIGINT", "FLOAT", "DOUBLE", "MEDIUMTEXT", "LONGBLOB"};
      case Backend::Sqlite: break;
    }
    return {"SMALLINT", "INTEGER", "BIGINT", "REAL", "DOUBLE", "TEXT", "BLOB"};
  }();
  // Both lists follow the order of the SELECT, so expected[c] is the type of column c.
  for (int c = 0; c < static_cast<int>(expected.size()); ++c) EXPECT_EQ(s.row().type_name(c), expected[static_cast<std::size_t>(c)]) << c;
  // And describe() agrees with what a run reports.
  auto described = db().describe("SELECT i16, i32, i64, f32, f64, tx, bin FROM typed");
  ASSERT_TRUE(described);
  for (std::size_t c = 0; c < expected.size(); ++c) EXPECT_EQ((*described)[c].type, expected[c]) << c;
}

// Steps through a SELECT while an UPDATE of the same table runs on the same connection between the
// steps. The open result must neither lose its place nor be discarded, so the ids have to come out
// as 1, 2, 3, each exactly once.
TEST_P(SqlBackends, RowsOfOneStatementStayReadableWhileAnotherRuns) {
  ASSERT_TRUE(db().exec(GetParam().typed_table));
  ASSERT_TRUE(db().exec("INSERT INTO typed (id, i64) VALUES (1, 10), (2, 20), (3, 30)"));
  Statement select = prepare("SELECT id FROM typed ORDER BY id");
  Statement update = prepare("UPDATE typed SET i64 = i64 + 1 WHERE id = ?");
  std::vector<std::int64_t> seen;
  for (;;) {
    auto has = select.step();
    ASSERT_TRUE(has) << has.error().message;
    if (!*has) break;
    const std::int64_t id = select.row().int64(0);
    seen.push_back(id);
    // The same UPDATE is bound and run once per row, and each run must report its one changed row.
    ASSERT_TRUE(update.bind_int64(1, id));
    auto n = update.run();
    ASSERT_TRUE(n) << n.error().message;
    EXPECT_EQ(*n, 1u);
  }
  EXPECT_EQ(seen, (std::vector<std::int64_t>{1, 2, 3}));
  Statement sum = prepare("SELECT SUM(i64) FROM typed");
  ASSERT_TRUE(sum.step());
  // Each row was raised once: 11 + 21 + 31 = 63. A missed or repeated update would change the sum.
  EXPECT_EQ(sum.row().int64(0), 63);
}

// PostgreSQL receives texts as C strings: one holding a NUL is refused
// rather than stored cut short at it; the others keep every byte.
TEST_P(SqlBackends, ATextHoldingANulIsKeptWholeOrRefused) {
  ASSERT_TRUE(db().exec(GetParam().typed_table));
  // The length keeps all five bytes; without it the string would end at "ab".
  const std::string with_nul("ab\0cd", 5);
  Statement insert = prepare("INSERT INTO typed (id, tx) VALUES (1, ?)");
  auto bound = insert.bind_text(1, with_nul);
  if (GetParam().backend == Backend::Postgres) {
    // The refusal comes from the bind, before anything is sent to run, so the table is still
    // empty.
    ASSERT_FALSE(bound);
    EXPECT_NE(bound.error().message.find("holds a NUL character"), std::string::npos) << bound.error().message;
    EXPECT_EQ(count("typed"), 0);
    return;
  }
  ASSERT_TRUE(bound) << bound.error().message;
  auto n = insert.run();
  ASSERT_TRUE(n) << n.error().message;
  Statement select = prepare("SELECT tx FROM typed WHERE id = 1");
  auto has = select.step();
  ASSERT_TRUE(has && *has);
  auto text = select.row().get_text(0);
  ASSERT_TRUE(text) << text.error().message;
  // The comparison covers the full length, so a text cut to "ab" fails it.
  EXPECT_EQ(std::string(*text), with_nul);
}

// A statement that runs for many seconds, and the error a stopped one
// fails with (MariaDB's code, the others' SQLSTATE or result code).
struct SlowStatement {
  const char* sql;
  int code;
  const char* sqlstate;
};
// Picks a statement that outlasts several stop attempts. The servers sleep for 20 seconds, while
// SQLite is kept busy counting two billion recursive rows. A code of 0 means that the caller does
// not compare the code, as for PostgreSQL, which is told by its SQLSTATE.
SlowStatement slow_statement(Backend backend) {
  switch (backend) {
    case Backend::Postgres: return {"SELECT pg_sleep(20)", 0, "57014"};
    case Backend::Mariadb: return {"SELECT SLEEP(20)", 1317, "70100"};
    case Backend::Sqlite: break;
  }
  return {"WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 2000000000) SELECT COUNT(*) FROM c",
          9 /* SQLITE_INTERRUPT */, ""};
}

// The stopper ends a running statement inside its transaction, which the
// connection then rolls back and goes on from; a stop with nothing running
// and a stop after disarm() reach no later statement.
TEST_P(SqlBackends, AStoppedStatementFailsAndLeavesItsConnectionUsable) {
  ASSERT_TRUE(db().exec(GetParam().typed_table));
  const SlowStatement slow = slow_statement(GetParam().backend);
  // Taken before the slow statement starts, because step() then holds this thread until it ends.
  // The other thread uses only the stopper, not the connection.
  auto stopper = db().stopper();
  ASSERT_TRUE(db().exec(db().begin_sql()));
  // Uncommitted work: the count of 0 after ROLLBACK shows that the transaction could still be
  // undone after the stop.
  ASSERT_TRUE(db().exec("INSERT INTO typed (id) VALUES (1)"));
  // Stops until the statement ended: one sent before it started (a slow,
  // loaded machine) stops nothing.
  std::atomic<bool> ended{false};
  // Counts the stops that reported success, so the test can tell a stopped statement from one that
  // failed by itself.
  std::atomic<int> sent{0};
  std::thread stopping([&] {
    while (!ended.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      // The flag is read again after the sleep, since the statement may have ended meanwhile and a
      // further stop would be pointless.
      if (!ended.load() && stopper->stop()) ++sent;
    }
  });
  Statement stmt = prepare(slow.sql);
  auto stopped = stmt.step();
  // The flag must be set before the join, or the loop would not end. The join comes before the
  // connection is used again, so that no stop from the other thread can hit the ROLLBACK or the
  // count.
  ended = true;
  stopping.join();
  EXPECT_GE(sent.load(), 1);
  ASSERT_FALSE(stopped) << "the slow statement finished";
  if (slow.code != 0) EXPECT_EQ(stopped.error().code, slow.code) << stopped.error().message;
  EXPECT_EQ(stopped.error().sqlstate, slow.sqlstate) << stopped.error().message;
  EXPECT_TRUE(db().is_usable());
  ASSERT_TRUE(db().exec("ROLLBACK"));
  EXPECT_EQ(count("typed"), 0);

  // Nothing runs: the stop finds nothing to stop.
  EXPECT_TRUE(stopper->stop());
  // Were the idle stop kept pending, it would hit this query, the next one to run.
  EXPECT_EQ(count("typed"), 0);
  stopper->disarm();
  // After disarm() a stop reports false, whereas an idle but armed stopper reported true above.
  EXPECT_FALSE(stopper->stop());
  EXPECT_EQ(count("typed"), 0);
}

// Runs each TEST_P once per entry of kBackends, under names that end in /SQLite, /PostgreSQL or
// /MariaDB.
INSTANTIATE_TEST_SUITE_P(All, SqlBackends, ::testing::ValuesIn(kBackends),
                         [](const ::testing::TestParamInfo<BackendCase>& info) { return std::string(info.param.name); });

// Describing a statement of more parameters than a ParameterDescription
// message libpq accepts (about 7,500) used to drop the connection.
TEST(PostgresDescribe, ManyParametersAreDescribedAndTheConnectionStays) {
  QV_REQUIRE_POSTGRES(url);
  auto conn = Connection::open(url);
  ASSERT_TRUE(conn) << conn.error().message;
  // The message takes 6 bytes plus 4 for each parameter: 7498 parameters make 29,998 bytes and
  // 7499 make 30,002, one on either side of libpq's limit of 30,000 for this kind of message.
  // 65535 is the most parameters libpq takes in one statement.
  for (const int n : {1, 7498, 7499, 65535}) {
    std::string sql = "SELECT COUNT(*) AS n, MAX(x) AS top, 'x$1' AS literal FROM unnest(ARRAY[";
    // For n = 3 this appends "$1,$2,$3".
    for (int i = 1; i <= n; ++i) sql += (i > 1 ? ",$" : "$") + std::to_string(i);
    // The $1 in this comment and the one inside the literal 'x$1' are not parameters, and
    // describe() must not treat them as such.
    sql += "]::int4[]) AS x -- $1\n";
    auto described = conn->describe(sql);
    ASSERT_TRUE(described) << n << ": " << described.error().message;
    EXPECT_EQ(*described, (std::vector<ColumnDescription>{{"n", "int8"}, {"top", "int4"}, {"literal", "text"}})) << n;
    EXPECT_TRUE(conn->is_usable()) << n;
    // A query that really runs shows that the connection still works, beyond what is_usable()
    // reports.
    auto one = conn->prepare("SELECT 1");
    ASSERT_TRUE(one);
    auto row = one->step();
    ASSERT_TRUE(row && *row) << n << ": " << (row ? "no row" : row.error().message);
  }
}

TEST(PostgresTypedParameters, EachValueGoesWithItsType) {
  QV_REQUIRE_POSTGRES(url);
  auto conn = Connection::open(url);
  ASSERT_TRUE(conn) << conn.error().message;
  auto s = conn->prepare("SELECT pg_typeof($1)::text");
  ASSERT_TRUE(s);
  struct Case {
    const char* type;
    // A plain function pointer is enough because the lambdas below capture nothing; each binds
    // parameter 1 with a different type.
    Result<void, SqlError> (*bind)(Statement&);
  } const cases[] = {
      {"boolean", [](Statement& st) { return st.bind_bool(1, true); }},
      {"smallint", [](Statement& st) { return st.bind_int16(1, 1); }},
      {"integer", [](Statement& st) { return st.bind_int32(1, 1); }},
      {"bigint", [](Statement& st) { return st.bind_int64(1, 1); }},
      {"real", [](Statement& st) { return st.bind_float32(1, 1.5f); }},
      {"double precision", [](Statement& st) { return st.bind_float64(1, 1.5); }},
      {"bytea", [](Statement& st) { return st.bind_bytes(1, "x"); }},
      {"text", [](Statement& st) { return st.bind_null(1, sql::ParamType::Text); }},
      {"integer", [](Statement& st) { return st.bind_null(1, sql::ParamType::Int32); }},
      {"real", [](Statement& st) { return st.bind_null(1, sql::ParamType::Float32); }},
      {"boolean", [](Statement& st) { return st.bind_null(1, sql::ParamType::Bool); }},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.bind(*s));
    auto row = s->step();
    ASSERT_TRUE(row && *row) << c.type << ": " << (row ? "no row" : row.error().message);
    // The text of the statement gives no hint of a type for $1, so the server's answer can come
    // only from the type sent with the value. The one statement answers differently for each case,
    // so its type is not fixed by the first bind.
    EXPECT_EQ(s->row().text(0), c.type);
    ASSERT_TRUE(s->reset());
  }
  // The example of an int4 NULL.
  auto is_null = conn->prepare("SELECT $1::int4 IS NULL");
  ASSERT_TRUE(is_null);
  ASSERT_TRUE(is_null->bind_null(1, sql::ParamType::Int32));
  ASSERT_TRUE(is_null->step());
  EXPECT_EQ(is_null->row().get_bool(0).value(), true);
}

// A text parameter goes untyped: the server infers its type from where it
// stands, and a place with nothing to infer from needs a cast.
TEST(PostgresTypedParameters, TextGoesUntypedForTheServerToInfer) {
  QV_REQUIRE_POSTGRES(url);
  auto conn = Connection::open(url);
  ASSERT_TRUE(conn) << conn.error().message;
  // The first $1 stands beside an integer, so the server reads "5" as one and the comparison is
  // true; sent as text it would fail, as PostgreSQL has no operator for integer = text. The second
  // use has a cast, which makes its type text.
  auto compared = conn->prepare("SELECT 5 = $1, pg_typeof($1::text)::text");
  ASSERT_TRUE(compared);
  ASSERT_TRUE(compared->bind_text(1, "5"));
  auto row = compared->step();
  ASSERT_TRUE(row && *row) << (row ? "no row" : row.error().message);
  EXPECT_EQ(compared->row().get_bool(0).value(), true);
  EXPECT_EQ(compared->row().text(1), "text");

  std::string failure;
  // The error may come from the prepare, the bind or the step, and the test accepts it from
  // whichever fails first. If none fails, `failure` stays empty and the search below finds
  // nothing, which fails the test.
  if (auto bare = conn->prepare("SELECT pg_typeof($1)::text"); !bare) {
    failure = bare.error().message;
  } else if (auto bound = bare->bind_text(1, "x"); !bound) {
    failure = bound.error().message;
  } else if (auto stepped = bare->step(); !stepped) {
    failure = stepped.error().message;
  }
  EXPECT_NE(failure.find("could not determine data type of parameter $1"), std::string::npos) << failure;
}

}  // namespace
}  // namespace quorvel::common::sql
