// MirrorManager: the append-only mirror log of one trust directory, one
// file per record under `mirror/execution`, `mirror/escalation` and
// `mirror/intervention` (record types and ids: mirror.hpp).
//
//   MirrorManager mirror(dir);
//   QV_TRY_ASSIGN(std::string id, mirror.record_execution(ExecutionRecord::create(...)));
//   CompetencyMap::from_records(mirror.load_records());
//
// Writers: InvalidIdentifier when the id lacks the kind's prefix ("exec-",
// "esc-", "int-") or has other characters (nothing written); Io when the
// folder cannot be made; Serialization; locking::atomic_write's errors. A
// file of the same name is replaced whole (ids come from content).
//
// Thread safety: keeps no state beyond the path; any thread, any number
// of managers and processes at once.
#pragma once

#include <filesystem>
#include <string>

#include "common/result.hpp"
#include "zavov_odade/error.hpp"
#include "zavov_odade/mirror.hpp"

namespace quorvel::zavov_odade {

class MirrorManager {
 public:
  explicit MirrorManager(std::filesystem::path trust_dir) : trust_dir_(std::move(trust_dir)) {}

  Result<std::string, TrustDirectoryError> record_execution(ExecutionRecord record) const;
  Result<std::string, TrustDirectoryError> record_escalation(EscalationRecord record) const;
  Result<std::string, TrustDirectoryError> record_intervention(InterventionRecord record) const;

  // Every "*.json" record of the three folders, in listing order. Never
  // fails: a missing or unlistable folder gives an empty list silently; a
  // file that cannot be read (a link included) or parsed is left out with
  // the line "warning: skipping corrupt mirror record <path>: <error>" on
  // standard error.
  MirrorRecords load_records() const;

  const std::filesystem::path& trust_dir() const noexcept { return trust_dir_; }

 private:
  std::filesystem::path trust_dir_;
};

}  // namespace quorvel::zavov_odade
