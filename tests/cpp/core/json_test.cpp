/*
 * Pins down the JSON writer and the two ways of reading: whole values through read and read_map,
 * and piece by piece through Reader. Writing is checked against exact text, reading against
 * expected values, and errors against their full message with line and column. The round trips
 * join the two sides through to_document, which gives the value that written text reads back as.
 * The nesting limit is tested for whole documents and for containers that the caller opens on a
 * Reader.
 */
#include "core/value/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

namespace json = quorvel::core::json;
using quorvel::core::Array;
using quorvel::core::Value;
using quorvel::core::ValueKind;
using quorvel::core::ValueMap;
using Token = json::Reader::Token;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

Value arr(std::vector<Value> items) { return Value(Array(std::move(items))); }

// When a text is accepted against expectation, this returns what was read, so the failed
// comparison shows the value instead of stopping the table.
std::string read_error(std::string_view text) {
  auto r = json::read(text);
  if (r) return "no error, read " + json::write(*r);
  return r.error().to_string();
}

// ---------------------------------------------------------------------------
// Writing

struct WriteCase {
  const char* name;
  Value value;
  std::string json;
};

TEST(JsonWrite, Table) {
  // The keys go in as b then a. The expected text has a first, so the writer follows key order and
  // not insertion order.
  ValueMap built;
  built.insert("b", Value(2));
  built.insert("a", Value(1));
  // Floats keep a mark that tells them from integers: 1.0 keeps its .0, and 1e15 is written out in
  // full while 1e16 takes an exponent. NaN and the infinities have no JSON form and become null.
  // Bytes become padded Base64: ff 00 splits into 63, 48 and 0, giving /wA and one =. The string
  // with a NUL passes its length, because a plain literal would end at the NUL.
  const std::vector<WriteCase> cases = {
      {"null", Value(), "null"},
      {"bools", arr({Value(true), Value(false)}), "[true,false]"},
      {"integers", arr({Value(0), Value(-7), Value(std::numeric_limits<std::int64_t>::min())}),
       "[0,-7,-9223372036854775808]"},
      {"integral float keeps .0", Value(1.0), "1.0"},
      {"float 2.0", Value(2.0), "2.0"},
      {"zero", Value(0.0), "0.0"},
      {"negative zero", Value(-0.0), "-0.0"},
      {"half", Value(0.5), "0.5"},
      {"tenth", Value(0.1), "0.1"},
      {"large integral positional", Value(1e15), "1000000000000000.0"},
      {"larger integral takes an exponent", Value(1e16), "1e16"},
      {"fraction", Value(-123456789.125), "-123456789.125"},
      {"small positional", Value(0.0001), "0.0001"},
      {"small exponent", Value(1e-7), "1e-7"},
      {"small exponent with digits", Value(-1.5e-7), "-1.5e-7"},
      {"huge", Value(1.5e300), "1.5e300"},
      {"subnormal", Value(5e-324), "5e-324"},
      {"NaN", Value(kNaN), "null"},
      {"infinities", arr({Value(kInf), Value(-kInf)}), "[null,null]"},
      {"string escapes", Value("q\"b\\s/n\nr\rt\tb\bf\f"), "\"q\\\"b\\\\s/n\\nr\\rt\\tb\\bf\\f\""},
      {"other control characters", Value(std::string("\x01\x1f\x7f\0", 4)), "\"\\u0001\\u001f\x7f\\u0000\""},
      {"non-ASCII written raw", Value("h\xc3\xa9 \xf0\x9f\x98\x80"), "\"h\xc3\xa9 \xf0\x9f\x98\x80\""},
      {"bytes as Base64", Value::bytes("abc"), "\"YWJj\""},
      {"bytes padded", Value::bytes(std::string("\xff\x00", 2)), "\"/wA=\""},
      {"empty bytes", Value::bytes(""), "\"\""},
      {"empty containers", arr({arr({}), Value(ValueMap{})}), "[[],{}]"},
      {"map in key order", Value(built), "{\"a\":1,\"b\":2}"},
      {"nested", Value(ValueMap{{"x", arr({Value(ValueMap{{"k\"", Value()}}), Value(1.0)})}}),
       "{\"x\":[{\"k\\\"\":null},1.0]}"},
  };
  for (const WriteCase& c : cases) {
    EXPECT_EQ(json::write(c.value), c.json) << c.name;
    // The second overload appends, so text already in the string has to survive in front of the
    // value.
    std::string appended = "<";
    json::write(appended, c.value);
    EXPECT_EQ(appended, "<" + c.json) << c.name;
  }
  EXPECT_EQ(json::write(built), "{\"a\":1,\"b\":2}");
  EXPECT_EQ(json::write(ValueMap{}), "{}");
}

