// The engine's audit-anchor chain: canonical anchors, each hashed over its
// input's canonical form (AnchorInput::canonical_form, SHA-256 as lowercase
// hex) and linked to the one before it through previous_hash, the first to
// the genesis sentinel.
//
//   auto anchor = engine.record_audit_anchor(input);   // the caller links it
//   engine.verify_audit_chain().status;                  // AnchorChainStatus::Verified
//
// Appending links nothing: the caller sets previous_hash and sequence
// itself (last_audit_anchor_hash gives the hash to link to), and only the
// verification finds a wrong link. Verification stops at the first anchor
// whose canonical form cannot be built ("Anchor 2: canonical-form build
// failed: ..."), whose hash does not match ("Anchor 3: hash mismatch") or
// whose previous_hash does not ("Anchor 0: previous_hash mismatch"); a chain
// without anchors is not_determined, which is not a pass.
//
// An anchor's JSON form, which other implementations of the chain read and
// write byte for byte: {"input":{anchor_id, sequence, previous_hash,
// agent_id, action, verification_level, envelope_id, result, timestamp,
// metadata},"hash":"..."} without whitespace, metadata null when absent.
// The reader takes the members in any order, or arrays of the values in
// that order (two at the top, nine or ten for the input); the top level
// refuses any other member, the input skips unknown ones; a repeated member
// fails. The hash is kept as given: reading checks form only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "core/value/json_parser.hpp"
#include "governance/virn_error.hpp"
#include "ovex/ledger/anchor_input.hpp"

namespace quorvel::governance {

using ovex::ledger::AnchorInput;
using ovex::ledger::AnchorInputError;

// The previous_hash the first anchor of a chain carries.
inline constexpr std::string_view kGenesisPreviousHash =
    "0000000000000000000000000000000000000000000000000000000000000000";

struct CanonicalAnchorEntry {
  AnchorInput input;
  std::string hash;  // 64 lowercase hex digits
};

// An anchor with its hash computed; `label` names the input in the error.
Result<CanonicalAnchorEntry, AnchorInputError> canonical_anchor(std::string_view label, AnchorInput input);

// Whether the stored hash is, byte for byte, the lowercase SHA-256 of the
// input's canonical form; Err when the form cannot be built (the label is
// the anchor_id). `scratch` is reused as the pre-image buffer.
Result<bool, AnchorInputError> anchor_hash_matches(const CanonicalAnchorEntry& anchor, std::string& scratch);

// The JSON form above; errors carry the reader's reason and position.
Result<CanonicalAnchorEntry, core::json::Error> anchor_from_json(std::string_view text);
// Fails (Serialization) only on a text that is not UTF-8.
Result<std::string, ovex::OvexError> anchor_to_json(const CanonicalAnchorEntry& anchor);

struct EnvelopeSnapshot {
  std::string envelope_id;
  std::vector<CanonicalAnchorEntry> anchors;  // chain order
  UtcDateTime snapshot_taken_at;
};

enum class AnchorChainStatus : std::uint8_t { Verified, Failed, NotDetermined };
// "verified", "failed", "not_determined".
std::string_view status_text(AnchorChainStatus status) noexcept;

struct AnchorChainVerification {
  AnchorChainStatus status = AnchorChainStatus::NotDetermined;
  std::optional<std::size_t> verified_count;     // none when not determined
  std::optional<std::size_t> broken_at_seq;      // chain index of the failure
  std::optional<std::string> first_break_reason;  // only when failed
  UtcDateTime verified_at;
};

AnchorChainVerification verify_anchor_chain(std::span<const CanonicalAnchorEntry> anchors, UtcDateTime now);

}  // namespace quorvel::governance
