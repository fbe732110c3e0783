/*
 * Enters placeholder node types into the registry it is given. Each routine forwards a fixed
 * category and one or more type names to the placeholder helpers, and none keeps state or calls
 * another. What ties the routines together is therefore the order in which a caller runs them on
 * the same registry.
 */
#include "nodes/pending_families.hpp"

#include "nodes/support/library_factory.hpp"

namespace quorvel::nodes::pending {

void register_transaction_nodes(core::NodeRegistry& registry) {
  // The braces hold the family's fixed order, so a name added in the middle shifts the types after
  // it.
  register_placeholders(registry, "transaction",
                        {"TransactionContextNode", "SagaStepNode", "SagaCoordinatorNode",
                         "TwoPhaseCommitCoordinatorNode", "DistributedTransactionManagerNode"});
}

void register_edge_nodes(core::NodeRegistry& registry) {
  register_placeholders(registry, "edge",
                        {"KubernetesNode", "DockerNode", "CloudNode", "PlatformNode", "ResourceAnalyzerNode",
                         "ResourceOptimizerNode", "ResourceScalerNode", "EdgeStateMachineNode", "EdgeDataNode",
                         "EdgeCoordinationNode", "EdgeWarmingNode", "EdgeMonitoringNode", "EdgeMigrationNode"});
}

void register_enterprise_nodes(core::NodeRegistry& registry) {
  register_placeholders(registry, "enterprise",
                        {"BatchProcessorNode", "DataLineageNode", "EnterpriseAuditLoggerNode",
                         "TenantAssignmentNode", "MCPServiceDiscoveryNode", "EnterpriseMCPExecutorNode",
                         "DataRetentionPolicyNode", "GDPRComplianceNode"});
}

void register_cache_nodes(core::NodeRegistry& registry) {
  register_placeholders(registry, "cache", {"CacheGetNode", "CacheSetNode", "CacheInvalidateNode"});
}

// The vector types get one routine each, so a caller can place or replace one without the other
// two. The single form takes the type name before the category, the reverse of the list form
// above.
void register_vector_upsert_node(core::NodeRegistry& registry) {
  register_placeholder(registry, "VectorUpsertNode", "vector");
}

void register_vector_query_node(core::NodeRegistry& registry) {
  register_placeholder(registry, "VectorQueryNode", "vector");
}

void register_vector_delete_node(core::NodeRegistry& registry) {
  register_placeholder(registry, "VectorDeleteNode", "vector");
}

void register_graph_db_node(core::NodeRegistry& registry) {
  register_placeholder(registry, "GraphDatabaseNode", "graph_db");
}

void register_document_store_node(core::NodeRegistry& registry) {
  register_placeholder(registry, "DocumentStoreNode", "document_store");
}

}  // namespace quorvel::nodes::pending
