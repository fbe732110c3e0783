// Data-quality alerts of a profile, with seven thresholds. All comparisons
// are strict and a comparison with NaN raises nothing. In column order, per
// column: high_nulls (critical above 0.5 nulls), constant, high_skew,
// high_cardinality (only above 10 values), many_zeros, imbalanced (the
// share (count − unique + 1) / count the top category could hold, for
// Categorical and Boolean columns); then high_correlation for every pair
// i < j of the Pearson matrix (named "a, b"); last, one duplicates alert
// (warning above 0.1). Percentages are the fraction times 100 with one
// decimal; |r| three decimals, skewness two (signed).
//
// generate_alerts never fails; pure and thread-safe.
#pragma once

#include <string>
#include <vector>

#include "ml/profiling/profile.hpp"

namespace quorvel::ml::profiling {

struct AlertThresholds {
  double high_null_pct_threshold = 0.05;
  double high_correlation_threshold = 0.95;
  double skewness_threshold = 2.0;
  double high_cardinality_ratio = 0.5;
  double zero_pct_threshold = 0.8;
  double duplicate_pct_threshold = 0.05;
  double imbalance_share_threshold = 0.9;
};

std::vector<ProfileAlert> generate_alerts(const DataProfile& profile, const AlertThresholds& thresholds = {});

namespace detail {
// `v` with `decimals` decimals (half to even on exact ties, as printf), a
// leading '+' for non-negative values when `sign`; "NaN", "inf", "-inf"
// ("+inf" with the sign) for the special values.
std::string fixed(double v, int decimals, bool sign = false);
}  // namespace detail

}  // namespace quorvel::ml::profiling
