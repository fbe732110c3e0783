// AuthFlowNode: runs an ordered list of authentication checks given whole
// in `steps` (objects with `type`, optional `name` and `params`). The list
// is parsed completely before any step runs, so a malformed step fails the
// run without side effects. Four checks: "mfa_check" (a `code` string of at
// least 6 bytes), "credential_check" (non-empty `username` and `password`),
// "rate_limit_check" (`current_attempts` < `max_attempts`, defaults 0 and 5)
// and "ip_check" (`ip_address` not in `blocked_ips`). Each check judges its
// own params only: no store, counter or lockout is consulted, so a passing
// flow proves the inputs' presence and form, not the user's identity. A
// failing step is a result (`authenticated` false, `failed_step`,
// results[name].error), not an error; `stop_on_fail` (default true) ends
// the run at the first failure.
//
// Thread safety: the node holds only its parameter lists.
#pragma once

#include <cstdint>
#include <memory>

#include "core/node/node.hpp"

namespace quorvel::nodes::identity {

// max - current in two's complement: an overflowing difference wraps
// instead of being undefined.
std::int64_t remaining_attempts(std::int64_t max, std::int64_t current) noexcept;

std::unique_ptr<core::NodeFactory> make_auth_flow_node_factory();

}  // namespace quorvel::nodes::identity
