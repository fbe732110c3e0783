// NoOpNode: outputs its inputs unchanged, every key, not only `data`.
#pragma once

#include <memory>

#include "core/node/node.hpp"

namespace quorvel::core::nodes {

std::unique_ptr<NodeFactory> make_no_op_node_factory();

}  // namespace quorvel::core::nodes
