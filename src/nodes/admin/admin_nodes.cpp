/*
 * Adds both administration node factories to the given registry, user management first and
 * security events second, through the shared register_step helper.
 */
#include "nodes/admin/admin_nodes.hpp"

#include "nodes/admin/security_event_node.hpp"
#include "nodes/admin/user_management_node.hpp"
#include "nodes/support/library_factory.hpp"

namespace quorvel::nodes::admin {

void register_admin_nodes(core::NodeRegistry& registry) {
  register_step(registry, make_user_management_node_factory());
  register_step(registry, make_security_event_node_factory());
}

}  // namespace quorvel::nodes::admin
