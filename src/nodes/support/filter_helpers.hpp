// The leaf operators of filter expressions ({"field", "op", "value"}) and the
// errors of malformed leaves. Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/result.hpp"
#include "core/node/node_error.hpp"
#include "core/value/value.hpp"

namespace quorvel::nodes {

// The operators in index order.
enum class FilterOp : std::uint8_t { Equals, NotEquals, Contains, Gt, Gte, Lt, Lte, Regex, InList };

// The operator named exactly `text` ("equals", "not_equals", "contains",
// "gt", "gte", "lt", "lte", "regex", "in_list"); any other text fails with
// InvalidInput("expression.op", "one of: equals, ..., in_list", text).
Result<FilterOp, core::NodeError> parse_filter_op(std::string_view text);

// The error of a leaf whose "op" is missing or not a string:
// InvalidInput("expression.op", "string operator name", <type word of the
// value, "bool" for a boolean, or "missing">).
core::NodeError filter_op_type_error(const core::ValueMap& leaf);

// MissingInput("expression.value"): a leaf without "value".
core::NodeError filter_value_missing_error();

}  // namespace quorvel::nodes
