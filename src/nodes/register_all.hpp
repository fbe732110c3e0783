// The registration of the whole node library into a NodeRegistry, after the
// core node types: 120 registration steps in a fixed order, family by
// family, under 119 type names. A refused step (the name is already
// registered) is dropped silently and the first registration stays; in a
// registry built this way only the security family's TokenGenerationNode is
// refused, so TokenGenerationNode is always the identity family's.
//
// Every call builds fresh factories (and, for the families that share a
// store, fresh stores), so two registries never share state. Run it on the
// thread that builds the registry, before the registry is shared.
//
// The order, with each step's category:
//   1. register_http_nodes (http)        11. register_edge_nodes (edge)
//   2. register_kafka_nodes (kafka)      12. enterprise types (enterprise)
//   3. file types (file)                 13. code types (code)
//   4. register_ai_nodes (ai)            14. cache types (cache)
//   5. sql types (sql), then             15. retrieval types (rag)
//      UserManagementNode,               16. register_redis_nodes (redis)
//      SecurityEventNode (admin)         17. streaming types (streaming),
//   6. register_alert_nodes (alerts)         then FilterNode (transform)
//   7. register_auth_nodes (auth)        18. the three vector types (vector)
//   8. register_monitoring_nodes         19. GraphDatabaseNode (graph_db)
//   9. register_transaction_nodes        20. DocumentStoreNode
//  10. register_security_nodes               (document_store)
#pragma once

#include "core/node/node_registry.hpp"

namespace quorvel::nodes {

void register_all(core::NodeRegistry& registry);

}  // namespace quorvel::nodes
