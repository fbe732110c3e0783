// The construction gate of objects that can send data to model providers
// directly: while the governance_required posture is on, such an object must
// be attached to governance or explicitly opted out with ungoverned=True.
//
// Thread safety: every function may be called from any thread at any time.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace quorvel::common {

// The caller's `ungoverned` argument: nullopt when not given. Only an
// explicit true opts out; false behaves like an omitted argument.
using UngovernedChoice = std::optional<bool>;

// Decides one construction of `constructor` (its display name, e.g.
// "LlmClient(...) or Agent(...)"):
//   1. `exempt` or `also_exempt` (governance attached, or a path with no
//      real egress such as the mock provider): allowed, nothing reported;
//   2. not opted out while the posture is on: refused with the governance
//      message naming `constructor` and its two remedies;
//   3. otherwise allowed, and an explicit opt-out under the posture is
//      reported once per display name per process (warn_ungoverned_once).
// The error is the full message for the caller to raise.
Result<void, std::string> governance_gate(UngovernedChoice ungoverned, bool exempt, bool also_exempt,
                                          std::string_view constructor);

// The gate of LlmClient.from_env and from_deployment: no exemptions, the
// display name "LlmClient(...) or Agent(...)".
Result<void, std::string> governance_gate_for_client(UngovernedChoice ungoverned);

// The gate of GovernedDistiller: no exemptions, the display name
// "GovernedDistiller(...)", and the distiller's own remedies.
Result<void, std::string> governance_gate_for_distiller(UngovernedChoice ungoverned);

}  // namespace quorvel::common