TEST(JsonWrite, FloatsReadBackBitExact) {
  // A fixed seed gives the same sequence on each run, so a failure can be repeated.
  std::mt19937_64 rng(12345);
  std::vector<double> values = {0.1, 1.0 / 3, 2.0, 1e16, 1e22, 1e23, 123456789012345678.0, 5e-324,
                                2.2250738585072014e-308, std::numeric_limits<double>::max(), 9007199254740993.0};
  // Random bit patterns spread over the whole exponent range, which evenly drawn values would not.
  // Patterns that are NaN or infinite are left out, since they are written as null and cannot read
  // back.
  for (int i = 0; i < 20000; ++i) {
    std::uint64_t bits = rng();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    if (std::isfinite(d)) values.push_back(d);
  }
  for (double d : values) {
    std::string text = json::write(Value(d));
    auto back = json::read(text);
    ASSERT_TRUE(back) << text << ": " << back.error().to_string();
    // A whole number such as 2.0 would read back as an integer if the writer lost its .0.
    ASSERT_EQ(back->kind(), ValueKind::Float) << text;
    std::uint64_t a, b;
    std::memcpy(&a, &d, 8);
    std::memcpy(&b, back->as_float(), 8);
    // Compares bits, because == treats 0.0 and -0.0 as equal and would miss a lost sign.
    ASSERT_EQ(a, b) << text;
    // The text form reads back too (it is positional, never an exponent).
    std::string plain = Value(d).to_text();
    ASSERT_EQ(plain.find('e'), std::string::npos) << plain;
    auto plain_back = json::read(plain);
    ASSERT_TRUE(plain_back) << plain;
    ASSERT_EQ(*plain_back->as_float(), d) << plain;
  }
}

// ---------------------------------------------------------------------------
// Reading

struct ReadCase {
  const char* text;
  Value expected;
};

