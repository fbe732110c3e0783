// COPY FROM STDIN through Connection::copy_in, fed by CopyText: every value
// kind reaches PostgreSQL as the same value a bound parameter gives, the
// format's own characters inside texts included; a refused row copies
// nothing and leaves the connection usable; the other backends refuse the
// call. And SQLite's borrowed binds, which hold the caller's bytes in place
// across runs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "common/sql/connection.hpp"
#include "common/sql/copy_text.hpp"
#include "postgres_env.hpp"

namespace quorvel::common::sql {
namespace {

TEST(CopyText, WritesEachValueInTheTextFormat) {
  struct Case {
    const char* what;
    void (*write)(CopyText&);
    std::string_view expected;
  } const cases[] = {
      {"null", [](CopyText& r) { r.null(); }, "\\N"},
      {"integers", [](CopyText& r) { r.integer(std::numeric_limits<std::int64_t>::min()); }, "-9223372036854775808"},
      {"booleans", [](CopyText& r) { r.boolean(true); r.boolean(false); }, "t\tf"},
      {"shortest float", [](CopyText& r) { r.real(0.1); }, "0.1"},
      {"special floats",
       [](CopyText& r) {
         r.real(std::numeric_limits<double>::infinity());
         r.real(-std::numeric_limits<double>::infinity());
         r.real(std::nan(""));
       },
       "Infinity\t-Infinity\tNaN"},
      {"format characters", [](CopyText& r) { (void)r.text("a\tb\nc\rd\\e"); }, "a\\tb\\nc\\rd\\\\e"},
      {"a text that reads as null", [](CopyText& r) { (void)r.text("\\N"); }, "\\\\N"},
      {"empty text", [](CopyText& r) { (void)r.text(""); }, ""},
      {"bytes", [](CopyText& r) { r.bytes(std::string_view("\x00\xff\x10", 3)); }, "\\\\x00ff10"},
      {"empty bytes", [](CopyText& r) { r.bytes(""); }, "\\\\x"},
  };
  for (const Case& c : cases) {
    CopyText rows;
    c.write(rows);
    rows.end_row();
    EXPECT_EQ(rows.data(), std::string(c.expected) + "\n") << c.what;
    EXPECT_EQ(rows.rows(), 1u) << c.what;
  }
}

TEST(CopyText, RefusesANulAndWritesNothingOfIt) {
  CopyText rows;
  rows.integer(1);
  EXPECT_FALSE(rows.text(std::string_view("a\0b", 3)));
  EXPECT_TRUE(rows.text("c"));
  rows.end_row();
  EXPECT_EQ(rows.data(), "1\tc\n");
}

class PostgresCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    QV_REQUIRE_POSTGRES(base);
    auto conn = Connection::open(testing::fresh_schema_url(base));
    ASSERT_TRUE(conn) << conn.error().message;
    conn_.emplace(std::move(conn).value());
    ASSERT_TRUE(db().exec("CREATE TABLE t (id bigint PRIMARY KEY, b boolean, f double precision, tx text, "
                          "bin bytea, n int4)"));
  }
  Connection& db() { return *conn_; }
  std::int64_t count() {
    auto s = db().prepare("SELECT COUNT(*) FROM t");
    EXPECT_TRUE(s);
    EXPECT_TRUE(s->step());
    return s->row().int64(0);
  }
  std::optional<Connection> conn_;
};

TEST_F(PostgresCopy, RowsArriveWithTheValuesABoundParameterGives) {
  const std::string hostile = "tab\there\nnew line\rcr \\ back\\N \xc3\xa9";
  const std::string bytes("\x00\\\t\n\xff", 5);
  CopyText rows;
  rows.integer(1);
  rows.boolean(true);
  rows.real(0.30000000000000004);
  ASSERT_TRUE(rows.text(hostile));
  rows.bytes(bytes);
  rows.integer(-5);
  rows.end_row();
  rows.integer(2);
  rows.null();
  rows.real(-std::numeric_limits<double>::infinity());
  ASSERT_TRUE(rows.text(""));
  rows.bytes("");
  rows.null();
  rows.end_row();
  auto copied = db().copy_in("COPY t (id, b, f, tx, bin, n) FROM STDIN", rows.data());
  ASSERT_TRUE(copied) << copied.error().message;
  EXPECT_EQ(*copied, 2u);

  // The same values bound as parameters compare equal to what was copied.
  auto same = db().prepare(
      "SELECT b = $1, f = $2, tx = $3, bin = $4, n = $5, (SELECT b IS NULL AND n IS NULL AND tx = '' AND bin = ''::bytea "
      "AND f = '-Infinity' FROM t WHERE id = 2) FROM t WHERE id = 1");
  ASSERT_TRUE(same);
  ASSERT_TRUE(same->bind_bool(1, true));
  ASSERT_TRUE(same->bind_float64(2, 0.30000000000000004));
  ASSERT_TRUE(same->bind_text(3, hostile));
  ASSERT_TRUE(same->bind_bytes(4, bytes));
  ASSERT_TRUE(same->bind_int32(5, -5));
  auto row = same->step();
  ASSERT_TRUE(row && *row) << (row ? "no row" : row.error().message);
  for (int c = 0; c < 6; ++c) EXPECT_EQ(same->row().get_bool(c).value(), true) << "column " << c;
}

