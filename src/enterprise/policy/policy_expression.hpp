// The policy expression language of custom rules: a small boolean language
// over an EvaluationContext. Literals (true, false, integers, decimals,
// "texts"), paths (user.user_id, user.<attribute>, env.<entry>, resource,
// action), the comparisons == != >= > <= <, and AND, OR, NOT (binding
// loosest to tightest: OR, AND, NOT, comparison). No parentheses, no
// arithmetic, no functions.
//
//   evaluate_expression("user.level >= 3 AND env.region == \"eu\"", ctx)
//
// Rules that callers rely on:
// - A text is 1 to 1024 bytes; all of it is tokenized before parsing
//   (Unicode white space skipped), so a lexical error anywhere wins.
// - Keywords are exact: AND OR NOT true false; "and" or "True" are names.
// - Strings have no escapes; numbers no sign and no exponent.
// - A path that names nothing is Null, never an error; Null equals only
//   Null, so `user.x != 5` is true when x is absent.
// - Equality takes a float within 1e-10 of a number as equal (1 == 1.0);
//   arrays, objects and bytes equal nothing. Ordering is for numbers only;
//   anything else orders false.
// - AND and OR evaluate both sides (no short-circuit) and need booleans.
// Every failure is EnterpriseError PolicyExpression with one fixed message
// (see the .cpp), e.g. "expected '==' but found single '='".
//
// Depth: the syntax is parsed into postfix order by loops (NOT chains are
// counted, AND/OR chains grouped to the left as they are read), and
// evaluated on a value stack, so nothing recurses however long a chain.
//
// Pure functions; nothing is kept between calls; any thread.
#pragma once

#include <cstddef>
#include <string_view>

#include "common/result.hpp"
#include "enterprise/error/enterprise_error.hpp"
#include "enterprise/policy/policy_model.hpp"

namespace quorvel::enterprise::policy {

inline constexpr std::size_t kMaxExpressionBytes = 1024;

// Length checks, tokenizing and parsing; evaluates nothing.
Result<void, EnterpriseError> validate_expression(std::string_view source);

// The same checks, then the value, which must be a boolean.
Result<bool, EnterpriseError> evaluate_expression(std::string_view source, const EvaluationContext& context);

}  // namespace quorvel::enterprise::policy
