/*
 * Builds the audit event for a verdict, converts it to and from a JSON line, and computes the hash
 * that links events. from_verdict leaves the chain fields at their defaults, so sequence,
 * prev_hash and envelope_id must be set before event_chain_hash if the hash is to cover them. The
 * hash path maps the event to an AnchorInput, takes its canonical form and hashes that text.
 */
#include "virn/audit/tiered_audit_event.hpp"

#include <chrono>
#include <utility>

#include "common/hash.hpp"
#include "common/time/utc_date_time.hpp"
#include "common/uuid.hpp"
#include "ovex/records/record_reader.hpp"

namespace quorvel::virn {

std::string_view tier_text(PostureTier tier) noexcept { return kPostureTierSpellings.spelling(tier); }

PostureTier tier_for_posture(TrustPostureLevel posture) noexcept {
  switch (posture) {
    case TrustPostureLevel::PseudoAgent:
      return PostureTier::Zone1Pseudo;
    case TrustPostureLevel::Supervised:
    case TrustPostureLevel::SharedPlanning:
      return PostureTier::Zone2Guardian;
    case TrustPostureLevel::ContinuousInsight:
      return PostureTier::Zone3Cognate;
    case TrustPostureLevel::Delegated:
      return PostureTier::Zone4Delegated;
  }
  // Reached only by a value outside the listed postures, which is filed under zone 4.
  return PostureTier::Zone4Delegated;
}

TieredAuditEvent TieredAuditEvent::from_verdict(const GovernanceVerdict& verdict, TrustPostureLevel posture) {
  TieredAuditEvent event;
  event.event_id = common::uuid_v4();
  event.timestamp =
      common::time::UtcDateTime::from_system(std::chrono::system_clock::now()).to_rfc3339_micros_offset();
  event.role_address = verdict.role_address;
  event.posture = posture;
  event.action = verdict.action;
  event.zone = verdict.zone;
  event.reason = verdict.reason;
  event.tier = tier_for_posture(posture);
  return event;
}

Result<std::string, ovex::OvexError> to_json_line(const TieredAuditEvent& event) {
  return ovex::records::to_text(event);
}

Result<TieredAuditEvent, core::json::Error> read_tiered_audit_event(std::string_view text) {
  return ovex::records::read_json_text<TieredAuditEvent>(text);
}

std::string_view zone_label(GradientZone zone) noexcept {
  // These labels go into the link hash, so a changed spelling would change the hash of events
  // already chained.
  switch (zone) {
    case GradientZone::AutoApproved:
      return "AUTO_APPROVED";
    case GradientZone::Flagged:
      return "FLAGGED";
    case GradientZone::Held:
      return "HELD";
    case GradientZone::Blocked:
      return "BLOCKED";
  }
  return "BLOCKED";
}

ovex::ledger::AnchorInput chain_hash_input(TieredAuditEvent&& event) {
  ovex::ledger::AnchorInput in;
  in.sequence = event.sequence;
  // Presence decides, not content: an agent_id that is set but empty is used as it stands. The
  // role address and the action are copied here because the metadata below takes the originals.
  in.agent_id = event.agent_id ? std::move(*event.agent_id) : event.role_address;
  in.action = event.action;
  in.verification_level = std::string(zone_label(event.zone));
  // A Held event gives "HELD" and "failure", a Flagged one "FLAGGED" and "success".
  in.result = governance::zone_allows(event.zone) ? "success" : "failure";
  in.anchor_id = std::move(event.event_id);
  in.previous_hash = std::move(event.prev_hash);
  in.envelope_id = std::move(event.envelope_id);
  in.timestamp = std::move(event.timestamp);
  auto metadata = ovex::canonical::JsonValue::object();
  metadata.set("virn_action", std::move(event.action));
  metadata.set("role_address", std::move(event.role_address));
  in.metadata = std::move(metadata);
  return in;
}

ovex::ledger::AnchorInput chain_hash_input(const TieredAuditEvent& event) {
  // Works on a copy, because the rvalue overload moves the texts out of its event; the caller's
  // event stays whole.
  return chain_hash_input(TieredAuditEvent(event));
}

Result<std::string, ovex::ledger::AnchorInputError> event_chain_hash(const TieredAuditEvent& event) {
  // The temporary picks the rvalue overload, so this does not call itself.
  return event_chain_hash(TieredAuditEvent(event));
}

Result<std::string, ovex::ledger::AnchorInputError> event_chain_hash(TieredAuditEvent&& event) {
  const ovex::ledger::AnchorInput in = chain_hash_input(std::move(event));
  QV_TRY_ASSIGN(std::string preimage, ovex::ledger::AnchorInput::canonical_form(in.anchor_id, in));
  return common::sha256_hex(preimage);
}

}  // namespace quorvel::virn
