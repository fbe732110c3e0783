// The audit record of one governance decision, its JSON line form and its
// link hash.
//
//   auto event = TieredAuditEvent::from_verdict(verdict, TrustPostureLevel::Supervised);
//   event.tier;                                  // PostureTier::Zone2Guardian
//   auto line = to_json_line(event);             // ten keys while fresh
//   auto back = read_tiered_audit_event(*line);  // Result<TieredAuditEvent, core::json::Error>
//   auto link = event_chain_hash(event);         // 64 lowercase hex digits
//
// Written as one whitespace-free object with the keys in member order;
// `tenant_id` and `signature` are written as null when absent; `envelope_id`
// (empty), `sequence` (0), `prev_hash` (the genesis hash) and `agent_id`
// (absent) are left out at their defaults and restored from them on
// reading. Read from an object (keys in any order, unknown keys skipped, a
// repeated key refused) or from an array of the members in order, of which
// the first ten must stand ("invalid length 9, expected struct
// TieredAuditEvent with 14 elements"). Zones are read and written exactly
// as "AutoApproved" .. "Blocked"; postures take their fourteen spellings and
// are written snake-case ("tool" comes back "supervised").
//
// The link hash is SHA-256 of the anchor pre-image
// (ovex/ledger/anchor_input.hpp) over: the event id, sequence, prev_hash,
// agent_id or else the role address, action, the zone's upper-case label,
// envelope id, "success" (auto_approved, flagged) or "failure", the
// timestamp text exactly as stored, and {"role_address", "virn_action"}.
// Posture, reason, tier, tenant and signature are not covered: two events
// differing only there share a hash.
//
// Plain values; pure functions, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "core/value/json_parser.hpp"
#include "governance/evaluation.hpp"
#include "governance/model/org_model.hpp"
#include "ovex/error.hpp"
#include "ovex/ledger/anchor_input.hpp"
#include "ovex/records/record_fields.hpp"

namespace quorvel::virn {

using governance::GovernanceVerdict;
using governance::GradientZone;
using governance::TrustPostureLevel;

// The prev_hash of a chain's first event: 64 "0".
inline constexpr std::string_view GENESIS_PREV_HASH =
    "0000000000000000000000000000000000000000000000000000000000000000";

// The zone an event persists in; its ordinal is the router's slot.
enum class PostureTier : std::uint8_t { Zone1Pseudo, Zone2Guardian, Zone3Cognate, Zone4Delegated };
inline constexpr std::size_t kPostureTierCount = 4;
// "zone1_pseudo", "zone2_guardian", "zone3_cognate", "zone4_delegated".
std::string_view tier_text(PostureTier tier) noexcept;
// pseudo_agent: zone 1; supervised and shared_planning: zone 2;
// continuous_insight: zone 3; delegated: zone 4.
PostureTier tier_for_posture(TrustPostureLevel posture) noexcept;

struct TieredAuditEvent {
  std::string event_id;
  std::string timestamp;  // never parsed here
  std::string role_address;
  TrustPostureLevel posture = TrustPostureLevel::PseudoAgent;
  std::string action;
  GradientZone zone = GradientZone::AutoApproved;
  std::string reason;
  PostureTier tier = PostureTier::Zone1Pseudo;
  std::optional<std::string> tenant_id;
  std::optional<std::string> signature;
  std::string envelope_id;
  std::uint64_t sequence = 0;
  std::string prev_hash{GENESIS_PREV_HASH};
  std::optional<std::string> agent_id;

  // A fresh v4 UUID, now with six fraction digits and "+00:00", the
  // verdict's role address, action, reason and zone, the posture and its
  // tier; nothing else set.
  static TieredAuditEvent from_verdict(const GovernanceVerdict& verdict, TrustPostureLevel posture);

  friend bool operator==(const TieredAuditEvent&, const TieredAuditEvent&) = default;
};

// The JSON text of one line, without its line break. Fails (Serialization)
// only for a text that is not UTF-8.
Result<std::string, ovex::OvexError> to_json_line(const TieredAuditEvent& event);
// One event from all of `text`.
Result<TieredAuditEvent, core::json::Error> read_tiered_audit_event(std::string_view text);

// "AUTO_APPROVED", "FLAGGED", "HELD", "BLOCKED".
std::string_view zone_label(GradientZone zone) noexcept;
// The anchor input the link hash is taken over; the rvalue forms take the
// event's texts instead of copying them (the chain walk's own copies).
ovex::ledger::AnchorInput chain_hash_input(const TieredAuditEvent& event);
ovex::ledger::AnchorInput chain_hash_input(TieredAuditEvent&& event);
// The link hash: 64 lowercase hex digits; the pre-image's error names the
// event id.
Result<std::string, ovex::ledger::AnchorInputError> event_chain_hash(const TieredAuditEvent& event);
Result<std::string, ovex::ledger::AnchorInputError> event_chain_hash(TieredAuditEvent&& event);

}  // namespace quorvel::virn

namespace quorvel::virn {

inline constexpr auto kPostureTierSpellings = ovex::records::spelled_as_written(
    "PostureTier",
    std::array{PostureTier::Zone1Pseudo, PostureTier::Zone2Guardian, PostureTier::Zone3Cognate,
               PostureTier::Zone4Delegated},
    std::array<std::string_view, 4>{"zone1_pseudo", "zone2_guardian", "zone3_cognate", "zone4_delegated"});
constexpr const auto& spellings(std::type_identity<PostureTier>) { return kPostureTierSpellings; }
// The record walk writes PostureTier through `word`, found by
// argument-dependent lookup in this namespace.
using ovex::records::word;

constexpr auto record_fields(std::type_identity<TieredAuditEvent>) {
  using ovex::records::field;
  using ovex::records::Presence;
  using R = TieredAuditEvent;
  return ovex::records::record_table(
      "TieredAuditEvent", field("event_id", &R::event_id), field("timestamp", &R::timestamp),
      field("role_address", &R::role_address), field("posture", &R::posture), field("action", &R::action),
      field("zone", &R::zone), field("reason", &R::reason), field("tier", &R::tier),
      field("tenant_id", &R::tenant_id, Presence::NullWhenAbsent),
      field("signature", &R::signature, Presence::NullWhenAbsent),
      field("envelope_id", &R::envelope_id, Presence::OmittedWhenDefault).or_default(),
      field("sequence", &R::sequence, Presence::OmittedWhenDefault).or_default(),
      field("prev_hash", &R::prev_hash, Presence::OmittedWhenDefault).or_default(),
      field("agent_id", &R::agent_id, Presence::OmittedWhenAbsent).or_default());
}

}  // namespace quorvel::virn
