/*
 * Turns operator names into FilterOp values and builds the errors for malformed filter leaves.
 */
#include "nodes/support/filter_helpers.hpp"

#include <array>
#include <string>

namespace quorvel::nodes {

namespace {

// Must stay in FilterOp's declaration order, since a name's index becomes its enum value; a new
// operator goes at the same position in both.
constexpr std::array<std::string_view, 9> kOpNames = {"equals", "not_equals", "contains", "gt",     "gte",
                                                      "lt",     "lte",        "regex",    "in_list"};

}  // namespace

// Exact, case-sensitive match: "gt" is found at index 3, which is FilterOp::Gt.
Result<FilterOp, core::NodeError> parse_filter_op(std::string_view text) {
  for (std::size_t i = 0; i < kOpNames.size(); ++i) {
    if (kOpNames[i] == text) return static_cast<FilterOp>(i);
  }
  return Err(core::NodeError::invalid_input(
      "expression.op", "one of: equals, not_equals, contains, gt, gte, lt, lte, regex, in_list", std::string(text)));
}

// Call it only for a bad "op"; it does not check that the value really is not a string.
core::NodeError filter_op_type_error(const core::ValueMap& leaf) {
  const core::Value* op = leaf.get("op");
  // core's type words already say "bool" for booleans.
  return core::NodeError::invalid_input("expression.op", "string operator name",
                                        op == nullptr ? std::string("missing") : std::string(op->type_word()));
}

core::NodeError filter_value_missing_error() { return core::NodeError::missing_input("expression.value"); }

}  // namespace quorvel::nodes
