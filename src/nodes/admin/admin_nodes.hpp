// The two administration node types the library registers directly,
// category "admin": UserManagementNode, then SecurityEventNode.
#pragma once

#include <string_view>

#include "core/node/node_registry.hpp"

namespace quorvel::nodes::admin {

inline constexpr std::string_view kCategory = "admin";

void register_admin_nodes(core::NodeRegistry& registry);

}  // namespace quorvel::nodes::admin
