/*
 * Fills a registry with the enterprise node types by handing each type's factory to register_step
 * in turn; the sequence of the calls is the registration order, so moving a line changes that
 * order.
 */
#include "nodes/enterprise/enterprise_nodes.hpp"

#include "nodes/support/library_factory.hpp"

namespace quorvel::nodes::enterprise {

void register_enterprise_nodes(core::NodeRegistry& registry) {
  register_step(registry, make_batch_processor_node_factory());
  register_step(registry, make_data_lineage_node_factory());
  register_step(registry, make_audit_logger_node_factory());
  register_step(registry, make_tenant_assignment_node_factory());
  register_step(registry, make_mcp_service_discovery_node_factory());
  register_step(registry, make_mcp_executor_node_factory());
  register_step(registry, make_data_retention_node_factory());
  register_step(registry, make_gdpr_compliance_node_factory());
}

}  // namespace quorvel::nodes::enterprise
