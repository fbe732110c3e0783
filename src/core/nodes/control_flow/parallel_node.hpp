// ParallelNode: copies `data` under each configured branch name.
#pragma once

#include <memory>

#include "core/node/node.hpp"

namespace quorvel::core::nodes {

// Configuration: `branches`, an array of strings (default: none). Any other
// type, or a non-string element, fails creation with InvalidInput.
std::unique_ptr<NodeFactory> make_parallel_node_factory();

}  // namespace quorvel::core::nodes
