// Action verification: may the role at an organisation address perform an
// action now? GovernanceEngine::verify_action places it in one of the four
// zones; verify_action_chain asks every role level of the address in turn.
//
//   auto v = engine.verify_action("D1-R1-T1-R1", "pay", {{"transaction_amount", 900.0}});
//   v->zone;                                  // GradientZone::Flagged
//   engine.verify_action_chain("D1-R1-T1-R1", "pay", {});  // verdicts for D1-R1, D1-R1-T1-R1
//
// The order, the first deciding step ending the call:
//   1. the action text (action_text_refusal): an InvalidAction error
//      ("action refused: empty"), never a verdict;
//   2. a non-finite context value, the first key in order: Blocked
//      ("non_finite_context"), in every enforcement mode;
//   3. governance disabled: AutoApproved, the address never parsed;
//   4. the address parse: an Address error;
//   5./6. a suspended, missing or vacant role (a vacant one is usable under
//      a designation whose expiry is not yet past; a failed designation
//      lookup counts as none): Blocked;
//   7. the effective envelope; one that cannot be computed blocks
//      fail-closed, with a WARN on "quorvel_governance::engine";
//   8. evaluate_against_envelope;
//   9. Held or Blocked: the role's cached envelope is dropped (INFO
//      "envelope_cache.invalidate_on_held_blocked" on "virn.n2");
//  10. Held: a HeldAction is stored (its resource through
//      declared_resource_for_hold) and handed to the listener; store and
//      listener failures leave the verdict as it is;
//  11. audit mode rewrites what reached step 9 to AutoApproved with
//      enforcement_mode "audit" and original_zone.
// Verdicts of steps 2-6 return at once: no invalidation, no hold, no rewrite.
//
// Chain: the action and context checks once; an address of at most two
// segments is one verify_action; otherwise every Role prefix, shortest
// first, each with all of verify_action's effects, an error at a level
// becoming a Blocked "verification error (fail-closed)" verdict.
//
// Thread safety: only the engine's read lock is taken, never across the
// address parse or the envelope computation; the enforcement mode is read
// anew at steps 3 and 11.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "governance/engine/governance_engine.hpp"

namespace quorvel::governance {

// Stored in a held action in place of a declared resource that breaks a
// declaration rule, so a review never shows text that was never accepted.
inline constexpr std::string_view kRejectedDeclaration = "//rejected-declaration";

// The resource a held action records: none stays none; a declaration that
// validate_declared_resource refuses becomes kRejectedDeclaration.
std::optional<std::string> declared_resource_for_hold(std::optional<std::string_view> resource);

}  // namespace quorvel::governance
