// The system node group: NoOpNode and LogNode. Both are pure steps over
// their inputs; their factories ignore the configuration, which reaches
// them as inputs anyway.
#pragma once

#include <string>

#include "common/result.hpp"
#include "core/node/node_registry.hpp"

namespace quorvel::core::nodes {

// Registers NoOpNode then LogNode. Stops at the first name the registry
// refuses and returns it.
Result<void, std::string> register_system_nodes(NodeRegistry& registry);

}  // namespace quorvel::core::nodes
