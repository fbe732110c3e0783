// Filter expressions: parse errors in order, the operator table, nesting
// bounds without recursion, and the bounded pattern cache.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/value/json.hpp"
#include "nodes/code/syntax_checks.hpp"
#include "nodes/filter/filter_expression.hpp"

namespace {

using quorvel::core::Value;
namespace filter = quorvel::nodes::filter;
namespace code = quorvel::nodes::code;

// EXPECT_TRUE, not ASSERT_TRUE, because gtest's fatal assertions need a function returning void.
// Text that does not parse is therefore reported with its source, and the caller goes on with a
// null Value.
Value json(const std::string& text) {
  auto v = quorvel::core::json::read(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(v).value() : Value();
}

TEST(FilterExpression, ParseErrors) {
  struct Case {
    const char* expression;
    const char* error;
  };
  // A nested failure carries the same path as one at the top: the bad operator "x" sits under
  // "and", then under "not", yet is reported as 'expression.op' with no element index. The later
  // {"field": 2} in that list is also wrong but must not be the one reported.
  const Case cases[] = {
      {R"("x")", "invalid input 'expression': expected object with filter expression, got string"},
      {R"({"and": {"field": "a"}})", "invalid input 'expression.and': expected array of filter expressions, got object"},
      {R"({"or": 1})", "invalid input 'expression.or': expected array of filter expressions, got integer"},
      {R"({"field": 1, "op": "equals", "value": 1})",
       "invalid input 'expression.field': expected string field name, got integer"},
      {R"({"op": "equals", "value": 1})", "invalid input 'expression.field': expected string field name, got missing"},
      {R"({"field": "a", "value": 1})", "invalid input 'expression.op': expected string operator name, got missing"},
      {R"({"field": "a", "op": "like", "value": 1})",
       "invalid input 'expression.op': expected one of: equals, not_equals, contains, gt, gte, lt, lte, regex, "
       "in_list, got like"},
      {R"({"field": "a", "op": "equals"})", "missing required input: expression.value"},
      // The first failure in element order wins, at any depth.
      {R"({"and": [{"field": "a", "op": "equals", "value": 1}, {"not": {"field": "b", "op": "x", "value": 1}},
                   {"field": 2}]})",
       "invalid input 'expression.op': expected one of: equals, not_equals, contains, gt, gte, lt, lte, regex, "
       "in_list, got x"},
  };
  // The assertion on each result has to be fatal, since error() is read on the next line and that
  // needs a failed parse.
  for (const auto& c : cases) {
    auto parsed = filter::parse_expression(json(c.expression));
    ASSERT_FALSE(parsed) << c.expression;
    EXPECT_EQ(parsed.error().to_string(), c.error);
  }
  // "and" wins over "or".
  EXPECT_TRUE(filter::parse_expression(json(R"({"and": [], "or": 5})")));
}

