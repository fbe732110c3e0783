// Advice about single envelopes, and the bootstrap envelopes of the five
// trust postures. Nothing here refuses or changes an envelope: a deny-all
// envelope may be what its author wants.
//
//   check_degenerate_envelope(env);    // [{"Financial", "budget $0.05, cannot afford a single LLM call"}]
//   validate_envelope_health(env);     // [EnvelopeWarning ZeroFinancialLimit "max_transaction_cents", ...]
//   summarize_envelope(env);           // "financial: max_tx=$10.00, spending=yes; operational: BLOCKED (null); ..."
//   check_passthrough_envelope(env);   // [{"Passthrough", "envelope for subject 'a1' has no constraints ..."}]
//   default_envelope_for_posture(TrustPostureLevel::Supervised);
//
// check_degenerate_envelope looks for envelopes too tight for useful work
// and for allow-lists that silently allow everything; validate_envelope_health
// for degenerate limits, contradictory settings, a fully unconstrained
// envelope (then the only finding) and denied data sources no declared
// source can match. The summary writes "BLOCKED (null)" for an absent
// dimension, although the evaluation reads an absent dimension as
// unconstrained: it is kept so, as the engine's explanations print it.
// (The summary is also known as envelope_constraint_summary.)
//
// The bootstrap envelopes are fixed per posture apart from a fresh UUID and
// the current time: version "default-1.0", issuer
// "virn-governance-bootstrap", subject "bootstrap", all five dimensions
// present, tighter limits, more denied operations and fewer channels and
// classifications the tighter the posture.
//
// Text forms in the engine's reasons and messages: posture_text
// "pseudo_agent" ... (the trust protocol's own repr text says "pseudo"),
// posture_debug_form "PseudoAgent" ..., classification_text "public" ...,
// approval_status_text "pending", "approved", "rejected: <reason>".
//
// Pure apart from the clock and the random identifier; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "governance/evaluation.hpp"
#include "governance/model/org_model.hpp"

namespace quorvel::governance {

struct DegenerateWarning {
  std::string dimension;  // "Financial", "Operational", "Temporal", "DataAccess", "Communication", "Passthrough"
  std::string message;
  friend bool operator==(const DegenerateWarning&, const DegenerateWarning&) = default;
};

struct EnvelopeWarning {
  enum class Kind : std::uint8_t {
    ZeroFinancialLimit,
    DegenerateFinancialLimit,
    EmptyAllowedOperations,
    DegenerateOperationalLimit,
    ZeroDurationTemporalWindow,
    DegenerateTemporalWindow,
    SpendingDisabledWithLimits,
    InconsistentTransactionValue,
    FullyUnconstrained,
    EmptyDataAccessPaths,
    EmptyCommunicationChannels,
    UnreachableDenyEntry,
  };
  Kind kind = Kind::FullyUnconstrained;
  std::string field;        // ZeroFinancialLimit, DegenerateFinancialLimit; the entry of UnreachableDenyEntry
  std::string reason;       // UnreachableDenyEntry
  std::uint64_t first = 0;  // cents, denied count, max_concurrent, seconds, approval threshold
  std::uint64_t second = 0; // approval count, max_cents

  // "ZeroFinancialLimit", ...
  std::string_view kind_name() const noexcept;
  // "zero financial limit: max_transaction_cents = 0 (blocks all spending)", ...
  std::string display() const;
  friend bool operator==(const EnvelopeWarning&, const EnvelopeWarning&) = default;
};

std::vector<DegenerateWarning> check_degenerate_envelope(const ConstraintEnvelope& envelope);
std::vector<EnvelopeWarning> validate_envelope_health(const ConstraintEnvelope& envelope);
std::string summarize_envelope(const ConstraintEnvelope& envelope);
// Empty, or one "Passthrough" warning when no dimension is present.
std::vector<DegenerateWarning> check_passthrough_envelope(const ConstraintEnvelope& envelope);

ConstraintEnvelope default_envelope_for_posture(TrustPostureLevel posture);

// One (action, zone) pair of a declared gradient.
struct ActionZone {
  std::string action;
  GradientZone zone = GradientZone::Held;
};
// A "Gradient" warning per pair, in order, whose action is exactly one of
// `never_delegated` and whose zone is AutoApproved or Blocked (such an
// action should be Held for human review); repeated pairs repeat it.
std::vector<DegenerateWarning> check_gradient_dereliction(std::span<const ActionZone> action_zones,
                                                          std::span<const std::string> never_delegated);

std::string_view posture_text(TrustPostureLevel posture) noexcept;
std::string_view posture_debug_form(TrustPostureLevel posture) noexcept;
std::string_view classification_text(ClassificationLevel level) noexcept;
std::string approval_status_text(const BridgeApprovalStatus& status);

}  // namespace quorvel::governance
