// Binding engine Values as typed parameters: the choice per value and hint,
// the MySQL DATETIME form of timestamps, and round trips of bytes and JSON
// through SQLite, PostgreSQL and MariaDB.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "common/mariadb_env.hpp"
#include "common/postgres_env.hpp"
#include "common/sql/connection.hpp"
#include "core/value/json_parser.hpp"
#include "support/temp_dir.hpp"
#include "zantoria/statement/parameter_binding.hpp"
#include "zantoria/statement/placeholder_translation.hpp"

namespace quorvel::zantoria {
namespace {

using common::sql::ParamType;
using core::Value;
using H = CastHint;

// Serves only as an input. NaN is not equal to itself, so no expected parameter could hold it; the
// rows below expect an integer zero or a JSON null in its place.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Binds one value into a fresh argument list of the given dialect and returns the resulting
// parameter. EXPECT_EQ records a wrong count but does not leave the helper, so an empty list is
// answered with a text null instead of an index past the end.
SqlParam bound(const Value& v, std::optional<CastHint> hint, DatabaseDialect d = DatabaseDialect::Postgres) {
  SqlArguments args(d);
  bind_json_value_with_hint(args, v, hint);
  EXPECT_EQ(args.params().size(), 1u);
  return args.params().empty() ? SqlParam{NullParam{ParamType::Text}} : args.params()[0];
}

SqlParam text(std::string_view s) { return TextParam{core::SharedText(s)}; }

// The quote inside the string forces the JSON encoder to escape it: the value x"y must be sent as
// {"a":"x\"y"}. The round-trip test below uses the same object.
Value object_with_quote() { return Value(core::ValueMap{{"a", Value("x\"y")}}); }

TEST(ParameterBinding, EachValueKindAndHintChoosesItsParameter) {
  struct Case {
    const char* name;
    Value value;
    std::optional<CastHint> hint;
    SqlParam param;
  };
  // The expected value fixes the type of the parameter as well as its number, since an int32 3 and
  // an int64 3 are different alternatives of SqlParam. Only floats are converted by an integer
  // hint: 3.9 with Int4 becomes int32 3, and 1e20 is held at 2147483647, whereas the integer 70000
  // with Int2 stays int64 although it is beyond 32767. The int32 minimum is written as -2147483647
  // - 1 because 2147483648 does not fit an int. Strings with a zero byte pass their length, or
  // they would end at that byte.
  const std::vector<Case> cases = {
      {"float to int4 truncates", Value(3.9), H::Int4, std::int32_t{3}},
      {"negative float to int4 truncates toward zero", Value(-3.9), H::Int4, std::int32_t{-3}},
      {"float to int4 clamps", Value(1e20), H::Int4, std::int32_t{2147483647}},
      {"float to int4 clamps low", Value(-1e20), H::Int4, std::int32_t{-2147483647 - 1}},
      {"NaN to int4 is zero", Value(kNaN), H::Int4, std::int32_t{0}},
      {"float to int2 clamps", Value(-1e9), H::Int2, std::int16_t{-32768}},
      {"float to int2", Value(12.7), H::Int2, std::int16_t{12}},
      {"float to int8 clamps", Value(1e300), H::Int8, std::numeric_limits<std::int64_t>::max()},
      {"NaN to int8 is zero", Value(kNaN), H::Int8, std::int64_t{0}},
      {"float stays float", Value(2.5), H::Float, 2.5},
      {"float without hint", Value(2.5), std::nullopt, 2.5},
      {"float with a text hint", Value(2.5), H::Text, 2.5},
      {"integer with float hint stays integer", Value(7), H::Float, std::int64_t{7}},
      {"integer with int2 hint stays int64", Value(70000), H::Int2, std::int64_t{70000}},
      {"bool", Value(true), H::Int4, true},
      {"null int8", Value(), H::Int8, NullParam{ParamType::Int64}},
      {"null int4", Value(), H::Int4, NullParam{ParamType::Int32}},
      {"null int2", Value(), H::Int2, NullParam{ParamType::Int16}},
      {"null float", Value(), H::Float, NullParam{ParamType::Float64}},
      {"null bool", Value(), H::Bool, NullParam{ParamType::Bool}},
      {"null bytes", Value(), H::Bytes, NullParam{ParamType::Bytes}},
      {"null uuid is text", Value(), H::Uuid, NullParam{ParamType::Text}},
      {"null without hint is text", Value(), std::nullopt, NullParam{ParamType::Text}},
      {"string with date hint", Value("2024-01-02"), H::Date, text("2024-01-02")},
      {"bytes stay bytes", Value::bytes(std::string("\x00\xff", 2)), std::nullopt,
       BytesParam{core::SharedBytes(std::string_view("\x00\xff", 2))}},
      {"object as compact JSON", object_with_quote(), H::Json, text("{\"a\":\"x\\\"y\"}")},
      {"array as JSON with NaN as null", Value(core::Array{Value(1.5), Value(kNaN), Value("q")}), std::nullopt,
       text("[1.5,null,\"q\"]")},
  };
  for (const auto& c : cases) EXPECT_EQ(bound(c.value, c.hint), c.param) << c.name;
}

TEST(ParameterBinding, StringsShareTheValuesBuffer) {
  // The text must be too long for a small inline buffer. Otherwise a string could carry its
  // characters inside itself, and equal addresses before and after binding would not be a fair
  // test of sharing.
  const Value v("a text long enough to live on the heap, shared rather than copied");
  const auto* before = v.as_string()->data();
  const SqlParam p = bound(v, std::nullopt);
  // Asking for the alternative by pointer gives null when the value was bound as some other kind,
  // so the test stops at the assertion before it reads the text.
  const auto* param = std::get_if<TextParam>(&p);
  ASSERT_NE(param, nullptr);
  EXPECT_EQ(param->text.data(), before);
}

TEST(ParameterBinding, BindAllUsesTheStatementsHintsThenNone) {
  SqlArguments args(DatabaseDialect::Postgres);
  const std::vector<Value> values = {Value(3.9), Value(3.9), Value()};
  // One cast serves three values. The first 3.9 takes the hint of $1 and becomes int32 3; the
  // second has no placeholder, so it stays the double 3.9, and the null falls back to a text null.
  bind_all_with_hints(args, "SELECT $1::int4", values);
  EXPECT_EQ(args.params(), (std::vector<SqlParam>{std::int32_t{3}, 3.9, NullParam{ParamType::Text}}));

  SqlArguments extra(DatabaseDialect::Postgres);
  // The opposite mismatch: three hints and one value. The number of values decides how many
  // parameters are made, so the hints of $2 and $3 are left unused and no null is added for them.
  bind_all_with_hints(extra, "SELECT $1::int8, $2::bool, $3::int2", std::vector<Value>{Value()});
  EXPECT_EQ(extra.params(), (std::vector<SqlParam>{NullParam{ParamType::Int64}}));
}

TEST(ParameterBinding, AnArgumentListThatFailedStaysAsItIs) {
  SqlArguments args(DatabaseDialect::Sqlite);
  bind_json_value(args, Value(1));
  // From here on the list is frozen with its error. Neither the single bind nor the bulk bind
  // below may add to it, which leaves the integer 1 bound before the failure.
  args.fail(common::sql::SqlError(1, "encode failed"));
  bind_json_value(args, Value(2));
  bind_all_with_hints(args, "SELECT ?", std::vector<Value>{Value(3)});
  EXPECT_EQ(args.params(), (std::vector<SqlParam>{std::int64_t{1}}));
  auto conn = common::sql::Connection::open_sqlite(":memory:");
  ASSERT_TRUE(conn);
  // Two placeholders face a list of one parameter. The message expected below shows that bind_to
  // reports the stored error and not a mismatch of counts.
  auto stmt = conn->prepare("SELECT ?, ?");
  ASSERT_TRUE(stmt);
  auto r = args.bind_to(*stmt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "encode failed");
}

TEST(ParameterBinding, MysqlTimestampsAreSentAsUtcDatetimeText) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  // The offset is taken out and the fraction is cut to microseconds. 12:20:30.5 at +02:00 becomes
  // 10:20:30 with .5 padded to .500000, and 00:20:30 at -01:00 becomes 01:20:30. Digits past the
  // sixth are dropped, not rounded, so .123456789 gives .123456; .000000400 leaves no whole
  // microsecond, and then the fraction is omitted altogether. A bare date, a year of five digits
  // and plain words give no result.
  const std::vector<Case> cases = {
      {"2024-03-01T10:20:30+00:00", "2024-03-01 10:20:30"},
      {"2024-03-01T10:20:30Z", "2024-03-01 10:20:30"},
      {"2024-03-01T12:20:30.5+02:00", "2024-03-01 10:20:30.500000"},
      {"2024-03-01t10:20:30.123456789z", "2024-03-01 10:20:30.123456"},
      {"2024-03-01T10:20:30.000000400Z", "2024-03-01 10:20:30"},
      {"2024-03-01T00:20:30-01:00", "2024-03-01 01:20:30"},
      {"2024-03-01", std::nullopt},
      {"10000-01-01T00:00:00Z", std::nullopt},
      {"not a time", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(mysql_datetime_text(c.in), c.out) << c.in;

  const Value ts("2024-03-01T10:20:30+00:00");
  EXPECT_EQ(bound(ts, H::Timestamp, DatabaseDialect::MySql), text("2024-03-01 10:20:30"));
  // Elsewhere, or without the hint, the text goes as it is.
  EXPECT_EQ(bound(ts, H::Timestamp, DatabaseDialect::Postgres), text("2024-03-01T10:20:30+00:00"));
  EXPECT_EQ(bound(ts, std::nullopt, DatabaseDialect::MySql), text("2024-03-01T10:20:30+00:00"));
  // Text that cannot be read as a timestamp is bound unchanged even with the hint, so the bind
  // itself does not fail.
  EXPECT_EQ(bound(Value("soon"), H::Timestamp, DatabaseDialect::MySql), text("soon"));
}

// ---- Against the databases -------------------------------------------------------

struct Backend {
  // Becomes the suffix of the test name through the generator at the instantiation, so it has to
  // be unique and made of letters, digits or underscores, as GoogleTest demands.
  const char* name;
  DatabaseDialect::Value dialect;
  // Each statement creates the same three columns in the types of its own database, which lets one
  // INSERT and one SELECT serve every backend.
  const char* ddl;
};

const Backend kBackends[] = {
    {"SQLite", DatabaseDialect::Sqlite, "CREATE TABLE rt (id INTEGER PRIMARY KEY, bin BLOB, doc TEXT)"},
    {"PostgreSQL", DatabaseDialect::Postgres, "CREATE TABLE rt (id integer PRIMARY KEY, bin bytea, doc jsonb)"},
    {"MariaDB", DatabaseDialect::MySql, "CREATE TABLE rt (id INT PRIMARY KEY, bin LONGBLOB, doc JSON)"},
};

// A connection to one backend and the statement runner the tests share.
class BackendFixture {
 protected:
  // Opens the database of `dialect`; on failure the test has failed (or,
  // outside CI, been skipped for want of the service).
  void open(DatabaseDialect dialect) {
    dialect_ = dialect;
    std::string url;
    switch (dialect) {
      case DatabaseDialect::Sqlite:
        url = "sqlite://" + dir_.file("rt.db");
        break;
      case DatabaseDialect::Postgres: {
        // The macro declares base, so each server case has braces of its own; without them the
        // name would be declared twice in one scope and a case label would jump over its
        // initialisation.
        QV_REQUIRE_POSTGRES(base);
        url = testing::fresh_schema_url(base);
        break;
      }
      case DatabaseDialect::MySql: {
        QV_REQUIRE_MARIADB(base);
        url = testing::fresh_mariadb_url(base);
        break;
      }
    }
    auto conn = common::sql::Connection::open(url);
    // A fatal failure here returns from open, and GoogleTest does not run a test body after a
    // fatal failure in SetUp. The bodies can therefore use conn_ without testing it.
    ASSERT_TRUE(conn) << conn.error().message;
    conn_.emplace(std::move(conn).value());
  }

  // Translates `sql` for the dialect, binds `values` with its hints, runs
  // it, and gives the statement positioned on its first row (if any).
  common::sql::Statement run(std::string_view sql, const std::vector<Value>& values, bool* has_row = nullptr) {
    // Translation has to come before binding, because the hints are read from the translated text.
    // On PostgreSQL "SELECT ?::int4" first becomes "SELECT $1::int4", and the cast after $1 then
    // decides how the first value is bound.
    auto translated = placeholder_translation::translate(sql, dialect_);
    EXPECT_TRUE(translated.ok());
    SqlArguments args(dialect_);
    bind_all_with_hints(args, *translated, values);
    return run_bound(*translated, args, has_row);
  }

  common::sql::Statement run_bound(std::string_view sql, const SqlArguments& args, bool* has_row = nullptr) {
    auto stmt = conn_->prepare(sql);
    EXPECT_TRUE(stmt) << stmt.error().message;
    auto bound = args.bind_to(*stmt);
    EXPECT_TRUE(bound) << bound.error().message;
    auto step = stmt->step();
    EXPECT_TRUE(step) << step.error().message;
    // True only when the step succeeded and also found a row, so a failed step is not taken for a
    // result. Callers that expect no row, such as the INSERT below, leave the pointer null.
    if (has_row != nullptr) *has_row = step && *step;
    return std::move(stmt).value();
  }

  DatabaseDialect dialect_ = DatabaseDialect::Sqlite;
  // Declared before conn_ so that it is destroyed after it: the SQLite connection is closed before
  // the directory holding its file goes away.
  testing::TempDir dir_;
  std::optional<common::sql::Connection> conn_;
};

class BindingRoundTrip : public ::testing::TestWithParam<Backend>, protected BackendFixture {
 protected:
  void SetUp() override { open(GetParam().dialect); }
};

TEST_P(BindingRoundTrip, BytesAndJsonComeBackUnchanged) {
  ASSERT_TRUE(conn_->exec(GetParam().ddl));
  // A zero byte would end a C string and 0xff is not valid UTF-8, so these two bytes would be
  // damaged if the value travelled as text on the way in or out.
  const std::string raw("\x00\xff", 2);
  const Value doc = object_with_quote();
  run("INSERT INTO rt (id, bin, doc) VALUES (?, ?, ?)", {Value(1), Value::bytes(raw), doc});
  bool has_row = false;
  auto stmt = run("SELECT bin, doc FROM rt WHERE id = ?", {Value(1)}, &has_row);
  ASSERT_TRUE(has_row);
  auto bytes = stmt.row().get_bytes(0);
  ASSERT_TRUE(bytes) << bytes.error().message;
  EXPECT_EQ(*bytes, raw);
  const std::string stored(stmt.row().text(1));
  // The comparison is made on parsed values, not on text. PostgreSQL's jsonb stores a decomposed
  // form and writes it back with its own spacing, so the stored text may differ from what was sent
  // while the document is equal.
  auto parsed = core::json::read(stored);
  ASSERT_TRUE(parsed.ok()) << stored;
  EXPECT_EQ(*parsed, doc) << stored;
}

INSTANTIATE_TEST_SUITE_P(All, BindingRoundTrip, ::testing::ValuesIn(kBackends),
                         [](const auto& info) { return std::string(info.param.name); });

class PostgresBinding : public ::testing::Test, protected BackendFixture {
 protected:
  void SetUp() override { open(DatabaseDialect::Postgres); }
};

// PostgreSQL rounds 3.9::float8::int4 to 4; the hint binds the truncated int.
TEST_F(PostgresBinding, FloatsBoundForAnIntegerCastAreTruncatedNotRounded) {
  bool has_row = false;
  // The float 1e9 lies far beyond int2, and PostgreSQL would refuse to cast it with an
  // out-of-range error. Because the hint clamps it to 32767 before it is sent, the statement
  // succeeds.
  auto stmt = run("SELECT ?::int4, ?::int4, ?::int2", {Value(3.9), Value(-3.9), Value(1e9)}, &has_row);
  ASSERT_TRUE(has_row);
  EXPECT_EQ(stmt.row().get_int32(0).value(), 3);
  EXPECT_EQ(stmt.row().get_int32(1).value(), -3);
  EXPECT_EQ(stmt.row().get_int16(2).value(), 32767);
}

TEST_F(PostgresBinding, NullsCarryTheTypeTheirHintNames) {
  for (const auto& [hint, type] : std::vector<std::pair<std::optional<CastHint>, std::string>>{
           {H::Int8, "bigint"}, {H::Int2, "smallint"}, {H::Bool, "boolean"}, {H::Bytes, "bytea"},
           {H::Float, "double precision"}, {std::nullopt, "text"}, {H::Uuid, "text"}}) {
    // Filled by hand and passed to run_bound, because $1 has no cast of its own in this statement
    // and run would find no hint for it. The ::text belongs to the result of pg_typeof, which
    // reports the type the parameter was sent with.
    SqlArguments args(DatabaseDialect::Postgres);
    bind_json_value_with_hint(args, Value(), hint);
    bool has_row = false;
    auto stmt = run_bound("SELECT pg_typeof($1)::text, $1 IS NULL", args, &has_row);
    ASSERT_TRUE(has_row);
    EXPECT_EQ(stmt.row().text(0), type);
    EXPECT_TRUE(stmt.row().get_bool(1).value());
  }
}

class MariadbBinding : public ::testing::Test, protected BackendFixture {
 protected:
  void SetUp() override { open(DatabaseDialect::MySql); }
};

// MariaDB in strict mode refuses "+00:00" for a DATETIME column; the
// timestamp hint sends the UTC DATETIME text instead.
TEST_F(MariadbBinding, TimestampsReachADatetimeColumn) {
  // The precision of six keeps microseconds. A plain DATETIME column has none, and the .250000
  // expected at the end would be lost.
  ASSERT_TRUE(conn_->exec("CREATE TABLE ts (id INT PRIMARY KEY, at DATETIME(6))"));
  SqlArguments args(DatabaseDialect::MySql);
  bind_json_value(args, Value(1));
  // The hint is passed explicitly since the INSERT has no cast to take it from. The values are
  // bound in placeholder order, id first. Here 12:20:30.25 at +02:00 is sent as 10:20:30.250000.
  bind_json_value_with_hint(args, Value("2024-03-01T12:20:30.25+02:00"), H::Timestamp);
  auto insert = conn_->prepare("INSERT INTO ts (id, at) VALUES (?, ?)");
  ASSERT_TRUE(insert);
  ASSERT_TRUE(args.bind_to(*insert));
  auto ran = insert->run();
  ASSERT_TRUE(ran) << ran.error().message;
  bool has_row = false;
  // Casting to CHAR makes the server write out what the column holds, so the check does not depend
  // on how the client would convert a DATETIME.
  auto stmt = run("SELECT CAST(at AS CHAR) FROM ts WHERE id = ?", {Value(1)}, &has_row);
  ASSERT_TRUE(has_row);
  EXPECT_EQ(stmt.row().text(0), "2024-03-01 10:20:30.250000");
}

}  // namespace
}  // namespace quorvel::zantoria
