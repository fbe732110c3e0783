/*
 * Creates the factory of each edge node type and passes it to the registry given by the caller,
 * one after another; nothing is kept here between calls.
 */
#include "nodes/edge/edge_nodes.hpp"

#include "nodes/edge/cloud.hpp"
#include "nodes/edge/docker.hpp"
#include "nodes/edge/edge_coordination.hpp"
#include "nodes/edge/edge_data.hpp"
#include "nodes/edge/edge_frame.hpp"
#include "nodes/edge/edge_migration.hpp"
#include "nodes/edge/edge_monitoring.hpp"
#include "nodes/edge/edge_state_machine.hpp"
#include "nodes/edge/edge_warming.hpp"
#include "nodes/edge/kubernetes.hpp"
#include "nodes/edge/platform.hpp"
#include "nodes/edge/resource_analyzer.hpp"
#include "nodes/edge/resource_optimizer.hpp"
#include "nodes/edge/resource_scaler.hpp"
#include "nodes/support/library_factory.hpp"

namespace quorvel::nodes::edge {

// A new edge type needs both its header above and a line here, because its factory is not picked
// up in any other way by this function. The sequence of calls is the family's fixed order, so an
// added type should not be slipped in between by accident.
void register_edge_nodes(core::NodeRegistry& registry) {
  register_step(registry, make_kubernetes_factory());
  register_step(registry, make_docker_factory());
  register_step(registry, make_cloud_factory());
  register_step(registry, make_platform_factory());
  register_step(registry, make_resource_analyzer_factory());
  register_step(registry, make_resource_optimizer_factory());
  register_step(registry, make_resource_scaler_factory());
  register_step(registry, make_edge_state_machine_factory());
  register_step(registry, make_edge_data_factory());
  register_step(registry, make_edge_coordination_factory());
  register_step(registry, make_edge_warming_factory());
  register_step(registry, make_edge_monitoring_factory());
  register_step(registry, make_edge_migration_factory());
}

}  // namespace quorvel::nodes::edge
