// MergeNode: gathers every non-null input into one object.
#pragma once

#include <memory>

#include "core/node/node.hpp"

namespace quorvel::core::nodes {

// Declares no inputs, so it takes whatever it is wired to.
std::unique_ptr<NodeFactory> make_merge_node_factory();

}  // namespace quorvel::core::nodes
