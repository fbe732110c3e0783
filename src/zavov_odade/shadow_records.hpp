// The shadow mode files: `config.json` in the project's `shadow` folder (a
// ShadowConfig) and `latest.json` in `shadow/records` (the retained
// ShadowRecords, oldest first), both in the record file form of
// record_file.hpp.
//
// A configuration needs `max_records` and `persist_records`; a missing
// `min_samples_for_recommend`, `promote_threshold` or `revert_threshold`
// reads as 100, 0.05 and 0.2. The file is read without the shadow
// enforcer's range checks (max_records 0 reads; building an enforcer from
// it fails). Records carry their verdicts as "auto_approved", "flagged",
// "held", "blocked"; an empty list is written as "[]".
//
// Pure apart from the file access of locking.hpp; any thread. The writers
// take no lock: the project operations calling them hold its `.lock`.
#pragma once

#include <vector>

#include "common/result.hpp"
#include "ovex/records/record_fields.hpp"
#include "zavov_odade/error.hpp"
#include "zavov_odade/locking.hpp"
#include "zavov_odade/shadow_enforcer.hpp"

namespace quorvel::zavov_odade {

constexpr auto record_fields(std::type_identity<ShadowConfig>) {
  using R = ShadowConfig;
  using ovex::records::field;
  return ovex::records::record_table(
      "ShadowConfig", field("max_records", &R::max_records), field("persist_records", &R::persist_records),
      field("min_samples_for_recommend", &R::min_samples_for_recommend).or_default(),
      field("promote_threshold", &R::promote_threshold).or_default(),
      field("revert_threshold", &R::revert_threshold).or_default());
}

constexpr auto record_fields(std::type_identity<ShadowRecord>) {
  using R = ShadowRecord;
  using ovex::records::field;
  return ovex::records::record_table("ShadowRecord", field("timestamp", &R::timestamp), field("action", &R::action),
                                     field("production_verdict", &R::production_verdict),
                                     field("candidate_verdict", &R::candidate_verdict),
                                     field("divergent", &R::divergent));
}

// Io from reading unchanged; Serialization for any parse failure ("missing
// field `persist_records`").
Result<ShadowConfig, TrustDirectoryError> read_shadow_config(const TrustPath& path);
Result<void, TrustDirectoryError> write_shadow_config(const TrustPath& path, const ShadowConfig& config);
Result<void, TrustDirectoryError> write_shadow_records(const TrustPath& path, const std::vector<ShadowRecord>& records);

}  // namespace quorvel::zavov_odade
