// VectorUpsertNode, VectorQueryNode and VectorDeleteNode: write, rank and
// remove records of the registry's InMemoryVectorStore.
#pragma once

#include "core/node/node_registry.hpp"

namespace quorvel::nodes::datastore {

// Makes one empty store for `registry` and registers the three types (in the
// order upsert, query, delete; category "vector"), each factory handing that
// one store to every node, so a query sees what an upsert of the same
// registry wrote.
void register_vector_nodes(core::NodeRegistry& registry);

}  // namespace quorvel::nodes::datastore
