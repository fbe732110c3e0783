// The decision core of the governance engine: one proposed action of a role
// evaluated against the role's effective constraint envelope, a map of
// numeric context values, an optional intrinsic-risk declaration and an
// optional declared resource, giving one verdict: a gradient zone, a reason
// and a details map recording what every check found.
//
//   auto v = evaluate_against_envelope("pay", "D1-R1", envelope,
//                                      {{"transaction_amount", 900.0}}, std::nullopt, std::nullopt);
//   v.zone;    // GradientZone::Flagged
//   v.reason;  // "action 'pay' is near a boundary: financial: flagged (transaction 900 is 90% of limit 1000)"
//
// The walk, in order: the action text itself (empty, over 640 bytes, or a
// control or line-breaking character: blocked as "//rejected-action", never
// echoed); the never-delegated actions (held); the posture ceiling against
// "caller_posture"; the gradient thresholds (unusable ones hold before any
// dimension is read); then the financial, operational, temporal, data-access
// and communication dimensions, the greatest of their zones, the
// intrinsic-risk floor and the confidence floor. An absent dimension is
// unconstrained and recorded as such.
//
// The transaction's amount, in dollars, is the largest of
// "transaction_amount", "cost" and "cost_usd" given. It fails closed:
// non-finite or negative amounts, daily totals and transaction values
// block, a non-finite confidence floors to held, a malformed resource
// declaration blocks, and so does, under an operational dimension, an
// action whose path part holds a percent-escape or a "." or ".." segment
// (action_path_refusal, declared_names.hpp), which a prohibition matched
// on the normal form would miss. Numbers in texts are written
// positionally with the fewest digits that read back (150, never 150.0 or an
// exponent); percentages are rounded half to even.
//
// Pure and re-entrant: the evaluation performs no I/O, keeps no state and
// never fails; any number of threads may evaluate against shared envelopes.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ovex/envelope/constraint_envelope.hpp"
#include "ovex/records/spellings.hpp"

namespace quorvel::governance {

using ovex::envelope::ConstraintEnvelope;

// auto_approved < flagged < held < blocked; combining takes the greater.
using GradientZone = ovex::records::GradientZone;
// "auto_approved", "flagged", "held", "blocked".
std::string_view zone_text(GradientZone zone) noexcept;
// True for auto_approved and flagged.
bool zone_allows(GradientZone zone) noexcept;

// The intrinsic-risk factors in their reporting order, and the levels, whose
// ordinals line up with the zones.
enum class RiskFactor : std::uint8_t { Reversibility, Materiality, BlastRadius, Novelty, Sensitivity };
enum class RiskLevel : std::uint8_t { Negligible, Elevated, Severe, Critical };
// "reversibility", ..., "sensitivity"; "negligible", ..., "critical".
std::string_view word(RiskFactor factor) noexcept;
std::string_view word(RiskLevel level) noexcept;

struct RiskDeclaration {
  std::map<RiskFactor, RiskLevel> factors;  // iterated in factor order
  friend bool operator==(const RiskDeclaration&, const RiskDeclaration&) = default;
};
// The greatest level as a zone; auto_approved for no factor.
GradientZone intrinsic_risk_floor(const RiskDeclaration& risk) noexcept;
// "novelty=severe, sensitivity=severe": the factors at `floor`, in order.
std::string describe_risk_escalation(const RiskDeclaration& risk, GradientZone floor);

// Byte-for-byte, case-sensitive.
inline constexpr std::array<std::string_view, 8> NEVER_DELEGATED_ACTIONS = {
    "ksp_create",       "bridge_create",    "posture_upgrade",    "envelope_modify",
    "clearance_change", "emergency_bypass", "agent_decommission", "rag_ingest_confirm"};

// Replaces a refused action text in the verdict.
inline constexpr std::string_view kRejectedAction = "//rejected-action";

using Context = std::map<std::string, double, std::less<>>;

struct GovernanceVerdict {
  std::string reason;
  std::string action;        // kRejectedAction when the text was refused
  std::string role_address;  // as received, not parsed
  std::map<std::string, std::string> details;
  GradientZone zone = GradientZone::Blocked;
  friend bool operator==(const GovernanceVerdict&, const GovernanceVerdict&) = default;
};

// Why an action text is refused before any decision, as a fixed text, or
// none: "empty", "exceeds maximum length" (over 640 bytes), "contains a
// line-breaking or control character" (below U+0020, U+007F..U+009F, U+2028,
// U+2029).
std::optional<std::string_view> action_text_refusal(std::string_view action) noexcept;

// The first entry, in key order, whose value is NaN or infinite.
std::optional<std::pair<std::string, double>> first_non_finite_context_entry(const Context& context);

GovernanceVerdict evaluate_against_envelope(std::string_view action, std::string_view role_address,
                                            const ConstraintEnvelope& envelope, const Context& context,
                                            const std::optional<RiskDeclaration>& risk,
                                            std::optional<std::string_view> resource);

}  // namespace quorvel::governance
