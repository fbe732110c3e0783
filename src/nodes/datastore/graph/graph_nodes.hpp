// GraphDatabaseNode: one graph operation per execution (query, create_node,
// create_relationship, delete_node, match) on the registry's
// InMemoryGraphStore.
#pragma once

#include "core/node/node_registry.hpp"

namespace quorvel::nodes::datastore {

// Makes one empty graph for `registry` (ids from node_1) and registers
// GraphDatabaseNode (category "graph_db") with a factory that hands it to
// every node.
void register_graph_db_node(core::NodeRegistry& registry);

}  // namespace quorvel::nodes::datastore
