// The helpers node families share: configuration and credential readers,
// filter leaves, value conversions and text cutting.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "env_guard.hpp"
#include "nodes/support/filter_helpers.hpp"
#include "nodes/support/http_status.hpp"
#include "nodes/support/provider_helpers.hpp"
#include "nodes/support/text_support.hpp"
#include "nodes/support/value_conversions.hpp"

namespace {

using quorvel::core::Array;
using quorvel::core::NodeError;
using quorvel::core::Value;
using quorvel::core::ValueMap;
using namespace quorvel::nodes;
using quorvel::nodes::testing::EnvGuard;

std::string text_of(const NodeError& e) { return e.to_string(); }

// The result has two layers: the outer one says whether the reading succeeded, the inner optional
// whether the flag was given. An absent flag is nullopt and must stay distinct from an explicit
// false.
TEST(UngovernedFlag, AbsentBooleanOrRefusedWithTheKindName) {
  EXPECT_EQ(*read_ungoverned_flag(ValueMap{}), std::nullopt);
  EXPECT_EQ(*read_ungoverned_flag(ValueMap{{"ungoverned", Value(false)}}), std::optional<bool>(false));
  EXPECT_EQ(*read_ungoverned_flag(ValueMap{{"ungoverned", Value(true)}}), std::optional<bool>(true));
  // Nothing is coerced: 1 and "true" are refused, and a null under the key counts as a wrong value
  // rather than as an absent one.
  const struct {
    Value value;
    const char* got;
  } refused[] = {{Value(), "null"},       {Value(1), "integer"},          {Value(1.0), "float"},
                 {Value("true"), "string"}, {Value::bytes("x"), "bytes"}, {Value(Array{}), "array"},
                 {Value(ValueMap{}), "object"}};
  for (const auto& c : refused) {
    auto r = read_ungoverned_flag(ValueMap{{"ungoverned", c.value}});
    ASSERT_FALSE(r.ok()) << c.got;
    const auto* e = r.error().get<NodeError::InvalidInput>();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->name, "ungoverned");
    EXPECT_EQ(e->got, c.got);
    // The literal length catches an edit to the shared constant, which the next comparison alone
    // would follow without noticing.
    EXPECT_EQ(e->expected.size(), 139u);
    EXPECT_EQ(e->expected, kUngovernedExpected);
  }
}

// For Google, GOOGLE_API_KEY is consulted before GEMINI_API_KEY, and an empty value counts as
// unset. GEMINI_API_KEY keeps "k" throughout, so each step changes only whether the first variable
// wins.
TEST(ProviderApiKey, FirstSetNonEmptyVariableWins) {
  EnvGuard env;
  env.set("GOOGLE_API_KEY", "").set("GEMINI_API_KEY", "k");
  EXPECT_EQ(*resolve_provider_api_key(AiProvider::Google), "k");
  env.set("GOOGLE_API_KEY", "g");
  EXPECT_EQ(*resolve_provider_api_key(AiProvider::Google), "g");
  // Not valid UTF-8: skipped like an unset variable.
  env.set("GOOGLE_API_KEY", "\xff\xfe");
  EXPECT_EQ(*resolve_provider_api_key(AiProvider::Google), "k");
}

TEST(ProviderApiKey, MissingKeyNamesTheProviderAndItsVariables) {
  EnvGuard env;
  // Clears the variables up front, since a key present in the environment of whoever runs the
  // tests would make the lookup succeed.
  env.unset("GOOGLE_API_KEY").unset("GEMINI_API_KEY").unset("OPENAI_API_KEY").unset("DEEPSEEK_API_KEY");
  auto google = resolve_provider_api_key(AiProvider::Google);
  ASSERT_FALSE(google.ok());
  // With two accepted variables the message joins them with "or"; the DeepSeek case below names
  // its single one.
  EXPECT_EQ(text_of(google.error()),
            "node execution failed: API key not found for provider Google: set GOOGLE_API_KEY or GEMINI_API_KEY in "
            ".env");
  auto deepseek = resolve_provider_api_key(AiProvider::DeepSeek);
  ASSERT_FALSE(deepseek.ok());
  // Reads the message field directly, so the text lacks the "node execution failed: " prefix that
  // to_string puts before it.
  EXPECT_EQ(deepseek.error().get<NodeError::ExecutionFailed>()->message,
            "API key not found for provider DeepSeek: set DEEPSEEK_API_KEY in .env");
}

TEST(TokenUsageValue, ObjectOfThreeIntegers) {
  // The three numbers are positional: prompt, completion, total. Three distinct values make a
  // swapped pair visible.
  const Value v = token_usage_value({12, 30, 42});
  EXPECT_EQ(v, Value(ValueMap{{"prompt_tokens", Value(12)}, {"completion_tokens", Value(30)},
                              {"total_tokens", Value(42)}}));
}

