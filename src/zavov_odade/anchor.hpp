// Audit anchors (`anchors/<anchor_id>.json`): the signed links that enter
// each decision, milestone, posture change and shadow-mode change into the
// project's audit chain, and the names of trust postures as anchors and
// the manifest write them.
//
//   const std::string id = anchor_id_for("anc-", record_hash, parent);  // "anc-" + 12 hex digits
//   QV_TRY(write_anchor_record(TrustPath::below(dir, "anchors/" + id + ".json"), anchor));
//
// Identifier: the prefix and the first 12 characters of the content hash
// of {"record_hash": <hash>, "parent_anchor_id": <parent or null>}, so it
// depends only on the record's hash and the anchor's place in the chain.
// Signature: Ed25519 under the operational key over the 64 ASCII
// characters of `record_hash` (not the digest bytes), 128 lowercase hex
// digits; anchor_chain.hpp checks it, the reader here judges no field.
//
// File form (record_file.hpp): `anchor_id`, `anchor_type`,
// `parent_anchor_id` (null for the first anchor; optional when read),
// `record_id`, `record_hash`, `signature`, `created_at`; the positional
// form is "struct AnchorRecord with 7 elements".
//
// Plain values; pure apart from the file access; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "common/time/utc_date_time.hpp"
#include "ovex/records/record_fields.hpp"
#include "ovex/records/spellings.hpp"
#include "zavov_odade/error.hpp"
#include "zavov_odade/locking.hpp"

namespace quorvel::zavov_odade {

using common::time::UtcDateTime;
using ovex::canonical::JsonValue;
using ovex::records::TrustLevel;

struct AnchorRecord {
  std::string anchor_id;
  std::string anchor_type;
  std::optional<std::string> parent_anchor_id;
  std::string record_id;
  std::string record_hash;
  std::string signature;
  UtcDateTime created_at;

  // Reads the file with locking::read_no_follow (Io unchanged) and parses
  // it (Serialization); `anchor_type` and the texts are not judged.
  static Result<AnchorRecord, TrustDirectoryError> deserialize(const TrustPath& path);

  friend bool operator==(const AnchorRecord&, const AnchorRecord&) = default;
};

constexpr auto record_fields(std::type_identity<AnchorRecord>) {
  using R = AnchorRecord;
  using ovex::records::field;
  using ovex::records::Presence;
  return ovex::records::record_table(
      "AnchorRecord", field("anchor_id", &R::anchor_id), field("anchor_type", &R::anchor_type),
      field("parent_anchor_id", &R::parent_anchor_id, Presence::NullWhenAbsent), field("record_id", &R::record_id),
      field("record_hash", &R::record_hash), field("signature", &R::signature), field("created_at", &R::created_at));
}

// Writes the anchor's file form with locking::atomic_write: Serialization
// (nothing written) or the write's Io.
Result<void, TrustDirectoryError> write_anchor_record(const TrustPath& path, const AnchorRecord& anchor);

// The anchor id rule above. Cannot fail.
std::string anchor_id_for(std::string_view prefix, std::string_view record_hash,
                          const std::optional<std::string>& parent_anchor_id);

// The six kinds of anchors the project operations append: the
// `anchor_type` text and the id prefix.
struct AnchorKind {
  std::string_view anchor_type;
  std::string_view prefix;
};
namespace anchor_kinds {
inline constexpr AnchorKind kDecision{"decision", "anc-"};
inline constexpr AnchorKind kMilestone{"milestone", "anc-"};
inline constexpr AnchorKind kPostureTransition{"posture_transition", "anc-posture-"};
inline constexpr AnchorKind kShadowEnabled{"shadow_enabled", "anc-"};
inline constexpr AnchorKind kShadowDisabled{"shadow_disabled", "anc-"};
inline constexpr AnchorKind kShadowPromoted{"shadow_promoted", "anc-"};
}  // namespace anchor_kinds

// "Untrusted", "Restricted", "Supervised", "Autonomous", "Full".
std::string_view posture_level_name(TrustLevel level) noexcept;
// Writes the member `member` with the level's name as a JSON string.
void serialize_posture_level(ovex::records::TextWriter& writer, std::string_view member, TrustLevel level);

// A posture change's `record_id`: "posture-" + from + "-to-" + to.
std::string posture_record_id(TrustLevel from, TrustLevel to);
// The object a posture anchor's `record_hash` is taken of:
// {"from": <name>, "to": <name>, "reason": <text>}.
JsonValue posture_transition_value(TrustLevel from, TrustLevel to, std::string_view reason);

}  // namespace quorvel::zavov_odade
