#include "nodes/edge/edge_nodes.hpp"

#include "nodes/edge/edge_coordination.hpp"
#include "nodes/edge/edge_data.hpp"
#include "nodes/edge/edge_frame.hpp"
#include "nodes/edge/edge_migration.hpp"
#include "nodes/edge/edge_state_machine.hpp"
#include "nodes/support/library_factory.hpp"

namespace quorvel::nodes::edge {

void register_edge_nodes(core::NodeRegistry& registry) {
  register_placeholders(registry, kEdgeCategory,
                        {"KubernetesNode", "DockerNode", "CloudNode", "PlatformNode", "ResourceAnalyzerNode",
                         "ResourceOptimizerNode", "ResourceScalerNode"});
  register_step(registry, make_edge_state_machine_factory());
  register_step(registry, make_edge_data_factory());
  register_step(registry, make_edge_coordination_factory());
  register_placeholders(registry, kEdgeCategory, {"EdgeWarmingNode", "EdgeMonitoringNode"});
  register_step(registry, make_edge_migration_factory());
}

}  // namespace quorvel::nodes::edge
