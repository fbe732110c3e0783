// DirectoryIntegrationNode: authenticate, search_users, get_groups and
// sync_user against the directory its factory shares with every node it
// makes (one InMemoryLdapBackend per registry, made by register_auth_nodes;
// nothing in a workflow writes to it, so outside embedding programs and
// tests it is empty). Each operation outputs only its own keys; `sync_user`
// of a DN not in the directory gives `success` false and `user` null.
//
// Thread safety: the node adds no locking; the directory locks itself.
#pragma once

#include <memory>

#include "core/node/node.hpp"
#include "nodes/identity/ldap_backend.hpp"

namespace quorvel::nodes::identity {

std::unique_ptr<core::NodeFactory> make_directory_integration_node_factory(std::shared_ptr<const LdapBackend> backend);

}  // namespace quorvel::nodes::identity
