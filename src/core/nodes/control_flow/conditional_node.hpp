// ConditionalNode: picks `if_value` or `else_value` by a condition's truthiness.
#pragma once

#include <memory>

#include "core/node/node.hpp"
#include "core/value/value.hpp"

namespace quorvel::core::nodes {

// Falsy: null, false, 0, 0.0 and -0.0, and an empty string, byte string,
// array or object. Everything else is truthy, NaN and [0] included.
bool is_truthy(const Value& value) noexcept;

std::unique_ptr<NodeFactory> make_conditional_node_factory();

}  // namespace quorvel::core::nodes
