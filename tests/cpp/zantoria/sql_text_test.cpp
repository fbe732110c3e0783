// The statement builders' shared pieces: identifier check and quoting,
// placeholder rendering, cast placeholders, vector values, the current time
// and the writable fields.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>

#include "zantoria/express/sql_text.hpp"

namespace quorvel::zantoria {
namespace {

using core::Value;

// Small inputs are passed straight to the helpers that build SQL text, and the results are
// compared with exact strings, so a changed error wording fails here too. Fallible helpers return
// a result that holds either a value or an error. The tests flatten it to a string that is empty
// on success, which lets one table hold accepted and refused inputs together. Models and field
// definitions are built inside each test, so nothing is shared between them.
std::string identifier_message(std::string_view name) {
  auto r = validate_sql_identifier(name);
  return r ? std::string() : r.error().to_string();
}

// Emptiness is checked first, then length, then characters. The order shows in two_byte: 40
// letters of two bytes each break both later rules, but the length message wins. Its count of 80
// also shows that length is measured in bytes.
TEST(SqlIdentifier, ChecksInOrderAndNeverEchoTheName) {
  const std::string chars = "invalid SQL identifier: SQL identifier contains invalid characters (must match "
                            "[a-zA-Z_][a-zA-Z0-9_]*)";
  std::string two_byte;
  for (int i = 0; i < 40; ++i) two_byte += "\xc3\xa9";
  const struct {
    std::string name;
    std::string message;
  } cases[] = {
      {std::string(63, 'a'), ""},
      {"_", ""},
      {"", "invalid SQL identifier: SQL identifier must not be empty"},
      {std::string(64, 'a'),
       "invalid SQL identifier: SQL identifier exceeds maximum length of 63 characters (got 64 characters)"},
      {two_byte, "invalid SQL identifier: SQL identifier exceeds maximum length of 63 characters (got 80 characters)"},
      {"a-b", chars},
      {"1a", chars},
      {"a b", chars},
      {"a\"b", chars},
      {"\xc3\xa9", chars},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(identifier_message(c.name), c.message) << c.name;
    // An empty name is skipped because searching for an empty string succeeds at position 0, and
    // accepted names have no message to search.
    if (!c.name.empty() && !c.message.empty()) EXPECT_EQ(c.message.find(c.name), std::string::npos);
  }
  EXPECT_EQ(quote_identifier("user_id", DatabaseDialect::MySql).value(), "`user_id`");
  EXPECT_EQ(quote_identifier("user_id", DatabaseDialect::Postgres).value(), "\"user_id\"");
  EXPECT_EQ(quote_identifier("user_id", DatabaseDialect::Sqlite).value(), "\"user_id\"");
  // A name holding the quote character is refused, not escaped, since quoting runs the identifier
  // check first.
  EXPECT_FALSE(quote_identifier("a`b", DatabaseDialect::MySql));
}

// Numbers count only the marks that are replaced. In the second statement the doubled quote keeps
// the literal open, so its "?" stays as text and the next one becomes $1. Multi-byte characters
// are copied through unchanged.
TEST(Placeholders, NumberedOnPostgresOnlyOutsideLiterals) {
  EXPECT_EQ(express::render_placeholders("INSERT INTO t (a, b) VALUES (?, ?)", DatabaseDialect::Postgres),
            "INSERT INTO t (a, b) VALUES ($1, $2)");
  EXPECT_EQ(express::render_placeholders("SELECT 'it''s ?', ? FROM \xc3\xa9 WHERE x = ?", DatabaseDialect::Postgres),
            "SELECT 'it''s ?', $1 FROM \xc3\xa9 WHERE x = $2");
  const std::string text = "SELECT '?', ? -- \xc3\xa9";
  EXPECT_EQ(express::render_placeholders(text, DatabaseDialect::Sqlite), text);
  EXPECT_EQ(express::render_placeholders(text, DatabaseDialect::MySql), text);
}

// A cast needs both the PostgreSQL dialect and the native type mode. The provenance field "at"
// takes the cast of the timestamp it wraps, while an integer or an unknown field name gets a plain
// "?".
TEST(CastPlaceholders, NativePostgresOnly) {
  // Each field call consumes the model and returns a result holding the new one, hence the move
  // and reassignment at every step.
  auto m = ModelDefinition::create("E", "e").value();
  m = std::move(m).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  m = std::move(m).field("at", FieldType::provenance(FieldType::timestamp())).value();
  m = std::move(m).field("doc", FieldType::json()).value();
  m = std::move(m).field("ref", FieldType::uuid()).value();
  m.dialect = DatabaseDialect::Postgres;
  m.pg_type_mode_setting = PgTypeMode::Native;
  EXPECT_EQ(express::placeholder_with_cast(m, "at"), "?::TIMESTAMPTZ");
  EXPECT_EQ(express::placeholder_with_cast(m, "doc"), "?::JSONB");
  EXPECT_EQ(express::placeholder_with_cast(m, "ref"), "?::UUID");
  EXPECT_EQ(express::placeholder_with_cast(m, "id"), "?");
  EXPECT_EQ(express::placeholder_with_cast(m, "missing"), "?");
  m.pg_type_mode_setting = PgTypeMode::AnyCompat;
  EXPECT_EQ(express::placeholder_with_cast(m, "at"), "?");
  // Native mode is restored before the dialect changes, so the plain "?" that follows can only
  // come from MySQL.
  m.pg_type_mode_setting = PgTypeMode::Native;
  m.dialect = DatabaseDialect::MySql;
  EXPECT_EQ(express::placeholder_with_cast(m, "doc"), "?");
}

TEST(FieldValues, BytesOnlyWhereTheColumnKeepsThem) {
  FieldDef text;
  text.name = "data";
  FieldDef vec;
  vec.name = "emb";
  vec.field_type = FieldType::vector(2);
  const std::string refused = "query build error: field 'data' cannot hold bytes: no field type declares a binary column";
  struct Case {
    DatabaseDialect dialect;
    const FieldDef* field;
    Value value;
    std::string error;
  };
  // The first value passes its length of 2 explicitly, because it starts with a zero byte and
  // would otherwise be read as empty. Bytes of length zero are refused on MySQL too, so the rule
  // looks at the kind of value and not its content.
  const Case cases[] = {
      {DatabaseDialect::Sqlite, &text, Value::bytes(std::string_view("\0\xff", 2)), ""},
      {DatabaseDialect::Postgres, &text, Value::bytes("ab"), refused},
      {DatabaseDialect::MySql, &text, Value::bytes(""), refused},
      {DatabaseDialect::Postgres, &text, Value("ab"), ""},
      // The vector rule still applies after the bytes rule.
      {DatabaseDialect::Postgres, &vec, Value("1,2"),
       "query build error: invalid vector value for field 'emb': vector literal must be bracketed as `[..]`, got 1,2"},
  };
  for (const Case& c : cases) {
    auto r = express::check_field_value(c.dialect, *c.field, c.value);
    EXPECT_EQ(r ? std::string() : r.error().to_string(), c.error) << static_cast<int>(c.dialect);
  }
}

// A lone "[" cannot serve as both opening and closing bracket. The empty element in "[1,,2]"
// leaves two spaces in its message, and 1e999 is refused because it overflows a double. The number
// of elements is not compared with the declared 3: "[]" and a two-element literal both pass.
TEST(VectorValues, LiteralsAndArrays) {
  const auto vec = FieldType::vector(3);
  const auto check = [&](const Value& v, const FieldType& t = FieldType::vector(3)) {
    auto r = express::check_vector_value("emb", t, v);
    return r ? std::string() : r.error().to_string();
  };
  const std::string prefix = "query build error: invalid vector value for field 'emb': ";
  for (const char* ok : {"[1, 2.5, -3e2]", "[]", "[ ]", "  [+1,2]  "}) EXPECT_EQ(check(Value(ok)), "") << ok;
  EXPECT_EQ(check(Value("1,2")), prefix + "vector literal must be bracketed as `[..]`, got 1,2");
  EXPECT_EQ(check(Value("[")), prefix + "vector literal must be bracketed as `[..]`, got [");
  EXPECT_EQ(check(Value("[1,,2]")), prefix + "vector literal element  is not a finite number");
  EXPECT_EQ(check(Value("[1, inf]")), prefix + "vector literal element inf is not a finite number");
  EXPECT_EQ(check(Value("[1, 1e999]")), prefix + "vector literal element 1e999 is not a finite number");
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The index in the message counts from 0, so the third element is reported as 2.
  EXPECT_EQ(check(Value(core::Array{Value(1), Value(2), Value(nan)})),
            prefix + "element at index 2 is non-finite");
  // In an array only non-finite numbers are refused; a string element passes this check.
  EXPECT_EQ(check(Value(core::Array{Value("x"), Value(1.5)})), "");
  EXPECT_EQ(check(Value("1,2"), FieldType::provenance(vec)), prefix + "vector literal must be bracketed as `[..]`, got 1,2");
  // One provenance layer is looked through, as the line above shows. With two, the type is not
  // treated as a vector and the text passes unchecked.
  EXPECT_EQ(check(Value("1,2"), FieldType::provenance(FieldType::provenance(vec))), "");
  EXPECT_EQ(check(Value("1,2"), FieldType::text()), "");
  EXPECT_TRUE(parse_vector_literal("[0.1,0.2]"));
}

TEST(NowTimestamp, Rfc3339WithUtcOffset) {
  const auto v = now_timestamp_value();
  // The assertion stops the test before the pointer is dereferenced below.
  ASSERT_NE(v.as_string(), nullptr);
  // The fraction may be absent or have exactly 3, 6 or 9 digits, and UTC is written as +00:00,
  // never as Z.
  const std::regex shape(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.(\d{3}|\d{6}|\d{9}))?\+00:00)");
  EXPECT_TRUE(std::regex_match(v.as_string()->str(), shape)) << v.as_string()->str();
}

// Soft delete and timestamps are switched on so that their columns would show up if they were not
// filtered out. Of the two declared fields the primary key is dropped as well, which leaves "name"
// alone.
TEST(WritableFields, LeaveOutKeyTimestampsAndSoftDelete) {
  auto m = ModelDefinition::create("W", "w").value();
  m = std::move(m).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  m = std::move(m).field("name", FieldType::text()).value();
  m = std::move(m).soft_delete().auto_timestamps();
  const auto w = express::writable_fields(m);
  // The size is asserted first because the next line indexes the list.
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0]->name, "name");
}

}  // namespace
}  // namespace quorvel::zantoria
