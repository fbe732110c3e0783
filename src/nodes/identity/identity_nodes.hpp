// The identity node family's registration, category "auth": JWTAuthNode,
// OAuth2Node, APIKeyAuthNode, MFANode, SSONode, SessionManagerNode,
// TokenGenerationNode, CredentialValidatorNode, AuthFlowNode and
// DirectoryIntegrationNode, in that order. A type already registered keeps
// its first factory and the rest still register; the library registers this
// family before the security family, so TokenGenerationNode is this one.
// Each call makes one empty in-process directory for this registry's
// DirectoryIntegrationNode instances.
#pragma once

#include <string_view>

#include "core/node/node_registry.hpp"

namespace quorvel::nodes::identity {

inline constexpr std::string_view kCategory = "auth";

void register_auth_nodes(core::NodeRegistry& registry);

}  // namespace quorvel::nodes::identity
