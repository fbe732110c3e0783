#include "nodes/pending_families.hpp"

#include "nodes/support/library_factory.hpp"

namespace quorvel::nodes::pending {

void register_kafka_nodes(core::NodeRegistry& registry) {
  register_placeholders(registry, "kafka", {"KafkaProducerNode", "KafkaConsumerNode", "KafkaStreamNode"});
}

void register_transaction_nodes(core::NodeRegistry& registry) {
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

void register_redis_nodes(core::NodeRegistry& registry) {
  register_placeholders(registry, "redis", {"RedisCommandNode", "RedisPubSubNode", "RedisStreamNode"});
}

}  // namespace quorvel::nodes::pending
