/*
 * Fills a registry with the node library by passing it to one registration function per family,
 * one after another. The functions share nothing here but the registry, and the sequence of calls
 * decides which family keeps a type name that two of them bring.
 */
#include "nodes/register_all.hpp"

#include "nodes/admin/admin_nodes.hpp"
#include "nodes/ai/ai_nodes.hpp"
#include "nodes/code/code_nodes.hpp"
#include "nodes/enterprise/enterprise_nodes.hpp"
#include "nodes/edge/edge_nodes.hpp"
#include "nodes/datastore/cache/cache_nodes.hpp"
#include "nodes/datastore/document/document_nodes.hpp"
#include "nodes/datastore/graph/graph_nodes.hpp"
#include "nodes/datastore/vector/vector_nodes.hpp"
#include "nodes/datastore/kafka/kafka_nodes.hpp"
#include "nodes/datastore/redis/redis_nodes.hpp"
#include "nodes/file/file_nodes.hpp"
#include "nodes/filter/filter_node.hpp"
#include "nodes/http/http_nodes.hpp"
#include "nodes/identity/identity_nodes.hpp"
#include "nodes/monitoring/monitoring_nodes.hpp"
#include "nodes/rag/rag_nodes.hpp"
#include "nodes/security/security_nodes.hpp"
#include "nodes/sql/sql_nodes.hpp"
#include "nodes/streaming/streaming_nodes.hpp"
#include "nodes/transaction/transaction_nodes.hpp"

namespace quorvel::nodes {

// Adds to whatever the registry already holds: a name registered before this call keeps its
// earlier factory. Nothing is returned, so a caller does not learn here of a refused name.
void register_all(core::NodeRegistry& registry) {
  http::register_http_nodes(registry);
  kafka::register_kafka_nodes(registry);
  file::register_file_nodes(registry);
  ai::register_ai_nodes(registry);
  sql::register_sql_nodes(registry);
  admin::register_admin_nodes(registry);
  monitoring::register_alert_nodes(registry);
  identity::register_auth_nodes(registry);
  monitoring::register_monitoring_nodes(registry);
  transaction::register_transaction_nodes(registry);
  // Has to stay after register_auth_nodes: both families bring a TokenGenerationNode, and swapping
  // the calls would change which one the name creates.
  security::register_security_nodes(registry);
  edge::register_edge_nodes(registry);
  enterprise::register_enterprise_nodes(registry);
  code::register_code_nodes(registry);
  datastore::register_cache_nodes(registry);
  rag::register_rag_nodes(registry);
  redis::register_redis_nodes(registry);
  streaming::register_streaming_nodes(registry);
  filter::register_filter_node(registry);
  datastore::register_vector_nodes(registry);
  datastore::register_graph_db_node(registry);
  datastore::register_document_store_node(registry);
}

}  // namespace quorvel::nodes
