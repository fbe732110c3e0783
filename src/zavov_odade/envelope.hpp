// The trust directory's constraint envelope (tamrix::ConstraintEnvelope):
// its JSON form, content hash, signature check and the recovery of an
// interrupted envelope-and-signature replacement.
//
// JSON form: the record file form of record_file.hpp over the member
// tables below. The five dimension members (`operational`, `data_access`,
// `financial`, `temporal`, `communication`) are required objects (null is
// refused; the first missing one is named); inside a dimension every
// member may be missing (allow-lists and limits then absent, block-lists
// empty, switches off), and the array form of a dimension may stop early.
// Block-lists must be arrays of strings; allow-lists may be null. Floats
// are written in their shortest form keeping a fraction (500.0), a
// non-finite one as null; `cooldown_minutes` takes only a non-negative
// integer; an `allowed_hours` pair is exactly two integers 0-255;
// `signed_at` is written with "Z" and read from any RFC 3339 offset. The
// envelope's array form holds all seven values. Unknown members are
// skipped and gone when written back.
//
// Signature form: 128 lowercase hexadecimal digits, no newline: the
// authority key's Ed25519 signature over the 64 ASCII characters of
// envelope_hash().
//
// Pure apart from recover_pending_envelope_pair; any thread. Envelopes are
// plain values whose copies share nothing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "ovex/keys.hpp"
#include "ovex/records/record_fields.hpp"
#include "ovex/records/record_reader.hpp"
#include "tamrix/envelope/constraint_envelope.hpp"
#include "zavov_odade/error.hpp"
#include "zavov_odade/locking.hpp"

// The member tables sit beside the records' namespace, where the record
// walkers find them.
namespace quorvel::tamrix {

constexpr auto record_fields(std::type_identity<OperationalConstraints>) {
  using R = OperationalConstraints;
  using ovex::records::field;
  using ovex::records::Presence;
  return ovex::records::record_table(
      "OperationalConstraints", field("allowed_actions", &R::allowed_actions, Presence::NullWhenAbsent).or_default(),
      field("blocked_actions", &R::blocked_actions).or_default());
}

constexpr auto record_fields(std::type_identity<DataAccessConstraints>) {
  using R = DataAccessConstraints;
  using ovex::records::field;
  using ovex::records::Presence;
  return ovex::records::record_table(
      "DataAccessConstraints", field("read_paths", &R::read_paths, Presence::NullWhenAbsent).or_default(),
      field("write_paths", &R::write_paths, Presence::NullWhenAbsent).or_default(),
      field("blocked_paths", &R::blocked_paths).or_default(),
      field("blocked_patterns", &R::blocked_patterns).or_default());
}

constexpr auto record_fields(std::type_identity<FinancialConstraints>) {
  using R = FinancialConstraints;
  using ovex::records::field;
  using ovex::records::Presence;
  return ovex::records::record_table(
      "FinancialConstraints",
      field("max_cost_per_session", &R::max_cost_per_session, Presence::NullWhenAbsent).or_default(),
      field("max_cost_per_action", &R::max_cost_per_action, Presence::NullWhenAbsent).or_default(),
      field("budget_tracking", &R::budget_tracking).or_default());
}

constexpr auto record_fields(std::type_identity<TemporalConstraints>) {
  using R = TemporalConstraints;
  using ovex::records::field;
  using ovex::records::Presence;
  return ovex::records::record_table(
      "TemporalConstraints", field("max_session_hours", &R::max_session_hours, Presence::NullWhenAbsent).or_default(),
      field("allowed_hours", &R::allowed_hours, Presence::NullWhenAbsent).or_default(),
      field("cooldown_minutes", &R::cooldown_minutes, Presence::NullWhenAbsent).or_default());
}

constexpr auto record_fields(std::type_identity<CommunicationConstraints>) {
  using R = CommunicationConstraints;
  using ovex::records::field;
  using ovex::records::Presence;
  return ovex::records::record_table(
      "CommunicationConstraints",
      field("allowed_channels", &R::allowed_channels, Presence::NullWhenAbsent).or_default(),
      field("blocked_channels", &R::blocked_channels).or_default(),
      field("requires_review", &R::requires_review).or_default());
}

constexpr auto record_fields(std::type_identity<ConstraintEnvelope>) {
  using R = ConstraintEnvelope;
  using ovex::records::field;
  using ovex::records::Presence;
  return ovex::records::record_table(
      "ConstraintEnvelope", field("operational", &R::operational), field("data_access", &R::data_access),
      field("financial", &R::financial), field("temporal", &R::temporal), field("communication", &R::communication),
      field("signed_by", &R::signed_by, Presence::NullWhenAbsent),
      field("signed_at", &R::signed_at, Presence::NullWhenAbsent));
}

}  // namespace quorvel::tamrix

