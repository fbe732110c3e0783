// How a current profile differs from a baseline, as ProfileAlert records in
// this order: baseline columns missing from the current profile (critical),
// then current columns added (warning), then for each name in both, visited
// in the baseline's column order: dtype change (critical), null-rate shift
// (critical above 0.2, else warning), relative mean shift (warning; the
// baseline mean's magnitude floored at ε, so a mean moving off 0 alerts;
// an infinite or NaN ratio raises nothing), cardinality-ratio shift (info).
// Columns are matched by name; of two columns with one name the later one
// stands for it. Mean and cardinality changes are absolute values, so they
// print with a '+' even when the value fell.
//
// detect_drift never fails; pure and thread-safe.
#pragma once

#include <vector>

#include "ml/profiling/profile.hpp"

namespace quorvel::ml::profiling {

struct ProfileDriftThresholds {
  double null_pct_shift = 0.05;
  double mean_shift = 0.2;
  double cardinality_shift = 0.3;
};

std::vector<ProfileAlert> detect_drift(const DataProfile& baseline, const DataProfile& current,
                                       const ProfileDriftThresholds& thresholds = {});

}  // namespace quorvel::ml::profiling