TEST(FilterExpression, Operators) {
  struct Case {
    const char* expression;
    const char* item;
    bool holds;
  };
  // Integer and float compare equal as direct operands, so 5 equals 5.0 and in_list finds 1.0 in
  // [1, "a"], but [5] does not equal [5.0]. A missing field makes even not_equals false, while
  // "not" around a false equals gives true. An empty path segment is a real key: "a..b" walks a,
  // then "", then b. The unclosed pattern "(" gives plain false on the number 1, because the field
  // is not a string.
  const Case cases[] = {
      {R"({"field": "age", "op": "gt", "value": 18})", R"({"age": 30})", true},
      {R"({"field": "age", "op": "gt", "value": 18})", R"({"age": "30"})", false},
      {R"({"field": "age", "op": "gt", "value": 18})", R"({})", false},
      {R"({"field": "user.name", "op": "equals", "value": "ann"})", R"({"user": {"name": "ann"}})", true},
      {R"({"field": "user.name", "op": "equals", "value": "ann"})", R"({"user": "ann"})", false},
      {R"({"field": "n", "op": "equals", "value": 5})", R"({"n": 5.0})", true},
      {R"({"field": "n", "op": "equals", "value": [5]})", R"({"n": [5.0]})", false},
      {R"({"field": "x", "op": "not_equals", "value": 1})", R"({})", false},
      {R"({"field": "tags", "op": "contains", "value": "x"})", R"({"tags": ["x", "y"]})", true},
      {R"({"field": "tags", "op": "contains", "value": "x"})", R"({"tags": "axb"})", true},
      {R"({"field": "tags", "op": "contains", "value": ""})", R"({"tags": 1})", false},
      {R"({"field": "k", "op": "in_list", "value": 3})", R"({"k": 3})", false},
      {R"({"field": "k", "op": "in_list", "value": [1, "a"]})", R"({"k": 1.0})", true},
      {R"({"and": []})", R"(7)", true},
      {R"({"or": []})", R"(7)", false},
      {R"({"not": {"field": "a", "op": "equals", "value": 1}})", R"({})", true},
      {R"({"field": "a..b", "op": "equals", "value": 1})", R"({"a": {"": {"b": 1}}})", true},
      {R"({"field": "a", "op": "regex", "value": "^x+$"})", R"({"a": "xxx"})", true},
      {R"({"field": "a", "op": "regex", "value": "("})", R"({"a": 1})", false},
      {R"({"field": "a", "op": "lte", "value": 2})", R"({"a": 2})", true},
      {R"({"or": [{"field": "a", "op": "lt", "value": 0}, {"field": "b", "op": "gte", "value": 1}]})",
       R"({"a": 1, "b": 1})", true},
  };
  filter::EvalScratch scratch;
  for (const auto& c : cases) {
    auto parsed = filter::parse_expression(json(c.expression));
    ASSERT_TRUE(parsed) << c.expression;
    auto r = filter::evaluate(parsed.value(), json(c.item), scratch);
    // Two separate answers are checked: r itself says whether evaluation succeeded, *r whether the
    // item passed the filter. Testing only r would let a wrong verdict through.
    ASSERT_TRUE(r) << c.expression;
    EXPECT_EQ(*r, c.holds) << c.expression << " on " << c.item;
    // The parsed expression dies at the end of this round, so the scratch is emptied and nothing
    // kept for that expression can meet the next one.
    scratch = {};
  }
}

TEST(FilterExpression, RegexFailures) {
  filter::EvalScratch scratch;
  // Parsing accepts a broken pattern. It is refused only at evaluation, and only when the field
  // holds a string; the operator table has the same pattern giving false on a number.
  auto bad = filter::parse_expression(json(R"({"field": "a", "op": "regex", "value": "("})"));
  ASSERT_TRUE(bad);
  auto r = filter::evaluate(bad.value(), json(R"({"a": "x"})"), scratch);
  ASSERT_FALSE(r);
  // rfind with position 0 returns 0 exactly when the message starts with this prefix, so the
  // wording after it stays free.
  EXPECT_EQ(r.error().to_string().rfind("invalid input 'expression.value': expected valid regex pattern, got "
                                        "invalid regex: ",
                                        0),
            0u)
      << r.error().to_string();
  // A pattern of the wrong type also passes the parser. Evaluation then names the type it got,
  // without the "invalid regex" wording used for a pattern that does not compile.
  auto typed = filter::parse_expression(json(R"({"field": "a", "op": "regex", "value": 1})"));
  filter::EvalScratch fresh;
  auto t = filter::evaluate(typed.value(), json(R"({"a": "x"})"), fresh);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().to_string(), "invalid input 'expression.value': expected string regex pattern, got integer");
}

TEST(FilterExpression, PatternCacheIsBounded) {
  // The patterns p0, p1, p2 and so on are all distinct, so 50 more than the cache can hold are
  // offered. The scratch is new in each round, so the count read at the end belongs to a cache
  // that outlives any scratch.
  for (std::size_t i = 0; i < filter::kRegexCacheSize + 50; ++i) {
    filter::EvalScratch scratch;
    auto e = filter::parse_expression(
        Value(quorvel::core::ValueMap{{"field", Value("a")}, {"op", Value("regex")},
                                      {"value", Value("p" + std::to_string(i))}}));
    ASSERT_TRUE(filter::evaluate(e.value(), json(R"({"a": "x"})"), scratch));
  }
  EXPECT_EQ(filter::regex_cache_size(), filter::kRegexCacheSize);
}

// {"not": {"not": ... {"and": []} ...}} nested `depth` levels.
Value nested_not(std::size_t depth) {
  // The innermost {"and": []} is level one, so a depth of d wraps it in d - 1 "not" objects. Depth
  // 1 has none.
  Value v(quorvel::core::ValueMap{{"and", Value(quorvel::core::Array())}});
  for (std::size_t i = 1; i < depth; ++i) v = Value(quorvel::core::ValueMap{{"not", v}});
  return v;
}

TEST(FilterExpression, NestingIsBoundedAndEvaluatedWithoutRecursion) {
  auto deepest = filter::parse_expression(nested_not(filter::kMaxFilterDepth));
  ASSERT_TRUE(deepest);
  filter::EvalScratch scratch;
  // The item does not matter here, since the tree holds no field test; Value(1) only fills the
  // argument.
  auto r = filter::evaluate(deepest.value(), Value(1), scratch);
  ASSERT_TRUE(r);
  // {"and": []} is true and depth d negates it d - 1 times, so the answer is true for odd depths.
  // At the limit of 128 there are 127 negations, which gives false.
  EXPECT_EQ(*r, filter::kMaxFilterDepth % 2 == 1);
  auto too_deep = filter::parse_expression(nested_not(filter::kMaxFilterDepth + 1));
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error().to_string(),
            "invalid input 'expression': expected filter expression nested at most 128 levels, got deeper nesting");
  // Far deeper input is refused the same way, without exhausting the stack.
  EXPECT_FALSE(filter::parse_expression(nested_not(200000)));
}

