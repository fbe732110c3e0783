// The record helpers: records with trailing optional fields and second field
// names, the plain form beside them, and signed 32-bit integers.
#include "core/value/json_record.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace json = quorvel::core::json;
using quorvel::Err;
using quorvel::Result;
using quorvel::core::Value;

// A record {name, schema, note}: name required, schema and note optional,
// schema also read as "schema_v1"; the array form needs only the name.
struct Optionals {
  std::string name;
  std::optional<Value> schema;
  std::optional<std::string> note;
};

// The position in this list is the index passed to the field callback below, so the order has to
// match its switch.
constexpr std::array<std::string_view, 3> kFields = {"name", "schema", "note"};
// Maps the second name to index 1, the index of schema. Both names thus fill one field, and giving
// both is a duplicate reported under the name schema.
constexpr json::FieldAlias kAliases[] = {{"schema_v1", 1}};

Result<Optionals, json::Error> read_optionals(std::string_view text, json::UnknownFields unknown) {
  return json::read_document<Optionals>(text, [&](json::Reader& r, Optionals& out) -> Result<void, json::Error> {
    // fields_from(1) makes index 1 and everything after it optional, which leaves only name
    // required. Object and array forms are set separately.
    const json::RecordForm form{.unknown = unknown,
                                .optional_in_object = json::fields_from(1),
                                .optional_in_array = json::fields_from(1),
                                .too_long_says_fewer = true,
                                .aliases = kAliases};
    // Called with a field's index when the reader stands at its value. Each branch must consume
    // exactly that one value, or the record reader would go on from the wrong place.
    return json::read_record(r, "Optionals", kFields, [&](std::size_t i) -> Result<void, json::Error> {
      switch (i) {
        case 0: return json::read_string_into(r, out.name);
        case 1: {
          // read_value also accepts null, so a JSON null sets schema to a present null value,
          // which is different from leaving it out.
          QV_TRY_ASSIGN(out.schema, r.read_value());
          return {};
        }
        default: {
          QV_TRY_ASSIGN(out.note, r.read_string());
          return {};
        }
      }
    }, form);
  });
}

// Folds a result into one line for comparison. An absent field prints as -, so schema=- and
// schema=null stay distinct.
std::string outcome(const Result<Optionals, json::Error>& r) {
  if (!r) return "error: " + r.error().to_string();
  std::string out = "name=" + r->name;
  out += r->schema ? " schema=" + json::write(*r->schema) : " schema=-";
  out += r->note ? " note=" + *r->note : " note=-";
  return out;
}

