// The control-flow node group: SwitchNode, MergeNode, LoopNode,
// ConditionalNode, WaitNode, ParallelNode, ErrorHandlerNode, RetryNode.
//
// Each is a step over values: none runs, schedules or skips other nodes; the
// choice a branching node makes travels in an output's value.
#pragma once

#include <string>

#include "common/result.hpp"
#include "core/node/node_registry.hpp"

namespace quorvel::core::nodes {

// Registers the eight types in the order above. Stops at the first name the
// registry refuses and returns it; the types after it are not registered.
Result<void, std::string> register_control_flow_nodes(NodeRegistry& registry);

}  // namespace quorvel::core::nodes
