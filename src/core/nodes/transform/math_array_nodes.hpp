// MathOperationsNode (arithmetic on two operands, statistics over an array of
// numbers) and ArrayOperationsNode (reorder, filter, pick and slice arrays).
// Both are pure functions of their inputs and emit the one output `result`.
#pragma once

#include <memory>

#include "core/node/node.hpp"

namespace quorvel::core::nodes {

std::unique_ptr<NodeFactory> make_math_operations_node_factory();
std::unique_ptr<NodeFactory> make_array_operations_node_factory();

}  // namespace quorvel::core::nodes
