// The policy expression language: length limits, tokens, the parser's
// refusals and renderings, path resolution, equality and ordering, and
// evaluation without short-circuit; deep NOT and AND chains.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "enterprise/policy/policy_expression.hpp"

namespace quorvel::enterprise::policy {
namespace {

using core::Value;

// Runs expression texts through evaluate_expression against one fixed user, resource and
// environment, and compares the outcome or the exact error text. context() builds that world
// afresh on each call, so no state passes from one case to the next. error_of() folds success and
// failure into one string for the tests that look mostly at refusals. validate_expression takes no
// context and sees only syntax, so it is asked separately where the two answers may part. The
// later tests build long inputs that press against the 1024-byte limit.
EvaluationContext context() {
  // The attribute types serve particular cases: level is an integer and clearance a float, so both
  // number kinds meet `>= 3`; text_level is a string, so ordering it against a number is false in
  // both directions; and user_id is set to "shadow" to show that user.user_id still gives the
  // user's own id, "u1".
  return EvaluationContext::make(ContextUser::make("u1")
                                     .with_role("viewer")
                                     .with_attribute("department", Value("eng"))
                                     .with_attribute("level", Value(5))
                                     .with_attribute("clearance", Value(3.0))
                                     .with_attribute("text_level", Value("5"))
                                     .with_attribute("admin", Value(true))
                                     .with_attribute("user_id", Value("shadow"))
                                     .with_attribute("tags", Value(core::Array{Value("a")})),
                                 "docs", "read")
      .with_environment("region", Value("eu"));
}

// A success becomes "ok: true" or "ok: false", so a case that expected a refusal fails with a
// readable difference instead of reading an error that isn't there.
std::string error_of(std::string_view source) {
  auto r = evaluate_expression(source, context());
  return r ? std::string("ok: ") + (*r ? "true" : "false") : r.error().to_string();
}

TEST(PolicyExpression, EvaluatesOverTheContext) {
  struct Case {
    const char* source;
    bool result;
  };
  // Some rows pin rules that are easy to break. `true OR false AND false` is true only if AND
  // binds tighter; grouping from the left would give false. 0.1 equals 0.10000000001, a gap of
  // 1e-11, while 1 and 1.0001 stay apart, so equality has a tolerance. The two int64 values near
  // the maximum would round to the same double, so integers must be compared as integers. A
  // backslash does not escape the closing quote.
  const std::vector<Case> cases = {
      {"true", true},
      {"false", false},
      {"user.department == \"eng\"", true},
      {"user.missing == \"eng\"", false},
      {"user.level >= 3", true},
      {"user.clearance >= 3", true},
      {"user.text_level >= 3", false},
      {"user.text_level < 3", false},
      {"1 == 1.0", true},
      {"0.1 == 0.10000000001", true},
      {"1 == 1.0001", false},
      {"\"a\" == \"a\"", true},
      {"\"a\" != \"b\"", true},
      {"user.x != 5", true},
      {"user.x == user.y", true},
      {"user.tags == user.tags", false},
      {"user.user_id == \"u1\"", true},
      {"resource == \"docs\" AND action == \"read\"", true},
      {"resource == \"docs\" AND action == \"write\"", false},
      {"env.region == \"eu\"", true},
      {"env.missing == \"eu\"", false},
      {"user . department == \"eng\"", true},
      {"NOT user.department == \"ops\"", true},
      {"NOT NOT true", true},
      {"true OR false AND false", true},
      {"false AND false OR true", true},
      {"user.admin", true},
      {"resource.x == resource", false},
      {"user == user", true},  // two nulls
      {"9223372036854775807 > 9223372036854775806", true},
      {"\"\" == \"\"", true},
      {"\"a\\\" == \"a\\\"", true},
      {"\"line\nbreak\" != \"x\"", true},
      {"\t\xC2\xA0true\xE3\x80\x80", true},  // Unicode white space around
      {"True == TRUE", true},                 // two unknown names, both null
  };
  for (const Case& c : cases) {
    auto r = evaluate_expression(c.source, context());
    ASSERT_TRUE(r) << c.source << ": " << r.error().to_string();
    EXPECT_EQ(*r, c.result) << c.source;
    // What evaluates must also validate, so the two entry points can't drift apart on accepted
    // syntax.
    EXPECT_TRUE(validate_expression(c.source)) << c.source;
  }
}

TEST(PolicyExpression, RefusalsAndTheirMessages) {
  struct Case {
    std::string source;
    std::string message;
  };
  const std::string p = "Policy expression error: ";
  // The rows also fix which error wins. Lexing covers the whole text first, so `NOT 1 AND (`
  // reports the parenthesis and not the operand. Evaluation then reports the left side before the
  // right, and it still visits the right side of `false AND NOT 5`, whose result a short-circuit
  // would have settled. The invalid byte FF is shown as the replacement character, EF BF BD.
  const std::vector<Case> cases = {
      {"", "expression must not be empty"},
      {"   ", "unexpected token in value position: Eof"},
      {"a = b", "expected '==' but found single '='"},
      {"!a", "expected '!=' but found single '!'"},
      {"(a)", "unexpected character: ("},
      {"-1", "unexpected character: -"},
      {"a && b", "unexpected character: &"},
      {"caf\xC3\xA9", "unexpected character: \xC3\xA9"},
      {"a \xFF", "unexpected character: \xEF\xBF\xBD"},
      {"a == b == c", "unexpected token after expression: Eq"},
      {"user.a.b", "unexpected token after expression: Dot"},
      {"a b", "unexpected token after expression: Ident(\"b\")"},
      {"a \"s\"", "unexpected token after expression: StringLit(\"s\")"},
      {"a 5", "unexpected token after expression: IntLit(5)"},
      {"a 1.5", "unexpected token after expression: FloatLit(1.5)"},
      {"1.2.3", "unexpected token after expression: Dot"},
      {"1.", "unexpected token after expression: Dot"},
      {"user.\"x\"", "expected identifier after '.'"},
      {"user.", "expected identifier after '.'"},
      {"== 1", "unexpected token in value position: Eq"},
      {"a AND", "unexpected token in value position: Eof"},
      {"NOT", "unexpected token in value position: Eof"},
      {"\"open", "unterminated string literal"},
      // A lexical error anywhere wins over an earlier syntax error.
      {"== 1 (", "unexpected character: ("},
      {"12345678901234567890", "invalid integer literal: number too large to fit in target type"},
      {"TRUE", "expression must evaluate to a boolean, got Null"},
      {"5", "expression must evaluate to a boolean, got Integer(5)"},
      {"\"x\"", "expression must evaluate to a boolean, got String(\"x\")"},
      {"user.tags", "expression must evaluate to a boolean, got Array([String(\"a\")])"},
      {"NOT user.missing", "NOT requires a boolean operand"},
      {"false AND NOT 5", "NOT requires a boolean operand"},
      {"true AND 1", "AND requires boolean operands"},
      {"1 OR true", "OR requires boolean operands"},
      // The left side's error comes first.
      {"NOT 1 AND (", "unexpected character: ("},
      {"NOT 1 OR 2", "NOT requires a boolean operand"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(c.source), p + c.message) << c.source;
  }
  // Type errors are found only by evaluation.
  EXPECT_TRUE(validate_expression("false AND NOT 5"));
  // TRUE is not the keyword but an unknown name that reads as null. That is legal syntax, and only
  // evaluation refuses it for not being a boolean.
  EXPECT_TRUE(validate_expression("TRUE"));
  EXPECT_EQ(validate_expression("a = b").error().to_string(), p + "expected '==' but found single '='");
}

TEST(PolicyExpression, LengthIsCountedInBytes) {
  // 4 + 1020 bytes is exactly 1024, so the limit itself is accepted; the trailing spaces count
  // towards it.
  const std::string at_limit = "true" + std::string(1020, ' ');
  EXPECT_TRUE(validate_expression(at_limit));
  EXPECT_EQ(validate_expression(at_limit + " ").error().to_string(),
            "Policy expression error: expression exceeds maximum length of 1024 characters (got 1025)");
  std::string three_byte;
  for (int i = 0; i < 300; ++i) three_byte += "\xE3\x80\x80";  // ideographic space
  // 300 * 3 + 4 = 904 bytes, within the limit, and the wide spaces are skipped like plain ones.
  EXPECT_TRUE(validate_expression(three_byte + "true"));
  std::string too_long;
  for (int i = 0; i < 400; ++i) too_long += "\xE3\x80\x80";
  // Only 404 characters, but 400 * 3 + 4 = 1204 bytes. The refusal shows that the bytes are what
  // is measured, although the message speaks of characters.
  EXPECT_EQ(validate_expression(too_long + "true").error().to_string(),
            "Policy expression error: expression exceeds maximum length of 1024 characters (got 1204)");
}

TEST(PolicyExpression, NumbersAtTheEdges) {
  EXPECT_EQ(error_of("9223372036854775807 == 9223372036854775807"), "ok: true");
  // One past the int64 maximum. An integer literal is refused here rather than turned into a
  // float.
  EXPECT_EQ(error_of("9223372036854775808 == 1"),
            "Policy expression error: invalid integer literal: number too large to fit in target type");
  const std::string huge = std::string(400, '9') + ".5";
  EXPECT_EQ(error_of(huge + " > 1"), "ok: true");  // past the largest double: infinity
  // About 1e-401, far below the smallest positive double. It must be accepted and compare equal to
  // 0, not be refused as out of range.
  const std::string tiny = "0." + std::string(400, '0') + "1";
  EXPECT_EQ(error_of(tiny + " == 0"), "ok: true");
}

TEST(PolicyExpression, LongestChainsParseAndEvaluate) {
  // About 255 NOTs and 170 ANDs fit in 1024 bytes; each is accepted.
  std::string nots;
  while (nots.size() + 4 + 4 <= kMaxExpressionBytes) nots += "NOT ";
  // The loop leaves room for the final "true", so it stops at 1020 bytes, which is 255 NOTs and
  // 1024 bytes in total. The parity is computed rather than written down so that the expectation
  // follows a change of the limit.
  const std::size_t count = nots.size() / 4;
  nots += "true";
  EXPECT_EQ(error_of(nots), count % 2 == 0 ? "ok: true" : "ok: false");
  std::string ands = "true";
  while (ands.size() + 9 <= kMaxExpressionBytes) ands += " AND true";
  EXPECT_EQ(error_of(ands), "ok: true");
  std::string ors = "false";
  while (ors.size() + 9 <= kMaxExpressionBytes) ors += " OR false";
  // Swaps the last "false" for "true", so the single true operand sits at the far end; a chain
  // that lost its tail would come out false.
  ors.resize(ors.size() - 5);
  ors += "true";
  EXPECT_EQ(error_of(ors), "ok: true");
  // Each added piece is 17 bytes, and 4 + 60 * 17 fills the 1024 bytes exactly. The paired NOTs
  // cancel, so the whole chain stays true.
  std::string mixed = "true";
  while (mixed.size() + 17 <= kMaxExpressionBytes) mixed += " AND NOT NOT true";
  EXPECT_EQ(error_of(mixed), "ok: true");
}

}  // namespace
}  // namespace quorvel::enterprise::policy
