// The drift monitor: compares batches of production data (and of model
// predictions) with a reference sample, feature by feature, with the
// population stability index over the reference's bins and the two-sample
// Kolmogorov-Smirnov test.
//
// Reference of one feature (build_feature_reference): the sorted values and
// num_bins + 1 ascending edges, equal widths over [min, max] with 2.22e-15
// added to the last edge, or over [v - 1, v + 1] when the column is constant
// (|max - min| < machine epsilon). Bin k holds (e_k, e_{k+1}]; bin 0 also
// takes everything at or below e_1, the last bin everything above its lower
// edge, so a value on an inner edge counts in the lower bin.
//
// compare_with_reference: PSI = sum (p_cur - p_ref) ln(p_cur / p_ref), both
// proportions floored at 1e-10; D = the largest gap of the two empirical
// distribution functions; p = 2 sum_{j=1}^{100} (-1)^(j-1) exp(-2 j^2 l^2)
// with l = (sqrt(ne) + 0.12 + 0.11 / sqrt(ne)) D, ne = n m / (n + m), the
// series ending before its first term of magnitude below 1e-15, clamped to
// [0, 1]; p = 1 when D = 0. Drifted when p < ks_threshold or PSI >
// psi_threshold.
//
// Errors (MlError, checked in this order, nothing changed on failure):
//   create, reset_reference: no rows "reference data must have at least one
//     row"; columns != names: DimensionMismatch("{c} features", "{n} feature
//     names"); "num_bins must be at least 1"; "num_bins must be at most
//     16777216" (kMaxDriftBins); "psi_threshold must be a finite
//     positive number"; "ks_threshold must be in the range (0, 1)"; then
//     check_finite on the reference.
//   check: "current data must have at least one row"; DimensionMismatch("{n}
//     columns", "{c} columns"); check_finite.
//   check_predictions: "predictions array must not be empty"; "no reference
//     prediction distribution set — call set_prediction_reference first";
//     check_finite. set_prediction_reference: "prediction reference must have
//     at least one value"; check_finite.
// NaN and infinities are refused (check_finite's texts) because they would
// make edges NaN or infinite and have no settled place in the KS walk.
//
// A name given twice keeps the reference and the result of its last column;
// overall_drifted is whether any result the report keeps drifted.
//
// history(): the reports of successful checks, oldest first, at most
// window_size of them (0 keeps none); reset_reference clears it.
//
// Log events, target "quorvel_ml::engine::drift", the event name as message:
// drift_monitor.reference_set (info: features, samples),
// drift_monitor.reference_reset (info: samples), drift_monitor.feature_drifted
// (warn: feature, psi, ks_stat, ks_p), drift_monitor.feature_ok (debug:
// feature, psi, ks_stat), drift_monitor.check_complete (info: drifted,
// features_checked), drift_monitor.prediction_drifted (warn: psi, ks_stat,
// ks_p).
//
// No lock: check, set_prediction_reference and reset_reference need
// exclusive access, the rest shared access; the caller serialises.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/result.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"

namespace quorvel::ml::engine {

struct DriftConfig {
  double psi_threshold = 0.2;
  double ks_threshold = 0.05;
  std::size_t num_bins = 10;
  std::size_t window_size = 100;
};

// The most bins a monitor takes: each feature keeps num_bins + 1 edges and
// num_bins counts, so the count must stay far from wrapping and allocatable.
inline constexpr std::size_t kMaxDriftBins = std::size_t{1} << 24;

struct FeatureReference {
  std::vector<double> bin_edges;
  std::vector<std::uint64_t> bin_counts;
  std::vector<double> sorted_values;
  // Of the values: mean, population standard deviation, extremes.
  double mean = 0;
  double std_dev = 0;
  double min = 0;
  double max = 0;
};

struct FeatureDrift {
  std::string feature_name;
  double psi = 0;
  double ks_statistic = 0;
  double ks_p_value = 1;
  bool drifted = false;
};

struct DriftReport {
  std::unordered_map<std::string, FeatureDrift> features;
  std::optional<FeatureDrift> prediction_drift;
  bool overall_drifted = false;
  std::chrono::steady_clock::time_point timestamp;
};

// The pieces of a check, for callers that bin on their own. Unchecked:
// values must be finite and non-empty, num_bins at least 1. A check sorts
// the sample once and bins and walks it sorted.
FeatureReference build_feature_reference(std::vector<double> values, std::size_t num_bins);
std::vector<std::uint64_t> count_into_bins(std::span<const double> values, std::span<const double> edges);
// The same counts for ascending values, in one pass.
std::vector<std::uint64_t> count_sorted_into_bins(std::span<const double> sorted, std::span<const double> edges);
FeatureDrift compare_with_reference(std::string name, std::vector<double> sample, const FeatureReference& reference,
                                    double psi_threshold, double ks_threshold);

class DriftMonitor {
 public:
  static Result<DriftMonitor, MlError> create(MatrixView reference, std::vector<std::string> feature_names,
                                              DriftConfig config = {});

  Result<DriftReport, MlError> check(MatrixView current);
  Result<FeatureDrift, MlError> check_predictions(VectorView predictions) const;
  Result<void, MlError> set_prediction_reference(VectorView predictions);
  Result<void, MlError> reset_reference(MatrixView reference);

  const std::deque<DriftReport>& history() const noexcept { return history_; }
  const std::vector<std::string>& feature_names() const noexcept { return feature_names_; }
  const DriftConfig& config() const noexcept { return config_; }
  // The reference kept under `name`, or null.
  const FeatureReference* reference(const std::string& name) const;
  const std::optional<FeatureReference>& prediction_reference() const noexcept { return prediction_reference_; }
  // The number of rows of the current reference.
  std::size_t sample_count() const noexcept { return sample_count_; }

 private:
  DriftMonitor() = default;

  std::vector<std::string> feature_names_;
  DriftConfig config_;
  std::unordered_map<std::string, FeatureReference> references_;
  std::optional<FeatureReference> prediction_reference_;
  std::size_t sample_count_ = 0;
  std::deque<DriftReport> history_;
};

}  // namespace quorvel::ml::engine
