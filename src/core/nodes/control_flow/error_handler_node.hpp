// ErrorHandlerNode: forwards `data`, or `fallback_value` when data is missing or null.
#pragma once

#include <memory>

#include "core/node/node.hpp"

namespace quorvel::core::nodes {

// Sees only its own inputs: failures of other nodes never reach it.
std::unique_ptr<NodeFactory> make_error_handler_node_factory();

}  // namespace quorvel::core::nodes
