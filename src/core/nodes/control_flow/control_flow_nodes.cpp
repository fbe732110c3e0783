#include "core/nodes/control_flow/control_flow_nodes.hpp"

#include <memory>

#include "core/nodes/control_flow/conditional_node.hpp"
#include "core/nodes/control_flow/error_handler_node.hpp"
#include "core/nodes/control_flow/loop_node.hpp"
#include "core/nodes/control_flow/merge_node.hpp"
#include "core/nodes/control_flow/parallel_node.hpp"
#include "core/nodes/control_flow/retry_node.hpp"
#include "core/nodes/control_flow/switch_node.hpp"
#include "core/nodes/control_flow/wait_node.hpp"

namespace quorvel::core::nodes {

Result<void, std::string> register_control_flow_nodes(NodeRegistry& registry) {
  using MakeFactory = std::unique_ptr<NodeFactory> (*)();
  static constexpr MakeFactory kOrder[] = {
      make_switch_node_factory,   make_merge_node_factory,    make_loop_node_factory,
      make_conditional_node_factory, make_wait_node_factory,  make_parallel_node_factory,
      make_error_handler_node_factory, make_retry_node_factory,
  };
  for (MakeFactory make : kOrder) QV_TRY(registry.register_factory(make()));
  return {};
}

}  // namespace quorvel::core::nodes