TEST(JsonRecordForm, TrailingOptionalFieldsAndAliases) {
  struct Case {
    const char* text;
    json::UnknownFields unknown;
    const char* outcome;
  };
  using json::UnknownFields;
  // The columns show when each error is raised. A duplicate is found at the end of the second key,
  // before its value: in the first such case that key ends at column 23. A missing field shows
  // only at the closing brace. An overlong array is read to its end first, so five elements give
  // length 5 and the column of the final bracket, even when unknown fields are skipped.
  const std::vector<Case> cases = {
      {R"({"name":"a"})", UnknownFields::Deny, "name=a schema=- note=-"},
      {R"({"note":"n","name":"a","schema":{"t":1}})", UnknownFields::Deny, "name=a schema={\"t\":1} note=n"},
      {R"({"schema_v1":[1],"name":"a"})", UnknownFields::Deny, "name=a schema=[1] note=-"},
      {R"({"schema":1,"schema_v1":2,"name":"a"})", UnknownFields::Deny,
       "error: duplicate field `schema` at line 1 column 23"},
      {R"({"schema_v1":1,"schema":2})", UnknownFields::Deny, "error: duplicate field `schema` at line 1 column 23"},
      {R"({"schema":1})", UnknownFields::Deny, "error: missing field `name` at line 1 column 12"},
      {R"({"name":"a","x":1})", UnknownFields::Deny,
       "error: unknown field `x`, expected one of `name`, `schema`, `note` at line 1 column 15"},
      {R"({"name":"a","x":1})", UnknownFields::Skip, "name=a schema=- note=-"},
      {R"(["a"])", UnknownFields::Deny, "name=a schema=- note=-"},
      {R"(["a",null])", UnknownFields::Deny, "name=a schema=null note=-"},
      {R"(["a",2,"n"])", UnknownFields::Deny, "name=a schema=2 note=n"},
      {R"([])", UnknownFields::Deny, "error: invalid length 0, expected struct Optionals with 3 elements at line 1 column 2"},
      {R"(["a",2,"n",4])", UnknownFields::Deny,
       "error: invalid length 4, expected fewer elements in array at line 1 column 13"},
      {R"(["a",2,"n",4,[5]])", UnknownFields::Skip,
       "error: invalid length 5, expected fewer elements in array at line 1 column 17"},
      {R"("a")", UnknownFields::Deny, "error: invalid type: string \"a\", expected struct Optionals at line 1 column 3"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(read_optionals(c.text, c.unknown)), c.outcome) << c.text;
}

// The plain form keeps its texts: every field required, and an array of the
// wrong length named with the record's length whichever way it is wrong.
TEST(JsonRecordForm, PlainFormUnchanged) {
  constexpr std::array<std::string_view, 2> fields = {"a", "b"};
  auto read = [&](std::string_view text) -> std::string {
    // Values are stored by field index, so the object with b before a still yields 1,2. No form is
    // passed here, and the unknown key c is then skipped rather than refused.
    auto r = json::read_document<std::array<std::int32_t, 2>>(text, [&](json::Reader& reader, auto& out) -> Result<void, json::Error> {
      return json::read_record(reader, "Pair", fields, [&](std::size_t i) -> Result<void, json::Error> {
        QV_TRY_ASSIGN(out[i], json::read_i32(reader));
        return {};
      });
    });
    return r ? std::to_string((*r)[0]) + "," + std::to_string((*r)[1]) : r.error().to_string();
  };
  EXPECT_EQ(read(R"({"b":2,"a":1,"c":3})"), "1,2");
  EXPECT_EQ(read(R"({"a":1})"), "missing field `b` at line 1 column 7");
  EXPECT_EQ(read("[1]"), "invalid length 1, expected struct Pair with 2 elements at line 1 column 3");
  // The error comes after the whole array is read: length 3, at the closing bracket in column 7.
  EXPECT_EQ(read("[1,2,3]"), "invalid length 3, expected struct Pair with 2 elements at line 1 column 7");
}

TEST(JsonRecordForm, SignedThirtyTwoBitIntegers) {
  struct Case {
    const char* text;
    const char* outcome;
  };
  // Covers both ends of the 32-bit range and the first value beyond each. The twenty-digit number
  // does not fit 64 bits either, yet it is still reported as an integer with its own digits. 1e3
  // is refused although its value is whole, because an exponent makes a number floating point.
  const std::vector<Case> cases = {
      {"-2147483648", "-2147483648"},
      {"2147483647", "2147483647"},
      {"-0", "0"},
      {"2147483648", "invalid value: integer `2147483648`, expected i32 at line 1 column 10"},
      {"-2147483649", "invalid value: integer `-2147483649`, expected i32 at line 1 column 11"},
      {"99999999999999999999", "invalid value: integer `99999999999999999999`, expected i32 at line 1 column 20"},
      {"-1.5", "invalid type: floating point `-1.5`, expected i32 at line 1 column 4"},
      {"1e3", "invalid type: floating point `1000.0`, expected i32 at line 1 column 3"},
      {"\"7\"", "invalid type: string \"7\", expected i32 at line 1 column 3"},
      {"null", "invalid type: null, expected i32 at line 1 column 4"},
      {"01", "invalid number at line 1 column 2"},
  };
  for (const Case& c : cases) {
    auto r = json::read_document<std::int32_t>(c.text, [](json::Reader& reader, std::int32_t& out) -> Result<void, json::Error> {
      QV_TRY_ASSIGN(out, json::read_i32(reader));
      return {};
    });
    // Success and failure are both turned into text, so one column of expected strings serves for
    // both.
    EXPECT_EQ(r ? std::to_string(*r) : r.error().to_string(), c.outcome) << c.text;
  }
}

}  // namespace
