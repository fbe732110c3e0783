/*
 * Turns anchor inputs into hashed chain entries, moves them to and from JSON, and checks a whole
 * chain. The two record tables drive the JSON functions, while hashing takes a separate path: the
 * input's canonical form is built as text and its SHA-256 is stored beside the input. Verification
 * rebuilds that text for each anchor it reaches and then compares the link to the predecessor, so
 * it relies on nothing but the entries passed in.
 */
#include "governance/decision/audit_anchor_chain.hpp"

#include "common/hash.hpp"
#include "ovex/records/record_reader.hpp"

namespace quorvel::ovex::ledger {

// Field order here is the order of the JSON members and of the array form, so moving an entry
// changes the bytes that other implementations read. Only metadata may be left out, through
// or_default.
constexpr auto record_fields(std::type_identity<AnchorInput>) {
  using records::field;
  return records::record_table(
      "ConformanceVectorInput", field("anchor_id", &AnchorInput::anchor_id),
      field("sequence", &AnchorInput::sequence), field("previous_hash", &AnchorInput::previous_hash),
      field("agent_id", &AnchorInput::agent_id), field("action", &AnchorInput::action),
      field("verification_level", &AnchorInput::verification_level),
      field("envelope_id", &AnchorInput::envelope_id), field("result", &AnchorInput::result),
      field("timestamp", &AnchorInput::timestamp), field("metadata", &AnchorInput::metadata).or_default());
}

}  // namespace quorvel::ovex::ledger

namespace quorvel::governance {

constexpr auto record_fields(std::type_identity<CanonicalAnchorEntry>) {
  using ovex::records::field;
  return ovex::records::record_table("CanonicalAnchorEntry", field("input", &CanonicalAnchorEntry::input),
                                     field("hash", &CanonicalAnchorEntry::hash))
      .refusing_unknown_keys();
}

// The buffer is cleared first because append_canonical_form adds to what is already there;
// leftover text from an earlier anchor would change the hash.
Result<bool, AnchorInputError> anchor_hash_matches(const CanonicalAnchorEntry& anchor, std::string& scratch) {
  scratch.clear();
  QV_TRY(AnchorInput::append_canonical_form(anchor.input.anchor_id, anchor.input, scratch));
  return common::sha256_hex(scratch) == anchor.hash;
}

Result<CanonicalAnchorEntry, core::json::Error> anchor_from_json(std::string_view text) {
  return ovex::records::read_json_text<CanonicalAnchorEntry>(text);
}

Result<std::string, ovex::OvexError> anchor_to_json(const CanonicalAnchorEntry& anchor) {
  return ovex::records::to_text(anchor);
}

Result<CanonicalAnchorEntry, AnchorInputError> canonical_anchor(std::string_view label, AnchorInput input) {
  QV_TRY_ASSIGN(std::string form, AnchorInput::canonical_form(label, input));
  return CanonicalAnchorEntry{std::move(input), common::sha256_hex(form)};
}

std::string_view status_text(AnchorChainStatus status) noexcept {
  switch (status) {
    case AnchorChainStatus::Verified: return "verified";
    case AnchorChainStatus::Failed: return "failed";
    case AnchorChainStatus::NotDetermined: break;
  }
  // Reached for NotDetermined and for a value outside the enumerators, so an unexpected status
  // never reads as a pass.
  return "not_determined";
}

AnchorChainVerification verify_anchor_chain(std::span<const CanonicalAnchorEntry> anchors, UtcDateTime now) {
  AnchorChainVerification out;
  out.verified_at = now;
  if (anchors.empty()) return out;
  // All anchors before index i have passed, so the count and the break position are the same
  // number: a bad hash at index 3 gives verified_count 3 and broken_at_seq 3. The position is the
  // index in the span, not input.sequence.
  const auto fail = [&](std::size_t i, std::string reason) {
    out.status = AnchorChainStatus::Failed;
    out.verified_count = i;
    out.broken_at_seq = i;
    out.first_break_reason = "Anchor " + std::to_string(i) + ": " + std::move(reason);
    return out;
  };
  std::string form;
  for (std::size_t i = 0; i < anchors.size(); ++i) {
    const CanonicalAnchorEntry& anchor = anchors[i];
    form.clear();
    if (auto built = AnchorInput::append_canonical_form(anchor.input.anchor_id, anchor.input, form); !built) {
      return fail(i, "canonical-form build failed: " + built.error().message());
    }
    if (common::sha256_hex(form) != anchor.hash) return fail(i, "hash mismatch");
    // The predecessor's stored hash can be compared directly because the previous round has
    // already recomputed it.
    const std::string_view expected = i == 0 ? kGenesisPreviousHash : std::string_view(anchors[i - 1].hash);
    if (anchor.input.previous_hash != expected) return fail(i, "previous_hash mismatch");
  }
  out.status = AnchorChainStatus::Verified;
  out.verified_count = anchors.size();
  return out;
}

}  // namespace quorvel::governance
