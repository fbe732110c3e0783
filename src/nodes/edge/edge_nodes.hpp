// The edge family's registration: its thirteen types in their fixed order,
// category "edge".
#pragma once

#include "core/node/node_registry.hpp"

namespace quorvel::nodes::edge {

void register_edge_nodes(core::NodeRegistry& registry);

}  // namespace quorvel::nodes::edge
