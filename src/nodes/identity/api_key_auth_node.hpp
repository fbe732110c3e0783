// APIKeyAuthNode: whether `api_key` matches the expected key, given as
// `expected_hash` (its BLAKE3 digest, 64 lower-case hex digits, used as
// given) or `expected_key` (plain text, hashed here). Only digests are
// compared, in constant time; a mismatch is `valid` false, not an error.
// `key_id` (a string) and `permissions` (any value) are copied to the
// outputs whatever the outcome. `key_location` must be "header",
// "query_param" or "bearer_token" when it is a string and has no other
// effect: the key is always the `api_key` input.
//
// Thread safety: the node holds only its parameter lists.
#pragma once

#include <memory>

#include "core/node/node.hpp"

namespace quorvel::nodes::identity {

std::unique_ptr<core::NodeFactory> make_api_key_auth_node_factory();

}  // namespace quorvel::nodes::identity