TEST(FilterOp, ParsesTheNineNamesExactly) {
  const char* names[] = {"equals", "not_equals", "contains", "gt", "gte", "lt", "lte", "regex", "in_list"};
  // The order of the names is the order of the enumerators, since each parsed value is cast to its
  // index. Inserting or moving an enumerator breaks this test even if parsing still works.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(static_cast<int>(*parse_filter_op(names[i])), i) << names[i];
  // Matching is exact: no case folding, no shortened names and no trimming, so "equals " with its
  // trailing space is refused. The offending text is echoed unchanged at the end of the message.
  for (const char* bad : {"GT", "ge", "", "equals "}) {
    auto r = parse_filter_op(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(text_of(r.error()),
              std::string("invalid input 'expression.op': expected one of: equals, not_equals, contains, gt, gte, lt, "
                          "lte, regex, in_list, got ") +
                  bad);
  }
}

// A leaf without "op" gives "missing" and one holding a null gives "null", so the two remain
// distinguishable to whoever wrote the filter.
TEST(FilterOp, LeafErrorsNameWhatWasFound) {
  const struct {
    ValueMap leaf;
    const char* got;
  } cases[] = {{ValueMap{{"op", Value(3)}}, "integer"},
               {ValueMap{{"op", Value(true)}}, "bool"},
               {ValueMap{{"field", Value("a")}}, "missing"},
               {ValueMap{{"op", Value()}}, "null"}};
  for (const auto& c : cases) {
    const NodeError e = filter_op_type_error(c.leaf);
    EXPECT_EQ(text_of(e), std::string("invalid input 'expression.op': expected string operator name, got ") + c.got);
  }
  EXPECT_EQ(text_of(filter_value_missing_error()), "missing required input: expression.value");
}

TEST(ValueConversions, CodeValidationRecord) {
  EXPECT_EQ(code_validation_error_json(3, 7, "M"),
            Value(ValueMap{{"line", Value(3)}, {"column", Value(7)}, {"message", Value("M")}}));
  // Line numbers arrive unsigned while the value type stores signed 64-bit integers. The largest
  // unsigned input is clamped to the signed maximum; a plain cast would turn it into -1.
  EXPECT_EQ(*code_validation_error_json(std::numeric_limits<std::uint64_t>::max(), 0, "")
                 .as_object()
                 ->get("line")
                 ->as_integer(),
            std::numeric_limits<std::int64_t>::max());
}

// Were "<" replaced before "&", its "&lt;" would be escaped again into "&amp;lt;". The function
// does not recognise existing entities, so applying it twice changes the text twice. Control
// characters pass through as they are.
TEST(ValueConversions, XmlEscapesAmpersandsFirst) {
  EXPECT_EQ(xml_escape_text("&<>\"'"), "&amp;&lt;&gt;&quot;&apos;");
  EXPECT_EQ(xml_escape_text("&amp;"), "&amp;amp;");
  EXPECT_EQ(xml_escape_text("a\x01\n"), "a\x01\n");
}

TEST(ValueConversions, EmbeddingElements) {
  EXPECT_EQ(*embedding_element_to_f32(0, Value(1)), 1.0f);
  EXPECT_EQ(*embedding_element_to_f32(1, Value(0.5)), 0.5f);
  // A finite double beyond the float range becomes an infinity of the same sign instead of an
  // error.
  EXPECT_EQ(*embedding_element_to_f32(0, Value(1e300)), std::numeric_limits<float>::infinity());
  EXPECT_EQ(*embedding_element_to_f32(0, Value(-1e300)), -std::numeric_limits<float>::infinity());
  // Just above the largest float, within half an ulp: rounds down to it.
  const double near_max = static_cast<double>(std::numeric_limits<float>::max()) * (1 + 1e-9);
  // Floats next to the maximum lie about 6e-8 apart in relative terms, so an excess of 1e-9 is far
  // below half a step. A plain "greater than max" test would wrongly return infinity here.
  EXPECT_EQ(*embedding_element_to_f32(0, Value(near_max)), std::numeric_limits<float>::max());
  // 16777217 is 2^24 + 1, one more than a float's 24-bit significand can hold; the tie rounds to
  // the even neighbour, 16777216.
  EXPECT_EQ(*embedding_element_to_f32(0, Value(16777217)), 16777216.0f);
  const struct {
    std::size_t position;
    Value element;
    const char* got;
  } refused[] = {{2, Value("x"), "String(\"x\")"},
                 {0, Value(), "Null"},
                 {4, Value(true), "Bool(true)"},
                 {1, Value(Array{Value(1), Value(2.0)}), "Array([Integer(1), Float(2.0)])"},
                 {1, Value(ValueMap{{"a", Value("q\"\n")}, {"b", Value(ValueMap{})}}),
                  "Object({\"a\": String(\"q\\\"\\n\"), \"b\": Object({})})"}};
  for (const auto& c : refused) {
    auto r = embedding_element_to_f32(c.position, c.element);
    ASSERT_FALSE(r.ok()) << c.got;
    EXPECT_EQ(text_of(r.error()), "invalid input 'vectors[].embedding[" + std::to_string(c.position) +
                                      "]': expected float, got " + c.got);
  }
}

TEST(TextSupport, CutsBeforeACharacterThatStraddlesTheLimit) {
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  // The euro sign occupies bytes 498 to 500, so a limit of 500 would keep two of its three bytes
  // and the cut backs up to 498. At 501 the character ends exactly on the limit and stays.
  const std::string text = std::string(498, 'a') + euro + "tail";
  EXPECT_EQ(cut_at_char_boundary(text, 500), std::string(498, 'a'));
  EXPECT_EQ(cut_at_char_boundary(text, 501), std::string(498, 'a') + euro);
  EXPECT_EQ(cut_at_char_boundary("short", 500), "short");
  EXPECT_EQ(cut_at_char_boundary(std::string(600, 'b'), 500), std::string(500, 'b'));
}

TEST(TextSupport, Utf8Validity) {
  for (const char* good : {"", "abc", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"}) EXPECT_TRUE(is_valid_utf8(good));
  // One sample per rule: a byte that can never occur, an overlong form of "/", the surrogate
  // U+D800, a code point above U+10FFFF, and a sequence that stops before its last byte.
  for (const char* bad : {"\xff", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82"}) {
    EXPECT_FALSE(is_valid_utf8(bad)) << bad;
  }
}

// One case mapping serves every family: full mappings (one character to
// several), the ASCII fast path agreeing with ICU, text mixing both, and an
// ill-formed byte read as U+FFFD.
TEST(TextSupport, UnicodeCaseMappings) {
  struct Case {
    std::string in, upper, lower;
  };
  // The literals are split before "e" because it is a hex digit and would otherwise extend the \x
  // escape. In the Greek row the last sigma lowers to its word-final form, cf 82, which depends on
  // the neighbouring letters, so mapping one character at a time would fail.
  const std::vector<Case> cases = {
      {"", "", ""},
      {"Get-Key_9", "GET-KEY_9", "get-key_9"},
      {"stra\xc3\x9f" "e", "STRASSE", "stra\xc3\x9f" "e"},
      {"\xc3\x84rger x", "\xc3\x84RGER X", "\xc3\xa4rger x"},
      {"\xce\x9f\xce\x94\xce\x9f\xce\xa3", "\xce\x9f\xce\x94\xce\x9f\xce\xa3", "\xce\xbf\xce\xb4\xce\xbf\xcf\x82"},
      {"a\xff", "A\xef\xbf\xbd", "a\xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unicode_upper(c.in), c.upper) << c.in;
    EXPECT_EQ(unicode_lower(c.in), c.lower) << c.in;
  }
}

// ICU's lengths are 32-bit: text past them is refused, not mapped in part.
// The check takes a size, so no test needs 2 GiB of text.
TEST(TextSupport, CaseMappingSizeStopsAtIcusLength) {
  for (const std::size_t fits : {std::size_t{0}, std::size_t{2147483647}}) {
    EXPECT_TRUE(check_case_mapping_size(fits).ok()) << fits;
  }
  // The second size would shrink to 5 if cut to 32 bits, and SIZE_MAX would become -1 as a signed
  // length; both must be compared at full width, before any narrowing.
  for (const std::size_t over : {std::size_t{2147483648}, std::size_t{4294967296} + 5, SIZE_MAX}) {
    const auto r = check_case_mapping_size(over);
    ASSERT_FALSE(r.ok()) << over;
    EXPECT_EQ(r.error().to_string(), "resource limit exceeded: text size for case mapping (limit: 2147483647 bytes)")
        << over;
  }
}

TEST(StatusText, CodeAndReasonPhrase) {
  EXPECT_EQ(status_text(503), "503 Service Unavailable");
  EXPECT_EQ(status_text(400), "400 Bad Request");
  EXPECT_EQ(status_text(429), "429 Too Many Requests");
  // A code without a known phrase still yields the number, followed by a fixed placeholder.
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
}

}  // namespace
