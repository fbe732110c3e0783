// DocumentStoreNode: one document-database operation per execution (insert,
// find, update, delete, count, aggregate) on the registry's
// InMemoryDocumentStore.
#pragma once

#include "core/node/node_registry.hpp"

namespace quorvel::nodes::datastore {

// Makes one empty store for `registry` and registers DocumentStoreNode
// (category "document_store") with a factory that hands it to every node.
void register_document_store_node(core::NodeRegistry& registry);

}  // namespace quorvel::nodes::datastore