TEST_F(PostgresCopy, ARefusedRowCopiesNothingAndTheConnectionGoesOn) {
  struct Case {
    const char* what;
    std::string sql;
    std::string data;
    std::string_view sqlstate;
  } const cases[] = {
      {"a value the column type refuses", "COPY t (id, n) FROM STDIN", "1\t7\n2\tseven\n", "22P02"},
      {"a key twice", "COPY t (id) FROM STDIN", "3\n3\n", "23505"},
      {"a row of too many fields", "COPY t (id) FROM STDIN", "4\t5\n", "22P04"},
      {"an unknown table", "COPY nowhere (id) FROM STDIN", "1\n", "42P01"},
  };
  for (const Case& c : cases) {
    auto copied = db().copy_in(c.sql, c.data);
    ASSERT_FALSE(copied) << c.what;
    EXPECT_EQ(copied.error().sqlstate, c.sqlstate) << c.what << ": " << copied.error().message;
    EXPECT_EQ(count(), 0) << c.what;
  }
  auto other = db().copy_in("SELECT 1", "");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message, "not a COPY FROM STDIN");
  auto out = db().copy_in("COPY (SELECT 1) TO STDOUT", "");
  ASSERT_FALSE(out);
  auto copied = db().copy_in("COPY t (id) FROM STDIN", "9\n");
  ASSERT_TRUE(copied) << copied.error().message;
  EXPECT_EQ(count(), 1);
}

TEST_F(PostgresCopy, AnInputOfManyPiecesArrivesWhole) {
  // Over the size copy_in sends at once, with rows cut across its pieces.
  CopyText rows;
  const std::string text(3000, 'x');
  for (int i = 0; i < 1000; ++i) {
    rows.integer(i);
    ASSERT_TRUE(rows.text(text));
    rows.end_row();
  }
  ASSERT_GT(rows.data().size(), std::size_t{2} << 20);
  auto copied = db().copy_in("COPY t (id, tx) FROM STDIN", rows.data());
  ASSERT_TRUE(copied) << copied.error().message;
  EXPECT_EQ(*copied, 1000u);
  auto s = db().prepare("SELECT SUM(length(tx)) FROM t");
  ASSERT_TRUE(s && s->step());
  EXPECT_EQ(s->row().int64(0), 3000 * 1000);
}

TEST(SqlCopyIn, OtherBackendsRefuseIt) {
  auto conn = Connection::open("sqlite::memory:");
  ASSERT_TRUE(conn);
  auto copied = conn->copy_in("COPY t FROM STDIN", "1\n");
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().message, "SQLite has no COPY FROM STDIN");
}

TEST(SqliteBorrowedBinds, HoldTheCallersBytesForEveryRun) {
  auto conn = Connection::open("sqlite::memory:");
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->exec("CREATE TABLE t (tx TEXT, bin BLOB)"));
  std::string text = "first";
  const std::string bytes("\x00\x01", 2);
  auto ins = conn->prepare("INSERT INTO t VALUES (?1, ?2)");
  ASSERT_TRUE(ins);
  ASSERT_TRUE(ins->bind_text_borrowed(1, text));
  ASSERT_TRUE(ins->bind_blob_borrowed(2, bytes));
  ASSERT_TRUE(ins->run());
  // The statement reads the caller's buffer on each run, never a copy.
  text[0] = 'F';
  ASSERT_TRUE(ins->run());
  ASSERT_TRUE(ins->bind_blob_borrowed(2, std::string_view()));
  ASSERT_TRUE(ins->run());
  auto s = conn->prepare("SELECT tx, bin, typeof(bin) FROM t ORDER BY rowid");
  ASSERT_TRUE(s);
  const std::vector<std::vector<std::string>> expected = {
      {"first", bytes, "blob"}, {"First", bytes, "blob"}, {"First", "", "blob"}};
  for (const auto& want : expected) {
    ASSERT_TRUE(s->step().value());
    EXPECT_EQ(s->row().text(0), want[0]);
    EXPECT_EQ(s->row().blob(1), want[1]);
    EXPECT_EQ(s->row().text(2), want[2]);
  }
}

}  // namespace
}  // namespace quorvel::common::sql