// Renders each problem as "line:column message" in the order given, so comparing the lists also
// checks the order of reports. Each entry must be an object with integer line and column and a
// string message, because the lookups are dereferenced directly.
std::vector<std::string> messages(const quorvel::core::Array& problems) {
  std::vector<std::string> out;
  for (const Value& p : problems) {
    const auto& m = *p.as_object();
    out.push_back(std::to_string(*m.get("line")->as_integer()) + ":" + std::to_string(*m.get("column")->as_integer()) +
                  " " + m.get("message")->as_string()->str());
  }
  return out;
}

TEST(SyntaxChecks, Brackets) {
  struct Case {
    const char* text;
    std::vector<std::string> problems;
  };
  const Case cases[] = {
      {"fn main() { let x = (1; }",
       {"1:1 Mismatched bracket: expected closing for '(', got '}'", "1:1 Unclosed bracket '{'"}},
      {"f(a[1)]",
       {"1:1 Mismatched bracket: expected closing for '[', got ')'",
        "1:1 Mismatched bracket: expected closing for '(', got ']'"}},
      {"a]]", {"1:1 Unexpected closing bracket ']'", "1:1 Unexpected closing bracket ']'"}},
      {"x = '(' + '['", {}},
      {"s = 'it\\'s'", {}},
      {"s = 'abc", {"1:1 Unclosed string literal"}},
      {"{\n(\n", {"2:1 Unclosed bracket '('", "1:1 Unclosed bracket '{'"}},
      {"a)\n", {"1:1 Unexpected closing parenthesis ')'"}},
      {"// don't\n", {"2:1 Unclosed string literal"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(messages(code::check_brackets(c.text)), c.problems) << c.text;
}

TEST(SyntaxChecks, PythonTomlJsonYaml) {
  auto py = code::check_python_source("if x:\n    a = 1\n\n\tb = 2\n  c\n");
  EXPECT_TRUE(py.errors.empty());
  EXPECT_EQ(messages(py.warnings), std::vector<std::string>{"4:1 Mixed tabs and spaces in indentation"});

  // The second line has no key before '='. Only the position prefix "2:1 " is compared, which
  // leaves the parser's wording open.
  auto toml = code::check_toml_source("a = 1\n= 2\n");
  ASSERT_EQ(toml.errors.size(), 1u);
  EXPECT_EQ(messages(toml.errors)[0].substr(0, 4), "2:1 ");
  EXPECT_TRUE(code::check_toml_source("a = 1\n[t]\nb = 'x'\n").errors.empty());

  EXPECT_TRUE(code::check_json_source(" {\"a\": [1, 2]} ").errors.empty());
  EXPECT_EQ(code::check_json_source("{\"a\": }").errors.size(), 1u);
  EXPECT_EQ(code::check_json_source("").errors.size(), 1u);
  // Nesting past the codec's bound is an error, not a crash.
  EXPECT_EQ(code::check_json_source(std::string(100000, '[')).errors.size(), 1u);

  EXPECT_TRUE(code::check_yaml_source("a: 1\nb: [1, 2]\n").errors.empty());
  // A second document after "---" counts as an error even though both are well formed, and it is
  // placed at 1:1, not at the separator.
  auto two = code::check_yaml_source("a: 1\n---\nb: 2\n");
  ASSERT_EQ(two.errors.size(), 1u);
  EXPECT_EQ(messages(two.errors)[0].substr(0, 4), "1:1 ");
  EXPECT_EQ(code::check_yaml_source("a: [1, 2\n").errors.size(), 1u);
  // Depth exactly at the bound must still be accepted, so these brackets are balanced. The 100000
  // openers below must end in a single reported error.
  EXPECT_TRUE(code::check_yaml_source(std::string(code::kMaxYamlDepth, '[') + std::string(code::kMaxYamlDepth, ']'))
                  .errors.empty());
  EXPECT_EQ(code::check_yaml_source(std::string(100000, '[')).errors.size(), 1u);
}

}  // namespace