namespace quorvel::zavov_odade {

using tamrix::ConstraintEnvelope;

// An envelope from its JSON text (object or array form); Serialization
// with the reader's message, line and column otherwise.
Result<ConstraintEnvelope, TrustDirectoryError> read_envelope_json(std::string_view bytes);

// ConstraintEnvelope::deserialize: one envelope object (or array) at the
// reader's position, for the readers that nest an envelope; the reader is
// left after it. Errors are the reader's, for the caller to report.
Result<ConstraintEnvelope, core::json::Error> deserialize_envelope(core::json::Reader& reader);

// The envelope's JSON text: the file form (Indented), or the same members
// without whitespace (Compact) for the writers that nest it. Serialization
// only for a text that is not UTF-8, which a read or Python-built envelope
// never holds.
Result<std::string, TrustDirectoryError> write_envelope_json(
    const ConstraintEnvelope& envelope, ovex::records::TextLayout layout = ovex::records::TextLayout::Indented);

// Writes the envelope's file form with locking::atomic_write
// (`constraint-envelope.json` at project creation).
Result<void, TrustDirectoryError> write_constraint_envelope(const TrustPath& path, const ConstraintEnvelope& envelope);

// ConstraintEnvelope::envelope_hash: canonical::content_hash of the five
// dimension objects as the JSON form writes them (lists in stored order,
// absent and non-finite values null); the signer fields are left out.
std::string envelope_hash(const ConstraintEnvelope& envelope);

// Checks a signature file's text (trimmed of Unicode white space) against
// the envelope under `authority`. Ovex "constraint envelope signature is
// malformed: <why>" when it is not 128 hexadecimal digits, "constraint
// envelope signature verification failed (store tamper?): <protocol
// error>" when it does not verify.
Result<void, TrustDirectoryError> verify_envelope_signature(const ConstraintEnvelope& envelope,
                                                            const ovex::VerifyingKey& authority,
                                                            std::string_view signature_text);

// Settles the staged copies (name + ".pending") an interrupted
// locking::atomic_write_pair may have left of an envelope and its
// signature: a staged signature, alone or with a staged envelope, is
// discarded with it; a lone staged envelope replaces the envelope only
// when both published files exist and it verifies against the published
// signature, and is discarded otherwise. Io only when that final rename
// fails.
Result<void, TrustDirectoryError> recover_pending_envelope_pair(const TrustPath& envelope, const TrustPath& signature,
                                                                const ovex::VerifyingKey& authority);

// The fold of TrustDirectoryEnvelope::intersect: the envelope (unsigned),
// the allow-lists it left present but empty, and warnings (none are ever
// raised; non-finite limits are dropped silently). Both lists are sorted
// ascending by bytes without duplicates.
struct IntersectionOutcome {
  ConstraintEnvelope envelope;
  std::vector<std::string> empty_dimensions;
  std::vector<std::string> warnings;
};

// The envelope operations kept apart from the trust protocol's envelope
// operations of the same names.
struct TrustDirectoryEnvelope {
  // A deep copy, field for field.
  static ConstraintEnvelope clone(const ConstraintEnvelope& envelope) { return envelope; }

  // Folds `others` into `basis` in order with the dimension steps of
  // envelope_intersection.hpp. With no others: the basis as it is (lists
  // unsorted, non-finite limits kept) with its signer fields cleared, and
  // nothing reported. Never fails; changes no input.
  static IntersectionOutcome intersect(const ConstraintEnvelope& basis, const std::vector<ConstraintEnvelope>& others);

  // The envelope of intersect(first, {second}). Without non-finite limits it
  // is tighter than both and has the same envelope_hash either way round.
  static ConstraintEnvelope intersect_pair(const ConstraintEnvelope& first, const ConstraintEnvelope& second);

  // ConstraintEnvelope::from_legacy: flat constraint sentences sorted into
  // an unsigned envelope by keyword, tested on the Unicode lower-cased text
  // in order: "path", "file", "dir" or "/" -> blocked_paths; "cost",
  // "budget", "$" or "price" -> blocked_actions with budget_tracking on;
  // "channel", "email", "slack" or "notify" -> blocked_channels; anything
  // else -> blocked_actions. The caller's text is stored as given, in input
  // order; no number is parsed out. Never fails.
  static ConstraintEnvelope from_legacy(std::vector<std::string> constraints);
};

}  // namespace quorvel::zavov_odade
