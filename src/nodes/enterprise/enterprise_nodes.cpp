#include "nodes/enterprise/enterprise_nodes.hpp"

#include "nodes/support/library_factory.hpp"

namespace quorvel::nodes::enterprise {

void register_enterprise_nodes(core::NodeRegistry& registry) {
  register_step(registry, make_audit_logger_node_factory());
  register_step(registry, make_data_lineage_node_factory());
  register_placeholder(registry, "EnterpriseMCPExecutorNode", "enterprise",
                       "MCP tool execution with retry and failover to alternate services",
                       {"enterprise", "mcp", "executor", "failover"});
  register_step(registry, make_data_retention_node_factory());
  register_placeholder(registry, "BatchProcessorNode", "enterprise",
                       "Process items in configurable batches with concurrency control and error strategies",
                       {"enterprise", "batch", "processing", "concurrency"});
  register_step(registry, make_gdpr_compliance_node_factory());
  register_step(registry, make_tenant_assignment_node_factory());
  register_placeholder(registry, "MCPServiceDiscoveryNode", "enterprise",
                       "Service registry with capability-based discovery and health checking",
                       {"enterprise", "mcp", "discovery", "service-registry"});
}

}  // namespace quorvel::nodes::enterprise
