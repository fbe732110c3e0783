// Milestone records (`milestones/<id>.json`): a released version of the
// project's work, with the path and SHA-256 of the released file when one
// was named.
//
//   auto m = MilestoneRecord::create("1.0.0", "first release", std::nullopt, std::nullopt, now);
//   m.id   // "ms-" + the first 12 characters of the hash taken while `id` was ""
//
// File form (record_file.hpp): `id`, `version`, `description`, `file_path`
// and `file_hash` (null when absent; optional when read), `created_at`;
// the positional form is "struct MilestoneRecord with 6 elements".
//
// Plain values; pure apart from the file access; any thread.
#pragma once

#include <optional>
#include <string>

#include "common/result.hpp"
#include "common/time/utc_date_time.hpp"
#include "ovex/records/record_fields.hpp"
#include "zavov_odade/error.hpp"
#include "zavov_odade/locking.hpp"

namespace quorvel::zavov_odade {

using common::time::UtcDateTime;

struct MilestoneRecord {
  std::string id;
  std::string version;
  std::string description;
  std::optional<std::string> file_path;
  std::optional<std::string> file_hash;  // 64 lowercase hexadecimal digits of the file's SHA-256
  UtcDateTime created_at;

  // MilestoneRecord::new: the record with `id` = "ms-" + the first 12
  // characters of content_hash() taken while `id` is empty.
  static MilestoneRecord create(std::string version, std::string description, std::optional<std::string> file_path,
                                std::optional<std::string> file_hash, UtcDateTime created_at);

  // canonical::content_hash of the six members in their JSON form.
  std::string content_hash() const;

  // Reads the file with locking::read_no_follow (Io unchanged) and parses
  // it (Serialization).
  static Result<MilestoneRecord, TrustDirectoryError> deserialize(const TrustPath& path);

  friend bool operator==(const MilestoneRecord&, const MilestoneRecord&) = default;
};

constexpr auto record_fields(std::type_identity<MilestoneRecord>) {
  using R = MilestoneRecord;
  using ovex::records::field;
  using ovex::records::Presence;
  return ovex::records::record_table(
      "MilestoneRecord", field("id", &R::id), field("version", &R::version), field("description", &R::description),
      field("file_path", &R::file_path, Presence::NullWhenAbsent),
      field("file_hash", &R::file_hash, Presence::NullWhenAbsent), field("created_at", &R::created_at));
}

}  // namespace quorvel::zavov_odade
