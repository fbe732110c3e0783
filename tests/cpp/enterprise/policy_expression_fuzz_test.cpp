// A fuzz target for the policy expression language's lexer, parser and
// evaluator: whatever the text, validate_expression and evaluate_expression
// fail only with PolicyExpression and one of the language's messages, and
// evaluation fails only with an evaluation message where validation
// succeeded. In the test suite it runs a fixed corpus (deep NOT and AND
// chains, long identifiers, numbers at the edges of int64 and double,
// invalid UTF-8) and seeded random inputs; for long runs build it with
// libFuzzer over the built libraries, e.g.
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -DQUORVEL_POLICY_EXPRESSION_LIBFUZZER -Isrc
//     tests/cpp/enterprise/policy_expression_fuzz_test.cpp src/enterprise/policy/*.cpp
//     src/enterprise/abac/*.cpp src/enterprise/error/*.cpp src/common/regex/*.cpp
//     build/src/core/libquorvel_core.a build/src/common/libquorvel_common.a
//     -lre2 -licuuc -licui18n -lspdlog -lfmt -lcrypto -lb2 -lsodium -lsqlite3 -lpq -lmariadb -lpthread -o expr_fuzz
// and run the binary (ASAN_OPTIONS=detect_leaks=0).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>

#include "enterprise/policy/policy_expression.hpp"

namespace quorvel::enterprise::policy {
namespace {

bool starts_with_any(std::string_view text, std::initializer_list<std::string_view> prefixes) {
  for (std::string_view p : prefixes) {
    if (text.starts_with(p)) return true;
  }
  return false;
}

// What is wrong with how `input` is handled, or an empty text.
std::string check_expression_input(std::string_view input) {
  static const auto ctx = EvaluationContext::make(ContextUser::make("u")
                                                      .with_attribute("level", core::Value(3))
                                                      .with_attribute("flag", core::Value(true))
                                                      .with_attribute("name", core::Value("x")),
                                                  "docs", "read")
                              .with_environment("region", core::Value("eu"));
  constexpr std::string_view kPrefix = "Policy expression error: ";
  const auto checked = validate_expression(input);
  const auto value = evaluate_expression(input, ctx);
  for (const auto* e : {checked ? nullptr : &checked.error(), value ? nullptr : &value.error()}) {
    if (e == nullptr) continue;
    if (e->kind() != EnterpriseError::Kind::PolicyExpression) return "another kind: " + e->to_string();
    if (!e->to_string().starts_with(kPrefix)) return "another text: " + e->to_string();
  }
  if (!checked) {
    if (value) return "evaluated what does not validate";
    if (value.error().to_string() != checked.error().to_string()) return "the two disagree on the refusal";
    const std::string m = checked.error().to_string().substr(kPrefix.size());
    if (!starts_with_any(m, {"expression must not be empty", "expression exceeds maximum length",
                             "expected '!=' but found", "expected '==' but found", "unterminated string literal",
                             "invalid integer literal: ", "invalid float literal: ", "unexpected character: ",
                             "unexpected token after expression: ", "expected identifier after '.'",
                             "unexpected token in value position: "})) {
      return "an unknown refusal: " + m;
    }
    return {};
  }
  if (!value) {
    const std::string m = value.error().to_string().substr(kPrefix.size());
    if (!starts_with_any(m, {"AND requires boolean operands", "OR requires boolean operands",
                             "NOT requires a boolean operand", "expression must evaluate to a boolean, got "})) {
      return "an unknown evaluation failure: " + m;
    }
  }
  return {};
}

}  // namespace
}  // namespace quorvel::enterprise::policy

#ifdef QUORVEL_POLICY_EXPRESSION_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string problem = quorvel::enterprise::policy::check_expression_input(
      std::string_view(reinterpret_cast<const char*>(data), size));
  if (!problem.empty()) std::abort();
  return 0;
}
#else
#include <gtest/gtest.h>

namespace quorvel::enterprise::policy {
namespace {

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(PolicyExpressionFuzz, CorpusAndRandomInputsAreRefusedOrEvaluatedSoundly) {
  const std::vector<std::string> corpus = {
      "",
      " ",
      repeat("NOT ", 255) + "true",
      repeat("NOT ", 256) + "true",
      "true" + repeat(" AND true", 113),
      "true" + repeat(" OR NOT false", 78),
      repeat("a", 1024),
      repeat("a", 1025),
      "user." + repeat("_", 1000) + " == 1",
      "9223372036854775807 >= 9223372036854775807",
      "9223372036854775808",
      std::string(309, '9') + ".0 > 1",
      "0." + std::string(1000, '0'),
      "\xff\xfe",
      "\"\xff\" == \"\xff\"",
      "\xc3",
      "\xe2\x80\xa8true",
      "\"" + repeat("x", 1022),
      "user.level >= 3 AND env.region == \"eu\" OR NOT user.flag",
      "NOT NOT NOT user.name",
      "1.2.3.4",
      "a.b.c.d",
      std::string("true\0", 5),
  };
  for (const auto& input : corpus) EXPECT_EQ(check_expression_input(input), "") << input.substr(0, 200);

  static const char* const kPieces[] = {"true", "false", "NOT", "AND", "OR", "user", "env", ".", "level", "name",
                                        "flag", "region", "resource", "action", "==", "!=", ">=", ">", "<=", "<",
                                        "=", "!", "\"eu\"", "\"", "3", "3.5", "0", "99999999999999999999", "(", " ",
                                        "\t", "\xc2\xa0", "\xff", "é", "_x1", "user_id", "1."};
  std::mt19937 rng(128);
  for (int i = 0; i < 20000; ++i) {
    std::string input;
    const int n = static_cast<int>(rng() % 12);
    for (int k = 0; k < n; ++k) {
      input += kPieces[rng() % std::size(kPieces)];
      if (rng() % 3 != 0) input += ' ';
    }
    if (rng() % 5 == 0 && !input.empty()) input[rng() % input.size()] = static_cast<char>(rng() % 256);
    ASSERT_EQ(check_expression_input(input), "") << input;
  }
}

}  // namespace
}  // namespace quorvel::enterprise::policy
#endif
