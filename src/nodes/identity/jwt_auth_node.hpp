// JWTAuthNode: signs claims into a JSON Web Token (`mode` "sign") or
// verifies a token and reports its claims (`mode` "validate", the default),
// with HS256/384/512, RS256/384/512 or ES256/384; the key is the `secret`
// input (the HMAC secret, or a PEM key).
//
// Configuration (read once, at creation): `allow_asymmetric_signing` (only
// the boolean true enables RS/ES signing), then `max_asymmetric_signs_per_minute`
// (required when enabled, 1..4294967295) and
// `max_process_asymmetric_signs_per_minute` (only when enabled, 1..600),
// which installs or lowers the process-wide ceiling (jwt_signing.hpp).
//
// A refused token is a result (`valid` false, `claims` {}) with a debug
// event "JWT validation failed" that carries only the failure's text.
//
// Thread safety: one node serves concurrent runs; its signing window is
// guarded by its own mutex.
#pragma once

#include <memory>

#include "common/async/clock.hpp"
#include "core/node/node.hpp"
#include "nodes/identity/jwt_signing.hpp"

namespace quorvel::nodes::identity {

std::unique_ptr<core::NodeFactory> make_jwt_auth_node_factory();

// A node on an injected clock and ceiling, for tests of the windows. Both
// must outlive the node.
core::NodeResult make_jwt_auth_node(const core::ValueMap& config, common::async::Clock& clock,
                                    ProcessSigningCeiling& ceiling);

}  // namespace quorvel::nodes::identity
