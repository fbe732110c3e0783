/*
 * Checks the exact text of the indented JSON writer, driven call by call and through whole parsed
 * values.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/value/json.hpp"

namespace quorvel::core::json {
namespace {

TEST(JsonPrettyWriter, RecordsKeepTheOrderTheyAreWrittenIn) {
  std::string out;
  PrettyWriter w(out);
  w.begin_object();
  w.key("z");
  w.string("a\"b");
  w.key("empty");
  w.begin_object();
  w.end_object();
  w.key("list");
  w.begin_array();
  // The largest unsigned 64-bit number, which a signed integer could not hold.
  w.unsigned_integer(18446744073709551615ull);
  w.integer(-3);
  w.real(1.0);
  w.begin_array();
  w.end_array();
  w.begin_object();
  w.key("b");
  w.null();
  w.end_object();
  w.end_array();
  w.key("a");
  w.boolean(false);
  w.end_object();
  EXPECT_EQ(out,
            "{\n  \"z\": \"a\\\"b\",\n  \"empty\": {},\n  \"list\": [\n    18446744073709551615,\n    -3,\n    1.0,\n"
            "    [],\n    {\n      \"b\": null\n    }\n  ],\n  \"a\": false\n}");
}

TEST(JsonPrettyWriter, WholeValuesAndScalarDocuments) {
  struct Case {
    const char* json;
    const char* pretty;
  };
  // The last case gives b before a but expects a first: parsed objects print in key order, unlike
  // keys written by hand.
  const Case cases[] = {
      {"{}", "{}"},
      {"[]", "[]"},
      {"7", "7"},
      {"\"x\"", "\"x\""},
      {"{\"b\":[1,{\"c\":2.5}],\"a\":{}}", "{\n  \"a\": {},\n  \"b\": [\n    1,\n    {\n      \"c\": 2.5\n    }\n  ]\n}"},
  };
  for (const Case& c : cases) {
    auto v = read(c.json);
    ASSERT_TRUE(v) << c.json;
    std::string out;
    PrettyWriter(out).value(*v);
    EXPECT_EQ(out, c.pretty) << c.json;
  }
  // A nested start indents its members from the given depth.
  std::string out;
  // At depth 1 the elements take two levels, or four spaces, and the closing bracket takes one.
  // The opening bracket gets no indent.
  PrettyWriter(out, 1).value(*read("[1]"));
  EXPECT_EQ(out, "[\n    1\n  ]");
}

}  // namespace
}  // namespace quorvel::core::json
