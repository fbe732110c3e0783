#include "core/nodes/builtin_nodes.hpp"

#include "core/nodes/control_flow/control_flow_nodes.hpp"
#include "core/nodes/system/system_nodes.hpp"
#include "core/nodes/transform/transform_nodes.hpp"

namespace quorvel::core::nodes {

Result<void, std::string> register_builtin_nodes(NodeRegistry& registry) {
  QV_TRY(register_system_nodes(registry));
  QV_TRY(register_control_flow_nodes(registry));
  QV_TRY(register_transform_nodes(registry));
  return {};
}

}  // namespace quorvel::core::nodes
