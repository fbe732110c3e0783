/*
 * Registers the group's factories in a fixed order, with no rollback here of the first if the
 * second is refused.
 */
#include "core/nodes/system/system_nodes.hpp"

#include "core/nodes/system/log_node.hpp"
#include "core/nodes/system/no_op_node.hpp"

namespace quorvel::core::nodes {

Result<void, std::string> register_system_nodes(NodeRegistry& registry) {
  QV_TRY(registry.register_factory(make_no_op_node_factory()));
  QV_TRY(registry.register_factory(make_log_node_factory()));
  return {};
}

}  // namespace quorvel::core::nodes
