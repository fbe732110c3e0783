// The debug rendering of values in both styles: each variant, escapes,
// nesting, and a value deeper than any stack would take.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/value/value_debug.hpp"

namespace quorvel::core {
namespace {

// Both styles run over the same values. The Json style folds Integer and Float into Number and
// drops the parentheses around containers, so Array([Integer(1)]) becomes Array [Number(1)].
TEST(ValueDebug, RendersEachVariantInBothStyles) {
  struct Case {
    Value value;
    std::string variant;
    std::string json;
  };
  const std::vector<Case> cases = {
      {Value(), "Null", "Null"},
      {Value(true), "Bool(true)", "Bool(true)"},
      {Value(-5), "Integer(-5)", "Number(-5)"},
      {Value(0.5), "Float(0.5)", "Number(0.5)"},
      {Value(2.0), "Float(2.0)", "Number(2.0)"},
      {Value("a\"b\\\n\x01"), "String(\"a\\\"b\\\\\\n\\u{1}\")", "String(\"a\\\"b\\\\\\n\\u{1}\")"},
      {Value::bytes("\x01\xff"), "Bytes([1, 255])", "Bytes([1, 255])"},
      {Value(Array{Value(1), Value("x")}), "Array([Integer(1), String(\"x\")])", "Array [Number(1), String(\"x\")]"},
      {Value(ValueMap{{"k", Value(Array{})}, {"a", Value()}}), "Object({\"a\": Null, \"k\": Array([])})",
       "Object {\"a\": Null, \"k\": Array []}"},
      {Value(ValueMap{}), "Object({})", "Object {}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(value_debug_text(c.value), c.variant);
    EXPECT_EQ(value_debug_text(c.value, DebugStyle::Json), c.json);
  }
}

TEST(ValueDebug, DeepValuesRenderWithoutRecursion) {
  Value v(1);
  // Each pass wraps the previous value in a new one-element array, leaving a chain of 200,000
  // levels around the integer 1.
  for (int i = 0; i < 200'000; ++i) v = Value(Array{v});
  const std::string text = value_debug_text(v);
  EXPECT_TRUE(text.starts_with("Array([Array(["));
  // One level adds nine characters, "Array([" and "])", so the text holds 200,000 * 9 + 10 =
  // 1,800,010. The Json style adds eight, "Array [" and "]", which gives 1,600,009.
  EXPECT_EQ(text.size(), 200'000 * 9 + std::string("Integer(1)").size());
  EXPECT_EQ(value_debug_text(v, DebugStyle::Json).size(), 200'000 * 8 + std::string("Number(1)").size());
}

}  // namespace
}  // namespace quorvel::core
