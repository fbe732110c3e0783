// OAuth2Node: the authorization-code grant with PKCE (S256), one half per
// run. `mode` "authorize" (the default) builds the authorization URL from
// `auth_url` with a fresh code verifier and state and does no I/O;
// "exchange" posts `code`, `code_verifier` and the client's identifiers as a
// form to `token_url` and returns `access_token`, `refresh_token`,
// `expires_in` and `token_type` as far as the answer holds them. Nothing is
// kept between runs: the workflow carries the verifier and state.
//
// The exchange bounds the request at 30 seconds, follows no redirect (the
// secret, code and verifier never go to another origin), speaks http and
// https only and caps the answer at the client's body cap. Error texts name
// the URL with its credentials masked and never hold the secret, the code
// or the verifier.
//
// Also here, for SSONode: the PKCE and state values and the query builder.
// Random bytes come from OpenSSL's CSPRNG, which keeps a generator per
// thread. Thread safety: nodes hold only their parameter lists; every
// function is reentrant.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "core/node/node.hpp"
#include "core/value/value.hpp"
#include "net/net_error.hpp"

namespace quorvel::nodes::identity {

// 32 random bytes in unpadded base64url: 43 characters of A-Z a-z 0-9 - _.
std::string pkce_code_verifier();
// The S256 challenge: SHA-256 of the verifier's bytes, unpadded base64url.
std::string pkce_code_challenge(std::string_view verifier);
// The given state unchanged (an empty one too), else 16 random bytes in
// unpadded base64url (22 characters).
std::string oauth_state(const core::Value* state);
// The string elements of an array, joined with one space; nothing for an
// array without string elements or any other value.
std::optional<std::string> join_scope_strings(const core::Value* scopes);

// Appends `pairs`, form-encoded in order, to the query of the URL `url`
// after any pairs it already has; gives the WHATWG serialisation. Fails
// with the parser's error for a text that is no absolute URL.
Result<std::string, net::NetError> append_query_pairs(
    std::string_view url, const std::vector<std::pair<std::string_view, std::string_view>>& pairs);

std::unique_ptr<core::NodeFactory> make_oauth2_node_factory();

}  // namespace quorvel::nodes::identity