TEST(JsonRead, Table) {
  const std::vector<ReadCase> cases = {
      {"null", Value()},
      {" \t\r\n true \n", Value(true)},
      {"false", Value(false)},
      {"0", Value(0)},
      {"-0", Value(0)},
      {"9223372036854775807", Value(std::numeric_limits<std::int64_t>::max())},
      {"9223372036854775808", Value(9223372036854775808.0)},
      {"-9223372036854775808", Value(std::numeric_limits<std::int64_t>::min())},
      {"-9223372036854775809", Value(-9223372036854775808.0)},
      {"18446744073709551616", Value(18446744073709551616.0)},
      {"123456789012345678901234567890", Value(1.2345678901234568e29)},
      {"1.0", Value(1.0)},
      {"1e2", Value(100.0)},
      {"1E+2", Value(100.0)},
      {"-2.5e-3", Value(-0.0025)},
      {"1e-400", Value(0.0)},
      {"\"\"", Value("")},
      {"\"plain h\xc3\xa9\"", Value("plain h\xc3\xa9")},
      {"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", Value("\"\\/\b\f\n\r\t")},
      {"\"\\u00e9\\u20AC\"", Value("\xc3\xa9\xe2\x82\xac")},
      {"\"\\ud83d\\ude00 smile\"", Value("\xf0\x9f\x98\x80 smile")},
      {"\"nul\\u0000byte\"", Value(std::string_view("nul\0byte", 8))},
      {"\"long run without escapes, longer than one word\"", Value("long run without escapes, longer than one word")},
      {"[1, 2.5, \"x\", null, [], {}]", arr({Value(1), Value(2.5), Value("x"), Value(), arr({}), Value(ValueMap{})})},
      {"{\"b\": 1, \"a\": [true]}", Value(ValueMap{{"a", arr({Value(true)})}, {"b", 1}})},
      {"{\"k\":1,\"k\":2}", Value(ValueMap{{"k", 2}})},
      {"{\"k\":1,\"j\":0,\"k\":{\"z\":1}}", Value(ValueMap{{"j", 0}, {"k", Value(ValueMap{{"z", 1}})}})},
  };
  for (const ReadCase& c : cases) {
    auto r = json::read(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error().to_string();
    EXPECT_TRUE(*r == c.expected) << c.text << " read as " << r->to_text();
  }
  // The sign of zero needs signbit, since -0.0 compares equal to 0.0. It must survive underflow as
  // well.
  EXPECT_TRUE(std::signbit(*json::read("-0.0")->as_float()));
  EXPECT_TRUE(std::signbit(*json::read("-1e-400")->as_float()));
}

TEST(JsonRead, LargeObjectsKeepLastDuplicate) {
  std::string text = "{";
  // i runs from 20000 down to 1 and the key is i modulo 5000, so each of the 5000 keys appears
  // four times. The extra end key closes the list without a trailing comma and makes the size
  // 5001.
  for (int i = 20000; i > 0; --i) text += "\"k" + std::to_string(i % 5000) + "\":" + std::to_string(i) + ",";
  text += "\"end\":0}";
  auto r = json::read(text);
  ASSERT_TRUE(r) << r.error().to_string();
  const ValueMap& m = *r->as_object();
  EXPECT_EQ(m.size(), 5001u);
  // Key k7 was written for i = 15007, 10007, 5007 and 7; the last one wins.
  EXPECT_EQ(*m.get("k7"), Value(7));
  // The loop stops before 0, so the last i that gives k0 is 5000.
  EXPECT_EQ(*m.get("k0"), Value(5000));
}

struct ErrorCase {
  std::string text;
  std::string message;
};

TEST(JsonRead, ErrorTable) {
  const std::vector<ErrorCase> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"[1,2] x", "trailing characters at line 1 column 7"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[,1]", "expected value at line 1 column 2"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"01", "invalid number at line 1 column 2"},
      {"-01", "invalid number at line 1 column 3"},
      {"-", "invalid number at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"+1", "expected value at line 1 column 1"},
      {".5", "expected value at line 1 column 1"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"NaN", "expected value at line 1 column 1"},
      {"1e400", "number out of range at line 1 column 5"},
      {"[-1e400]", "number out of range at line 1 column 7"},
      {"\"a\\qb\"", "invalid escape at line 1 column 4"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 7"},
      {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\ud800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"\"\\ud800", "EOF while parsing a string at line 1 column 7"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xc0\xaf\"", "invalid unicode code point at line 1 column 2"},          // overlong
      {"\"ok \xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},   // encoded surrogate
      {"\"\xe2\x82\"", "invalid unicode code point at line 1 column 2"},          // truncated
      {"\"\xf4\x90\x80\x80\"", "invalid unicode code point at line 1 column 2"},  // above U+10FFFF
      {"[\n1,\n]", "trailing comma at line 3 column 1"},
      {"[\n  1\n  2]", "expected `,` or `]` at line 3 column 3"},
      {"{\"a\":\n\n  tru}", "expected ident at line 3 column 6"},
  };
  for (const ErrorCase& c : cases) EXPECT_EQ(read_error(c.text), c.message) << c.text;
}

TEST(JsonRead, DepthLimit) {
  auto arrays = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // 127 nested containers are accepted. The 128th opening bracket is refused as soon as it is met,
  // hence column 128.
  EXPECT_TRUE(json::read(arrays(127)));
  EXPECT_EQ(read_error(arrays(128)), "recursion limit exceeded at line 1 column 128");

  auto objects = [](std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += "{\"k\":";
    text += "1";
    return text + std::string(depth, '}');
  };
  EXPECT_TRUE(json::read(objects(127)));
  // Each level writes the five characters {"k": so the 128th brace stands at 127 * 5 + 1 = 636.
  EXPECT_EQ(read_error(objects(128)), "recursion limit exceeded at line 1 column " + std::to_string(127 * 5 + 1));

  // A hostile document fails cleanly instead of exhausting the stack.
  EXPECT_EQ(read_error(std::string(100000, '[')), "recursion limit exceeded at line 1 column 128");
  // The second brace stands where a key must be, so this fails on syntax long before the depth
  // matters.
  EXPECT_EQ(read_error(std::string(100000, '{')), "key must be a string at line 1 column 2");
}

TEST(JsonRead, ReadMapNeedsAnObject) {
  auto ok = json::read_map(" {\"b\":[1],\"a\":\"x\"} ");
  ASSERT_TRUE(ok) << ok.error().to_string();
  EXPECT_EQ(json::write(*ok), "{\"a\":\"x\",\"b\":[1]}");

  // A scalar is read before it is refused, because the message quotes its value, so the column is
  // that of its last character: 4 for -1.5. A sequence is refused without consuming its bracket,
  // which leaves column 0.
  const std::vector<ErrorCase> cases = {
      {"[1]", "invalid type: sequence, expected a map at line 1 column 0"},
      {"5", "invalid type: integer `5`, expected a map at line 1 column 1"},
      {"-1.5", "invalid type: floating point `-1.5`, expected a map at line 1 column 4"},
      {"2.0", "invalid type: floating point `2.0`, expected a map at line 1 column 3"},
      {"\"x\"", "invalid type: string \"x\", expected a map at line 1 column 3"},
      {"null", "invalid type: null, expected a map at line 1 column 4"},
      {"true", "invalid type: boolean `true`, expected a map at line 1 column 4"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{\"a\":}", "expected value at line 1 column 6"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const ErrorCase& c : cases) {
    auto r = json::read_map(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().to_string(), c.message) << c.text;
  }
}

// ---------------------------------------------------------------------------
// Round trips and the document form

TEST(JsonRoundTrip, WriteThenReadMatchesDocumentForm) {
  Value v(ValueMap{
      {"int", 9},
      {"float", 2.0},
      {"nan", kNaN},
      {"inf", -kInf},
      {"bytes", Value::bytes("\x01\x02\x03")},
      {"text", "quote \" and \\ and \x01"},
      {"list", arr({Value(), Value(true), arr({Value::bytes("")}), Value(ValueMap{{"z", 0.25}})})},
  });
  // Holds what JSON can carry of v: NaN and infinity become null and bytes become Base64 text. The
  // text read back must equal this document, not v itself.
  Value doc = json::to_document(v);
  auto back = json::read(json::write(v));
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_TRUE(*back == doc) << back->to_text() << " vs " << doc.to_text();

  const ValueMap& m = *doc.as_object();
  EXPECT_TRUE(m.get("nan")->is_null());
  EXPECT_TRUE(m.get("inf")->is_null());
  EXPECT_EQ(*m.get("bytes"), Value("AQID"));
  EXPECT_EQ(m.get("float")->kind(), ValueKind::Float);
  // The source keeps its own variants.
  EXPECT_EQ(v.as_object()->get("bytes")->kind(), ValueKind::Bytes);
  EXPECT_EQ(v.as_object()->get("nan")->kind(), ValueKind::Float);
}

TEST(JsonRoundTrip, DeepValueWritesButDoesNotReadBack) {
  Value v(1);
  for (int i = 0; i < 200000; ++i) {
    Array a;
    // Moves the inner value. Copying would duplicate the whole nested chain at each of the 200000
    // steps.
    a.push_back(std::move(v));
    v = Value(std::move(a));
  }
  std::string text = json::write(v);
  // 200000 opening and 200000 closing brackets around one digit. The writer has no nesting limit,
  // while the reader stops at the 128th bracket.
  EXPECT_EQ(text.size(), 400001u);
  EXPECT_EQ(read_error(text), "recursion limit exceeded at line 1 column 128");
}

// ---------------------------------------------------------------------------
// Pull reader

struct Record {
  std::string name;
  bool enabled = false;
  ValueMap config;
};

// Reads {"name": string, "enabled": bool, "config": map}, skipping other keys.
quorvel::Result<Record, json::Error> read_record(std::string_view text) {
  json::Reader r(text);
  Record rec;
  QV_TRY(r.begin_object());
  for (;;) {
    // An empty key means that the object has been closed. After each key exactly one value has to
    // be read or skipped before the next call, since next_key expects a comma or the closing
    // brace. A repeated key overwrites the earlier value.
    QV_TRY_ASSIGN(std::optional<std::string> key, r.next_key());
    if (!key) break;
    if (*key == "name") {
      QV_TRY_ASSIGN(rec.name, r.read_string());
    } else if (*key == "enabled") {
      QV_TRY_ASSIGN(rec.enabled, r.read_bool());
    } else if (*key == "config") {
      QV_TRY_ASSIGN(rec.config, r.read_map());
    } else {
      // Skipping still checks the syntax, so a malformed value under an unknown key makes the
      // whole record fail.
      QV_TRY(r.skip_value());
    }
  }
  // Refuses anything but whitespace after the object. Without this call the text {"name":"a"} x
  // would be accepted.
  QV_TRY(r.finish());
  return rec;
}

TEST(JsonReader, ReadsARecord) {
  auto rec = read_record(
      " { \"name\" : \"n\\u00e9\", \"extra\": [1, {\"x\": [2]}],\n"
      "   \"enabled\": true, \"config\": {\"b\": 1, \"a\": {\"deep\": null}} } ");
  ASSERT_TRUE(rec) << rec.error().to_string();
  EXPECT_EQ(rec->name, "n\xc3\xa9");
  EXPECT_TRUE(rec->enabled);
  EXPECT_EQ(json::write(rec->config), "{\"a\":{\"deep\":null},\"b\":1}");

  auto empty = read_record("{}");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->config.empty());
}

TEST(JsonReader, RecordErrors) {
  // Wrong scalars are reported at their end, but a wrong container at the position before it: in
  // {"name":[1]} that is the colon at column 8. Strings are quoted with their escapes put back.
  // The large integer exceeds the signed range, yet is named with its exact digits.
  const std::vector<ErrorCase> cases = {
      {"{\"name\":5}", "invalid type: integer `5`, expected a string at line 1 column 9"},
      {"{\"name\":18446744073709551615}",
       "invalid type: integer `18446744073709551615`, expected a string at line 1 column 28"},
      {"{\"name\":[1]}", "invalid type: sequence, expected a string at line 1 column 8"},
      {"{\"enabled\":\"yes\"}", "invalid type: string \"yes\", expected a boolean at line 1 column 16"},
      {"{\"enabled\":\"a\\\"b\\n\"}", "invalid type: string \"a\\\"b\\n\", expected a boolean at line 1 column 19"},
      {"{\"config\":null}", "invalid type: null, expected a map at line 1 column 14"},
      {"{\"name\":\"a\" \"x\":1}", "expected `,` or `}` at line 1 column 13"},
      {"{\"name\":\"a\",}", "trailing comma at line 1 column 13"},
      {"{,}", "key must be a string at line 1 column 2"},
      {"{\"name\"}", "expected `:` at line 1 column 8"},
      {"{\"name\":\"a\"", "EOF while parsing an object at line 1 column 11"},
      {"{\"name\":\"a\"} x", "trailing characters at line 1 column 14"},
      {"[]", "invalid type: sequence, expected a map at line 1 column 0"},
      {"{\"x\":[1,]}", "trailing comma at line 1 column 9"},
      {"{\"name\":tru}", "expected ident at line 1 column 12"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const ErrorCase& c : cases) {
    auto rec = read_record(c.text);
    ASSERT_FALSE(rec) << c.text;
    EXPECT_EQ(rec.error().to_string(), c.message) << c.text;
  }
}

TEST(JsonReader, ArraysAndPeek) {
  json::Reader r(" [ \"a\" , true , {\"k\": 1} , -2 , null ] ");
  // peek passes over whitespace and names the next token without consuming it.
  EXPECT_EQ(r.peek(), Token::ArrayStart);
  ASSERT_TRUE(r.begin_array());
  // The star unwraps the Result, and the bool inside says whether an element follows. The call
  // also handles the comma, so it has to come before each element.
  ASSERT_TRUE(*r.has_next_element());
  EXPECT_EQ(r.peek(), Token::String);
  EXPECT_EQ(*r.read_string(), "a");
  ASSERT_TRUE(*r.has_next_element());
  EXPECT_EQ(r.peek(), Token::Bool);
  EXPECT_TRUE(*r.read_bool());
  ASSERT_TRUE(*r.has_next_element());
  EXPECT_EQ(r.peek(), Token::ObjectStart);
  EXPECT_EQ(json::write(*r.read_map()), "{\"k\":1}");
  ASSERT_TRUE(*r.has_next_element());
  EXPECT_EQ(r.peek(), Token::Number);
  EXPECT_EQ(*r.read_value(), Value(-2));
  ASSERT_TRUE(*r.has_next_element());
  EXPECT_EQ(r.peek(), Token::Null);
  ASSERT_TRUE(r.skip_value());
  // The closing bracket is visible but the array is still open. The next has_next_element consumes
  // the bracket and returns false, and only then does peek report the end.
  EXPECT_EQ(r.peek(), Token::ArrayEnd);
  EXPECT_FALSE(*r.has_next_element());
  EXPECT_EQ(r.peek(), Token::End);
  EXPECT_TRUE(r.finish());

  json::Reader missing_comma("[1 2]");
  ASSERT_TRUE(missing_comma.begin_array());
  ASSERT_TRUE(*missing_comma.has_next_element());
  ASSERT_TRUE(missing_comma.skip_value());
  // Skipping the first element succeeds. The missing comma is noticed only when the next element
  // is asked for.
  auto more = missing_comma.has_next_element();
  ASSERT_FALSE(more);
  EXPECT_EQ(more.error().to_string(), "expected `,` or `]` at line 1 column 4");

  json::Reader trailing("[1,]");
  ASSERT_TRUE(trailing.begin_array());
  ASSERT_TRUE(*trailing.has_next_element());
  ASSERT_TRUE(trailing.skip_value());
  // A comma directly before the bracket is an error from this call, not a promise of another
  // element that would fail later.
  auto after = trailing.has_next_element();
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().to_string(), "trailing comma at line 1 column 4");

  json::Reader scalar("5");
  auto not_array = scalar.begin_array();
  ASSERT_FALSE(not_array);
  EXPECT_EQ(not_array.error().to_string(), "invalid type: integer `5`, expected a sequence at line 1 column 1");
}

TEST(JsonReader, SkipValueChecksAsReadValueDoes) {
  // Skipping builds nothing, but accepts, refuses and stops exactly where
  // reading the value would.
  const std::string deep = std::string(127, '[') + std::string(127, ']');
  const std::string too_deep = std::string(128, '[') + std::string(128, ']');
  // Mixes valid values, syntax errors, bad strings and unfinished input. The text ending in tail
  // is accepted, because neither method looks beyond the one value it was asked for.
  const char* texts[] = {
      "null", "true", "-0", "1e400", "\"a\\u00e9\"", "[1, {\"k\": [2, \"x\"]}, null] tail", "{\"a\": 1, \"a\": 2}",
      "{\"a\" 1}", "{1: 2}", "[1,]", "{\"a\": 1,}", "[1 2]", "\"\\ud800\"", "\"\xff\"", "tru", "[", "{\"a\":",
      "01", "-", "\"open", "[[[[[]]]]", "nan",
  };
  std::vector<std::string> all(std::begin(texts), std::end(texts));
  all.push_back(deep);
  all.push_back(too_deep);
  for (const std::string& text : all) {
    // Two readers over the same text, so that neither call affects the position of the other.
    json::Reader read(text), skip(text);
    auto v = read.read_value();
    auto s = skip.skip_value();
    ASSERT_EQ(v.ok(), s.ok()) << text;
    if (v) {
      // Equal offsets show that both stopped at the same place, which matters to a caller who goes
      // on reading after a skipped value.
      EXPECT_EQ(read.offset(), skip.offset()) << text;
    } else {
      EXPECT_EQ(v.error().to_string(), s.error().to_string()) << text;
    }
  }
}

TEST(JsonReader, ErrorPositionAndInvalidType) {
  json::Reader r("[\n  1,\n  2]");
  ASSERT_TRUE(r.begin_array());
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(*r.has_next_element());
    ASSERT_TRUE(r.skip_value());
  }
  ASSERT_FALSE(*r.has_next_element());
  EXPECT_EQ(r.error("invalid length 2, expected struct X with 3 elements").to_string(),
            "invalid length 2, expected struct X with 3 elements at line 3 column 4");

  json::Reader v("  {\"a\": 1}");
  // Names the next value by its kind without consuming it, so the column counts only the two
  // leading spaces.
  EXPECT_EQ(v.invalid_type("a string").to_string(), "invalid type: map, expected a string at line 1 column 2");
  json::Reader junk("  @");
  // No value can start with this character, so the syntax error replaces the type error and the
  // expected type is not mentioned.
  EXPECT_EQ(junk.invalid_type("a string").to_string(), "expected value at line 1 column 3");
}

TEST(JsonReader, DepthCountsContainersOpenedByTheCaller) {
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  {
    // The bracket opened by the caller counts as one level, and 126 more make 127, the most that
    // is allowed.
    const std::string text = "[" + nested(126) + "]";
    json::Reader r(text);
    ASSERT_TRUE(r.begin_array());
    ASSERT_TRUE(*r.has_next_element());
    auto v = r.read_value();
    EXPECT_TRUE(v) << v.error().to_string();
  }
  {
    // One level more: 1 + 127 = 128, refused at the 128th bracket although read_value itself was
    // given only 127 levels.
    const std::string text = "[" + nested(127) + "]";
    json::Reader r(text);
    ASSERT_TRUE(r.begin_array());
    ASSERT_TRUE(*r.has_next_element());
    auto v = r.read_value();
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().to_string(), "recursion limit exceeded at line 1 column 128");
  }
  {
    // Closing a container gives its level back.
    const std::string text = "[[], " + nested(126) + "]";
    json::Reader r(text);
    ASSERT_TRUE(r.begin_array());
    ASSERT_TRUE(*r.has_next_element());
    ASSERT_TRUE(r.begin_array());
    // Consumes the bracket of the empty inner array and returns to level 1. The next call then
    // works on the outer array. If the level were not given back, the following 126 would make 128
    // and be refused.
    ASSERT_FALSE(*r.has_next_element());
    ASSERT_TRUE(*r.has_next_element());
    EXPECT_TRUE(r.read_value());
    EXPECT_FALSE(*r.has_next_element());
    EXPECT_TRUE(r.finish());
  }
}

}  // namespace
