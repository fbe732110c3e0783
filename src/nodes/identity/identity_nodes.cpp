/*
 * Registers the ten node factories of the "auth" category with a registry, one call after another.
 * Nine factories are made without arguments; the last is handed a directory backend created on the
 * spot, which its nodes then share.
 */
#include "nodes/identity/identity_nodes.hpp"

#include "nodes/identity/api_key_auth_node.hpp"
#include "nodes/identity/auth_flow_node.hpp"
#include "nodes/identity/credential_validator_node.hpp"
#include "nodes/identity/directory_integration_node.hpp"
#include "nodes/identity/jwt_auth_node.hpp"
#include "nodes/identity/ldap_backend.hpp"
#include "nodes/identity/mfa_node.hpp"
#include "nodes/identity/oauth2_node.hpp"
#include "nodes/identity/session_manager_node.hpp"
#include "nodes/identity/sso_node.hpp"
#include "nodes/identity/token_generation_node.hpp"
#include "nodes/support/library_factory.hpp"

namespace quorvel::nodes::identity {

// The order of these calls is the order of registration. No outcome is returned to the caller. A
// further node type of this family needs its header included above and a call here.
void register_auth_nodes(core::NodeRegistry& registry) {
  register_step(registry, make_jwt_auth_node_factory());
  register_step(registry, make_oauth2_node_factory());
  register_step(registry, make_api_key_auth_node_factory());
  register_step(registry, make_mfa_node_factory());
  register_step(registry, make_sso_node_factory());
  register_step(registry, make_session_manager_node_factory());
  register_step(registry, make_token_generation_node_factory());
  register_step(registry, make_credential_validator_node_factory());
  register_step(registry, make_auth_flow_node_factory());
  // This registry's one in-process directory, made here, so every instance
  // of one registry shares it and another registry gets its own.
  register_step(registry, make_directory_integration_node_factory(std::make_shared<const InMemoryLdapBackend>()));
}

}  // namespace quorvel::nodes::identity
