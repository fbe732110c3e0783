// LoopNode: copies up to `max_iterations` items from the front of an array.
#pragma once

#include <memory>

#include "core/node/node.hpp"

namespace quorvel::core::nodes {

// `max_iterations` defaults to 100 when absent or not an integer; a
// negative limit copies every item.
std::unique_ptr<NodeFactory> make_loop_node_factory();

}  // namespace quorvel::core::nodes
