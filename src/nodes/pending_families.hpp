// The registration routines of the node families that are not built yet.
// Each registers its types, in the family's fixed order and with its
// category, as placeholders (library_factory.hpp) under their final names;
// a family moves its routine into its own folder when it is built, and
// families that share a store create it there, before their first step.
#pragma once

#include "core/node/node_registry.hpp"

namespace quorvel::nodes::pending {

void register_transaction_nodes(core::NodeRegistry& registry);
void register_edge_nodes(core::NodeRegistry& registry);
void register_enterprise_nodes(core::NodeRegistry& registry);
void register_cache_nodes(core::NodeRegistry& registry);
void register_vector_upsert_node(core::NodeRegistry& registry);
void register_vector_query_node(core::NodeRegistry& registry);
void register_vector_delete_node(core::NodeRegistry& registry);
void register_graph_db_node(core::NodeRegistry& registry);
void register_document_store_node(core::NodeRegistry& registry);

}  // namespace quorvel::nodes::pending
