// SSONode: the first leg of a single sign-on through a preset provider:
// `provider` "github", "google" or "azure_ad" (exact case) selects the
// authorization, token and user-info endpoints and the default scopes; the
// node returns the authorization URL with its query (response_type,
// client_id, redirect_uri, state, scope, code_challenge,
// code_challenge_method, in that order, scope always present), a fresh PKCE
// verifier and state, and the endpoints. Azure AD's paths carry `tenant`
// (default "common") as one path segment, percent-encoded, so a tenant can
// never add query pairs or leave the path. `client_secret` is declared and
// never read. No I/O; nothing kept between runs.
//
// Thread safety: the node holds only its parameter lists.
#pragma once

#include <memory>

#include "core/node/node.hpp"

namespace quorvel::nodes::identity {

std::unique_ptr<core::NodeFactory> make_sso_node_factory();

}  // namespace quorvel::nodes::identity
