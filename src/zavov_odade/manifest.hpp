// The project manifest (`manifest.json`): the project's identity, its
// record counters and the newest audit anchor, in the record file form
// (record_file.hpp).
//
// A plain value; the functions take no lock (the project operations hold
// the project's `.lock` while they write).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "common/time/utc_date_time.hpp"
#include "ovex/records/record_fields.hpp"
#include "zavov_odade/error.hpp"
#include "zavov_odade/locking.hpp"

namespace quorvel::zavov_odade {

using common::time::UtcDateTime;
using ovex::canonical::JsonValue;

struct ProjectManifest {
  std::string project_name;
  std::string author;
  UtcDateTime created_at;
  UtcDateTime updated_at;
  std::string version;  // "0.1.0" for a new project
  std::uint64_t decision_count = 0;
  std::uint64_t milestone_count = 0;
  std::uint64_t anchor_count = 0;
  std::optional<std::string> last_anchor_id;
  std::optional<std::string> trust_posture;
  std::map<std::string, JsonValue> metadata;  // keys in byte order

  // A new project's manifest: created and updated at `now`, version
  // "0.1.0", counters 0, no anchor, no posture, no metadata.
  static ProjectManifest create(std::string project_name, std::string author,
                                UtcDateTime now = UtcDateTime::from_system(std::chrono::system_clock::now()));

  friend bool operator==(const ProjectManifest&, const ProjectManifest&) = default;
};

constexpr auto record_fields(std::type_identity<ProjectManifest>) {
  using R = ProjectManifest;
  using ovex::records::field;
  using ovex::records::Presence;
  return ovex::records::record_table(
      "ProjectManifest", field("project_name", &R::project_name), field("author", &R::author),
      field("created_at", &R::created_at), field("updated_at", &R::updated_at), field("version", &R::version),
      field("decision_count", &R::decision_count), field("milestone_count", &R::milestone_count),
      field("anchor_count", &R::anchor_count), field("last_anchor_id", &R::last_anchor_id, Presence::NullWhenAbsent),
      field("trust_posture", &R::trust_posture, Presence::NullWhenAbsent), field("metadata", &R::metadata));
}

// Reads `manifest.json` with locking::read_no_follow (Io unchanged) and
// parses it (Serialization).
Result<ProjectManifest, TrustDirectoryError> read_manifest(const TrustPath& path);
// Writes it in the record file form with locking::atomic_write.
Result<void, TrustDirectoryError> write_manifest(const TrustPath& path, const ProjectManifest& manifest);

}  // namespace quorvel::zavov_odade
