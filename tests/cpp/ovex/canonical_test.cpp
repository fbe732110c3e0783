/*
 * Pins the canonical JSON text and the limits around it. Most tests read text with parse_json, or
 * build a JsonValue in code, and compare the output of canonicalize: keys in byte order, non-ASCII
 * escaped, integers and doubles kept apart. Depth is bounded at 256 by both sort_keys and
 * write_ascii_json, while check_digest_bounds applies its own tighter limits on depth, children,
 * total values and string bytes. Exact error messages are part of what is checked.
 */
#include "ovex/canonical.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace quorvel::ovex::canonical {
namespace {

// Returns an empty string after recording a failure, so the caller's comparison fails as well.
// EXPECT is used because ASSERT returns without a value and cannot stand in a function that
// returns a string.
std::string canon(const JsonValue& v) {
  auto r = canonicalize(v);
  EXPECT_TRUE(r) << (r ? "" : r.error().message());
  return r ? *r : std::string();
}

std::string canon_text(std::string_view json) {
  auto v = parse_json(json);
  EXPECT_TRUE(v) << json << ": " << (v ? "" : v.error().message());
  return v ? canon(*v) : std::string();
}

// `levels` arrays nested inside each other, `inner` innermost.
JsonValue nested_arrays(std::size_t levels, JsonValue inner = JsonValue::array()) {
  JsonValue v = std::move(inner);
  // A loop, not recursion, so even 100,000 levels can be built without using stack per level. With
  // the default inner value, nested_arrays(255) holds 256 arrays, the innermost at depth 255.
  for (std::size_t i = 0; i < levels; ++i) {
    JsonValue outer = JsonValue::array();
    outer.push(std::move(v));
    v = std::move(outer);
  }
  return v;
}

TEST(Canonical, TextsOfValuesAndJson) {
  struct Case {
    std::string_view json;
    std::string_view canonical;
  };
  // A fraction or an exponent makes a number a double, and so does "-0", since an integer has no
  // negative zero. Doubles switch to exponent form at the edges shown: 1e15 is written out in full
  // but 1e16 is not, and 0.00001 stays decimal while 0.000001 becomes 1e-6.
  const Case cases[] = {
      {R"({"b":1,"a":[true,null]})", R"({"a":[true,null],"b":1})"},
      {R"({"ab":1,"a":2,"B":3})", R"({"B":3,"a":2,"ab":1})"},
      {R"( { "x" : [ 1 , 2 ] , "nested" : { "z" : false , "y" : "" } } )", R"({"nested":{"y":"","z":false},"x":[1,2]})"},
      {"{}", "{}"},
      {"[]", "[]"},
      {R"("\u00e9")", R"("\u00e9")"},
      {"\"\xc3\xa9\"", R"("\u00e9")"},
      {"\"\xf0\x9f\x98\x80\"", R"("\ud83d\ude00")"},
      {R"("\ud83d\ude00")", R"("\ud83d\ude00")"},
      {R"("tab\there")", R"("tab\there")"},
      {R"("a/b")", R"("a/b")"},
      {R"("\u001f\u000b\u007f\b\f\n\r\"\\")", R"("\u001f\u000b\u007f\b\f\n\r\"\\")"},
      {R"({"é":1})", R"({"\u00e9":1})"},
      // Numbers: integers and doubles stay apart.
      {"[1,1.0,-1,-1.0,0,-0,0.0,-0.0]", "[1,1.0,-1,-1.0,0,-0.0,0.0,-0.0]"},
      {"[100.0,0.5,1e15,1e16,123456789.125,0.00001,0.000001,1.5e-7,1.25e300]",
       "[100.0,0.5,1000000000000000.0,1e+16,123456789.125,0.00001,1e-6,1.5e-7,1.25e+300]"},
      {"[18446744073709551615,-9223372036854775808]", "[18446744073709551615,-9223372036854775808]"},
      // Past 64 bits or below -2^63 an integer text is a double.
      {"[18446744073709551616,-9223372036854775809]", "[1.8446744073709552e+19,-9.223372036854776e+18]"},
      {"[1e-400,-1e-400]", "[0.0,-0.0]"},
      // A repeated key keeps its last value.
      {R"({"a":1,"a":2})", R"({"a":2})"},
  };
  for (const Case& c : cases) EXPECT_EQ(canon_text(c.json), c.canonical) << c.json;
}

TEST(Canonical, ValuesBuiltInCode) {
  EXPECT_EQ(canon(JsonValue(1)), "1");
  EXPECT_EQ(canon(JsonValue(1.0)), "1.0");
  EXPECT_EQ(canon(JsonValue(1e16)), "1e+16");
  EXPECT_EQ(canon(JsonValue(1e-5)), "0.00001");
  EXPECT_EQ(canon(JsonValue(1e-6)), "1e-6");
  EXPECT_EQ(canon(JsonValue(-0.0)), "-0.0");
  // JSON has no spelling for NaN or infinity, so both are written as null and do not fail.
  // Distinct values therefore share one canonical text here.
  EXPECT_EQ(canon(JsonValue(std::numeric_limits<double>::quiet_NaN())), "null");
  EXPECT_EQ(canon(JsonValue(std::numeric_limits<double>::infinity())), "null");
  EXPECT_EQ(canon(JsonValue(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
  EXPECT_EQ(canon(JsonValue(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
  // A character beyond 16 bits becomes a surrogate pair: 0x1F600 - 0x10000 = 0xF600, whose upper
  // bits 0x3D give d83d and whose lower ten bits 0x200 give de00.
  EXPECT_EQ(canon(JsonValue("\xf0\x9f\x98\x80")), R"("\ud83d\ude00")");
  // Key order is byte order: U+10000 sorts after U+FFFF (UTF-16 order
  // would put it first).
  JsonValue o = JsonValue::object();
  o.set("\xf0\x90\x80\x80", JsonValue(1));
  o.set("\xef\xbf\xbf", JsonValue(2));
  o.set("b", JsonValue(3));
  o.set("b", JsonValue(4));  // replaces
  EXPECT_EQ(canon(o), R"({"b":4,"\uffff":2,"\ud800\udc00":1})");
  EXPECT_FALSE(JsonValue(1).push(JsonValue(2)));
  // Equality follows the canonical text: 1 and 1.0 are written differently, as are 0.0 and -0.0,
  // so they must not compare equal.
  EXPECT_NE(JsonValue(1), JsonValue(1.0));
  EXPECT_NE(JsonValue(0.0), JsonValue(-0.0));
  std::string out;
  write_unicode_escape(0xABCD, out);
  EXPECT_EQ(out, "\\uabcd");
}

TEST(Canonical, TextThatIsNotUtf8IsRefusedNotRewritten) {
  // In order: a byte that never occurs in UTF-8, a sequence cut short, an encoded surrogate, an
  // overlong slash, and a code point above U+10FFFF.
  for (std::string_view bad : {"\xff", "a\xc3", "\xed\xa0\x80", "\xc0\xaf", "\xf4\x90\x80\x80"}) {
    auto r = canonicalize(JsonValue(bad));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "serialization error: canonical write_ascii_json: invalid UTF-8 in string");
    JsonValue key = JsonValue::object();
    // Keys go through the same check as values; otherwise bad bytes could reach the output through
    // a member name.
    key.set(std::string(bad), JsonValue());
    EXPECT_FALSE(canonicalize(key));
  }
}

TEST(Canonical, DepthBoundOfSorterAndWriter) {
  // Depths 0-255: 256 nested arrays around an empty one pass, 257 fail; a
  // number inside 256 arrays sits at depth 256 and fails.
  EXPECT_TRUE(canonicalize(nested_arrays(255)));
  const std::string sorter = "serialization error: canonical sort_keys: max depth exceeded (256)";
  struct Case {
    JsonValue value;
    bool ok;
  };
  // The last two cases put a number inside the arrays, showing that a scalar counts as a level
  // too: inside 255 arrays it sits at depth 255 and passes, inside 256 it fails.
  Case cases[] = {{nested_arrays(255), true}, {nested_arrays(256), false}, {nested_arrays(256, JsonValue(1)), false},
                  {nested_arrays(255, JsonValue(1)), true}};
  for (const Case& c : cases) {
    auto r = canonicalize(c.value);
    ASSERT_EQ(static_cast<bool>(r), c.ok);
    // The error from canonicalize carries the sorter's name, so sorting runs first and its bound
    // is the one a caller sees. The writer is called directly below because its own bound would
    // not show otherwise.
    if (!r) {
      EXPECT_EQ(r.error().message(), sorter);
    }
    auto sorted = sort_keys(c.value);
    ASSERT_EQ(static_cast<bool>(sorted), c.ok);
    if (!sorted) {
      EXPECT_EQ(sorted.error().message(), sorter);
    }
    std::string out;
    auto written = write_ascii_json(c.value, out);
    ASSERT_EQ(static_cast<bool>(written), c.ok);
    if (!written) {
      EXPECT_EQ(written.error().message(), "serialization error: canonical write_ascii_json: max depth exceeded (256)");
    }
  }
  auto sorted = sort_keys(nested_arrays(255));
  ASSERT_TRUE(sorted);
  // Arrays keep their order, so sorting a value without objects must give back an equal value.
  EXPECT_EQ(*sorted, nested_arrays(255));
  // A start depth counts too.
  EXPECT_FALSE(sort_keys(JsonValue(1), 256));
  EXPECT_TRUE(sort_keys(JsonValue(1), 255));
}

TEST(Canonical, HundredThousandLevelsFailWithoutExhaustingTheStack) {
  // Far deeper than the stack could take if any step recursed once per level. The functions must
  // stop at their bound, and the value's own destructor, copy and comparison have to cope with the
  // full depth.
  JsonValue deep = nested_arrays(100'000);
  auto r = canonicalize(deep);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "serialization error: canonical sort_keys: max depth exceeded (256)");
  EXPECT_FALSE(sort_keys(deep));
  auto bounds = check_digest_bounds(deep);
  ASSERT_FALSE(bounds);
  EXPECT_EQ(bounds.error().message(), "resource limit exceeded: digest_depth (limit: 50, used: 51)");
  // Objects too, and copying, comparing and destroying the tree.
  JsonValue objects = JsonValue::object();
  for (int i = 0; i < 100'000; ++i) {
    JsonValue outer = JsonValue::object();
    outer.set("k", std::move(objects));
    objects = std::move(outer);
  }
  EXPECT_FALSE(canonicalize(objects));
  const JsonValue copy = objects;
  EXPECT_EQ(copy, objects);
  // A deep value moved into one of its own members.
  objects = std::move((*objects.as_object())["k"]);
  EXPECT_FALSE(canonicalize(objects));
}

TEST(Canonical, ACopyEqualsItsSourceAndSharesNothingWithIt) {
  const char* texts[] = {
      "7", "\"a text longer than the short-string buffer\"", "null", "[]", "{}",
      R"({"agent_id":"agent-7","n":3,"note":"model call within budget"})",
      R"([1,"two",3.5,false,null])",
      R"({"a":[{"b":[1,{"c":"deep"}]},[]],"z":{"y":{}}})",
      R"([[[[["five"]]]],{"k":[{"k":[]}]}])",
  };
  for (const char* text : texts) {
    const JsonValue source = *parse_json(text);
    JsonValue copy = source;
    EXPECT_EQ(copy, source) << text;
    EXPECT_EQ(*canonicalize(copy), *canonicalize(source)) << text;
    // Changing the copy's innermost container leaves the source as read.
    JsonValue* inner = &copy;
    // Follows the last child down until it is a scalar or there is none. In {"a":...,"z":{"y":{}}}
    // this goes through z and y to the empty object, which is then changed. A change that deep
    // shows up in the source if any level is shared.
    for (;;) {
      JsonValue* next = nullptr;
      if (auto* a = inner->as_array(); a && !a->empty()) next = &a->back();
      if (auto* o = inner->as_object(); o && !o->empty()) next = &o->rbegin()->second;
      if (!next || !(next->as_array() || next->as_object())) break;
      inner = next;
    }
    if (auto* a = inner->as_array()) a->push_back(JsonValue("added"));
    if (auto* o = inner->as_object()) (*o)["added"] = JsonValue(1);
    if (inner->as_array() || inner->as_object()) EXPECT_NE(copy, source) << text;
    // Compared with a fresh reading of the text, not with the copy, so a change that reached both
    // would still be noticed.
    EXPECT_EQ(source, *parse_json(text)) << text;
  }
}

TEST(Canonical, DigestBounds) {
  auto numbers = [](std::size_t n) {
    JsonValue a = JsonValue::array();
    for (std::size_t i = 0; i < n; ++i) a.push(JsonValue(i));
    return a;
  };
  auto members = [](std::size_t n) {
    JsonValue o = JsonValue::object();
    for (std::size_t i = 0; i < n; ++i) o.set(std::to_string(i), JsonValue(i));
    return o;
  };
  // 100,000 values in all: 200 arrays of 499 numbers plus the 200 arrays
  // and the top array.
  auto tree = [](std::size_t leaves_in_last) {
    // Only the last array varies. With 499 numbers in it the count is 1 + 200 + 200 * 499 =
    // 100,001, one over the limit; with 498 it is exactly 100,000 and passes. Arrays of at most
    // 499 stay below the limit of 500 children, so only the total can fail.
    JsonValue top = JsonValue::array();
    for (int i = 0; i < 200; ++i) {
      JsonValue a = JsonValue::array();
      const std::size_t n = i == 199 ? leaves_in_last : 499;
      for (std::size_t j = 0; j < n; ++j) a.push(JsonValue(j));
      top.push(std::move(a));
    }
    return top;
  };
  struct Case {
    JsonValue value;
    std::string_view error;  // empty: passes
  };
  Case cases[] = {
      {numbers(500), ""},
      {numbers(501), "resource limit exceeded: digest_container_children (limit: 500, used: 501)"},
      {members(500), ""},
      {members(501), "resource limit exceeded: digest_container_children (limit: 500, used: 501)"},
      {nested_arrays(49), ""},
      {nested_arrays(50), "resource limit exceeded: digest_depth (limit: 50, used: 51)"},
      {tree(499), "resource limit exceeded: digest_total_nodes (limit: 100000, used: 100001)"},
      {tree(498), ""},
      {JsonValue(std::string(10'000'000, 'x')), ""},
      {JsonValue(std::string(10'000'001, 'x')),
       "resource limit exceeded: digest_string_bytes (limit: 10000000, used: 10000001)"},
  };
  for (const Case& c : cases) {
    auto r = check_digest_bounds(c.value);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error().message();
    } else {
      // Must be an ASSERT, because the next line reads error(), which is only there after a
      // failure.
      ASSERT_FALSE(r) << c.error;
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
  // Keys count as string bytes.
  JsonValue o = JsonValue::object();
  // Neither text exceeds the limit alone, but 6,000,000 + 4,000,001 bytes are one more than the
  // 10,000,000 allowed, so key and value bytes must be added up.
  o.set(std::string(6'000'000, 'k'), JsonValue(std::string(4'000'001, 'v')));
  auto r = check_digest_bounds(o);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "resource limit exceeded: digest_string_bytes (limit: 10000000, used: 10000001)");
}

TEST(Canonical, EncodeHex) {
  // The length is given explicitly because the text starts with a zero byte, at which a view built
  // from the bare literal would end.
  EXPECT_EQ(encode_hex(std::string_view("\x00\x0f\xa0\xff", 4)), "000fa0ff");
  EXPECT_EQ(encode_hex(std::string_view()), "");
  const std::uint8_t bytes[] = {0xde, 0xad};
  EXPECT_EQ(encode_hex(std::span<const std::uint8_t>(bytes)), "dead");
}

TEST(Canonical, ReaderErrorsAreSerializationErrorsWithPositions) {
  struct Case {
    std::string_view json;
    std::string_view prefix;
  };
  const Case cases[] = {
      {"{\"a\":1,}", "serialization error: trailing comma at line 1 column "},
      {"[1 2]", "serialization error: expected `,` or `]` at line 1 column "},
      {"1 2", "serialization error: trailing characters at line 1 column "},
      {"", "serialization error: EOF while parsing a value at line 1 column 0"},
      {"1e400", "serialization error: number out of range at line 1 column 5"},
      {"\"\\udc00\"", "serialization error: lone leading surrogate in hex escape"},
      {"01", "serialization error: "},
  };
  for (const Case& c : cases) {
    auto r = parse_json(c.json);
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error().kind(), OvexError::Kind::Serialization);
    // Only the start of the message is compared, so a case can leave out the column, or everything
    // after the error kind.
    EXPECT_EQ(r.error().message().substr(0, c.prefix.size()), c.prefix) << c.json << " -> " << r.error().message();
  }
}

TEST(Canonical, ReadingForExactIntegersRefusesThemPast64Bits) {
  // The option affects integer texts alone. By default 18446744073709551616 is read as a double
  // and loses digits; here it is an error, also when nested inside other values.
  const JsonReadOptions exact{.refuse_wide_integers = true};
  struct Case {
    std::string_view json;
    std::string_view canonical;  // empty: refused
  };
  const Case cases[] = {
      {"[18446744073709551615,-9223372036854775808]", "[18446744073709551615,-9223372036854775808]"},
      {"[-0,1.5,1e30,1e-400]", "[-0.0,1.5,1e+30,0.0]"},  // floats are as the default reader reads them
      {"18446744073709551616", ""},
      {"{\"a\":[-9223372036854775809]}", ""},
  };
  for (const Case& c : cases) {
    auto r = parse_json(c.json, exact);
    // Empty can stand for "refused" because no JSON value has an empty canonical text.
    if (c.canonical.empty()) {
      ASSERT_FALSE(r) << c.json;
      EXPECT_TRUE(r.error().message().starts_with("serialization error: number out of range at line 1 column "))
          << c.json << " -> " << r.error().message();
    } else {
      ASSERT_TRUE(r) << c.json << ": " << r.error().message();
      EXPECT_EQ(canon(*r), c.canonical) << c.json;
    }
  }
}

}  // namespace
}  // namespace quorvel::ovex::canonical
