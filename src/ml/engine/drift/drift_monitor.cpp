/*
 * Decides whether new data has moved away from a stored reference, one feature at a time. A
 * reference is built by sorting the values and counting them into bins; a comparison sorts the new
 * sample, counts it over the same edges for PSI and walks both sorted arrays together for the KS
 * statistic. The monitor validates its input first, because these inner steps index and divide
 * without checks. Feature checks feed a bounded history, while prediction checks need their own
 * reference, set beforehand and dropped on reset.
 */
#include "ml/engine/drift/drift_monitor.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "common/float_text.hpp"
#include "common/log.hpp"
#include "ml/core/checks.hpp"

namespace quorvel::ml::engine {

namespace {

namespace log = common::log;

constexpr std::string_view kTarget = "quorvel_ml::engine::drift";
constexpr double kEpsilon = std::numeric_limits<double>::epsilon();
constexpr double kLastEdgeMargin = 2.220446049250313e-15;
constexpr double kProportionFloor = 1e-10;
constexpr double kSeriesCutoff = 1e-15;
constexpr int kSeriesTerms = 100;

std::string count_text(std::size_t n) { return std::to_string(n); }

Result<void, MlError> validate_reference(MatrixView reference, std::size_t names, const DriftConfig& config) {
  if (reference.rows() == 0) return Err(MlError::invalid_input("reference data must have at least one row"));
  if (reference.cols() != names)
    return Err(MlError::dimension_mismatch(count_text(reference.cols()) + " features",
                                           count_text(names) + " feature names"));
  if (config.num_bins == 0) return Err(MlError::invalid_input("num_bins must be at least 1"));
  if (config.num_bins > kMaxDriftBins)
    return Err(MlError::invalid_input("num_bins must be at most " + count_text(kMaxDriftBins)));
  if (!std::isfinite(config.psi_threshold) || !(config.psi_threshold > 0))
    return Err(MlError::invalid_input("psi_threshold must be a finite positive number"));
  // Written as a negated range test so that NaN, for which both comparisons are false, is refused;
  // testing for <= 0 or >= 1 would let it through.
  if (!(config.ks_threshold > 0 && config.ks_threshold < 1))
    return Err(MlError::invalid_input("ks_threshold must be in the range (0, 1)"));
  return check_finite(reference);
}

// Copies the feature out, so the later sort leaves the caller's matrix alone.
std::vector<double> column(MatrixView m, std::size_t c) {
  std::vector<double> out(m.rows());
  for (std::size_t r = 0; r < m.rows(); ++r) out[r] = m(r, c);
  return out;
}

std::unordered_map<std::string, FeatureReference> build_references(MatrixView reference,
                                                                    const std::vector<std::string>& names,
                                                                    std::size_t num_bins) {
  std::unordered_map<std::string, FeatureReference> out;
  for (std::size_t c = 0; c < names.size(); ++c)
    out[names[c]] = build_feature_reference(column(reference, c), num_bins);
  return out;
}

// Both inputs must be ascending and non-empty, as each step divides by their sizes.
double ks_statistic(std::span<const double> a, std::span<const double> b) {
  const std::size_t n = a.size(), m = b.size();
  const double dn = static_cast<double>(n), dm = static_cast<double>(m);
  std::size_t i = 0, j = 0;
  double d = 0;
  while (i < n || j < m) {
    // x is the smallest value not yet passed in either array. Both indices then move past
    // everything equal to x before the gap is measured, so ties open no false gap. For {1, 2} and
    // {2, 3} the gaps are 0.5 at 1, 0.5 at 2 and 0 at 3, giving 0.5. A NaN here would pass neither
    // <= test and the loop would never end.
    const double x = i >= n ? b[j] : j >= m ? a[i] : std::min(a[i], b[j]);
    while (i < n && a[i] <= x) ++i;
    while (j < m && b[j] <= x) ++j;
    d = std::max(d, std::fabs(static_cast<double>(i) / dn - static_cast<double>(j) / dm));
  }
  return d;
}

double ks_p_value(double d, std::size_t n, std::size_t m) {
  // Without this exit lambda would be 0, the 100 terms would alternate between 1 and -1 and
  // cancel, and identical samples would get p = 0.
  if (d == 0) return 1.0;
  // The product is taken in double, so large sample sizes cannot wrap an integer. With n = m = 2
  // and d = 0.5, ne is 1, lambda is 1.23 * 0.5 = 0.615 and p comes to about 0.84.
  const double ne = static_cast<double>(n) * static_cast<double>(m) / static_cast<double>(n + m);
  const double root = std::sqrt(ne);
  const double lambda = (root + 0.12 + 0.11 / root) * d;
  double sum = 0;
  for (int j = 1; j <= kSeriesTerms; ++j) {
    const double jj = static_cast<double>(j);
    const double term = (j % 2 == 1 ? 1.0 : -1.0) * std::exp(-2.0 * jj * jj * lambda * lambda);
    // The magnitude ends the series: the alternating sign would otherwise
    // stop it at its first negative term.
    if (std::fabs(term) < kSeriesCutoff) break;
    sum += term;
  }
  return std::clamp(2.0 * sum, 0.0, 1.0);
}

}  // namespace

// Needs at least two edges, since size() - 1 would wrap on an empty span.
std::vector<std::uint64_t> count_into_bins(std::span<const double> values, std::span<const double> edges) {
  const std::size_t bins = edges.size() - 1;
  std::vector<std::uint64_t> counts(bins, 0);
  const auto upper = edges.subspan(1);
  for (const double x : values) {
    // Finds the first upper edge not below x. With edges {0, 1, 2, 3}, 1 goes to bin 0, 1.5 to bin
    // 1, and -4 to bin 0 because the lowest edge is never consulted. 7 passes every edge, gets
    // index 3 and is pulled back to bin 2.
    const auto at = std::lower_bound(upper.begin(), upper.end(), x);
    const std::size_t k = std::min(static_cast<std::size_t>(at - upper.begin()), bins - 1);
    ++counts[k];
  }
  return counts;
}

// The input must really be ascending: k never moves back, so a 1 following a 5 would be counted in
// the bin of the 5.
std::vector<std::uint64_t> count_sorted_into_bins(std::span<const double> sorted, std::span<const double> edges) {
  const std::size_t bins = edges.size() - 1;
  std::vector<std::uint64_t> counts(bins, 0);
  const auto upper = edges.subspan(1);
  // k = the number of upper edges below x, which only grows along sorted
  // values: the same index as the binary search of count_into_bins.
  std::size_t k = 0;
  for (const double x : sorted) {
    while (k < bins && upper[k] < x) ++k;
    // Past the last edge k stays at bins, and the clamp puts those values in the last bin.
    ++counts[std::min(k, bins - 1)];
  }
  return counts;
}

// Takes the values by copy or move because it sorts them in place and then keeps them.
FeatureReference build_feature_reference(std::vector<double> values, std::size_t num_bins) {
  // Values are finite here (the monitor checks them), so the plain order is
  // a strict weak order.
  std::sort(values.begin(), values.end());
  const double lo = values.front(), hi = values.back();
  const double b = static_cast<double>(num_bins);
  std::vector<double> edges(num_bins + 1);
  // A constant column would get zero width and identical edges, so it gets a range of width 2
  // instead: for 5 with 4 bins the edges are 4, 4.5, 5, 5.5 and 6, and all values fall in bin 1.
  // The test is absolute, so a column of differing values near 1e-20 also counts as constant.
  if (std::fabs(hi - lo) < kEpsilon) {
    for (std::size_t k = 0; k <= num_bins; ++k) edges[k] = (lo - 1.0) + static_cast<double>(k) * (2.0 / b);
  } else {
    const double width = (hi - lo) / b;
    // Each edge is computed from lo rather than from the previous edge, so rounding errors do not
    // add up. From 0 to 10 with 5 bins this gives 0, 2, 4, 6, 8 and 10.
    for (std::size_t k = 0; k <= num_bins; ++k) edges[k] = lo + static_cast<double>(k) * width;
    // Counting does not depend on this margin, which rounding swallows for a maximum such as 100:
    // the clamp in the counting functions puts the maximum in the last bin anyway.
    edges[num_bins] += kLastEdgeMargin;
  }
  FeatureReference r;
  double sum = 0;
  for (const double v : values) sum += v;
  r.mean = sum / static_cast<double>(values.size());
  double squares = 0;
  for (const double v : values) squares += (v - r.mean) * (v - r.mean);
  r.std_dev = std::sqrt(squares / static_cast<double>(values.size()));
  r.min = lo;
  r.max = hi;
  // Must come before the two moves below, which empty edges and values.
  r.bin_counts = count_sorted_into_bins(values, edges);
  r.bin_edges = std::move(edges);
  r.sorted_values = std::move(values);
  return r;
}

// The sample is sorted in place, so callers hand over a copy. It must not be empty, or the
// proportions below divide by zero.
FeatureDrift compare_with_reference(std::string name, std::vector<double> sample, const FeatureReference& reference,
                                    double psi_threshold, double ks_threshold) {
  std::sort(sample.begin(), sample.end());
  const std::vector<std::uint64_t> current = count_sorted_into_bins(sample, reference.bin_edges);
  std::uint64_t ref_total = 0, cur_total = 0;
  for (const auto c : reference.bin_counts) ref_total += c;
  for (const auto c : current) cur_total += c;
  double psi = 0;
  for (std::size_t k = 0; k < current.size(); ++k) {
    // The floor keeps the ratio and its logarithm finite when a bin is empty on one side. Such a
    // bin weighs heavily: empty in the reference but holding 10% of the sample, it adds about 0.1
    // * ln(1e9) = 2.07, far over the default threshold of 0.2.
    const double p_ref =
        std::max(static_cast<double>(reference.bin_counts[k]) / static_cast<double>(ref_total), kProportionFloor);
    const double p_cur = std::max(static_cast<double>(current[k]) / static_cast<double>(cur_total), kProportionFloor);
    // The difference and the logarithm share a sign, so no term is negative and shifts in opposite
    // directions cannot cancel. Two bins going from 0.5 and 0.5 to 0.7 and 0.3 add about 0.067 and
    // 0.102, or 0.169 in total.
    psi += (p_cur - p_ref) * std::log(p_cur / p_ref);
  }
  const double d = ks_statistic(reference.sorted_values, sample);
  const double p = ks_p_value(d, reference.sorted_values.size(), sample.size());
  // Either test alone is enough, and a value exactly on its threshold does not count as drift.
  return FeatureDrift{std::move(name), psi, d, p, p < ks_threshold || psi > psi_threshold};
}

Result<DriftMonitor, MlError> DriftMonitor::create(MatrixView reference, std::vector<std::string> feature_names,
                                                   DriftConfig config) {
  QV_TRY(validate_reference(reference, feature_names.size(), config));
  DriftMonitor monitor;
  monitor.references_ = build_references(reference, feature_names, config.num_bins);
  monitor.sample_count_ = reference.rows();
  log::info(kTarget, "drift_monitor.reference_set",
            {{"features", count_text(feature_names.size())}, {"samples", count_text(reference.rows())}});
  // Moved only now because building the references and the log call above still read the names.
  monitor.feature_names_ = std::move(feature_names);
  monitor.config_ = config;
  return monitor;
}

// Input is validated before any work, so a refused batch leaves no entry in the history.
Result<DriftReport, MlError> DriftMonitor::check(MatrixView current) {
  if (current.rows() == 0) return Err(MlError::invalid_input("current data must have at least one row"));
  if (current.cols() != feature_names_.size())
    return Err(MlError::dimension_mismatch(count_text(feature_names_.size()) + " columns",
                                           count_text(current.cols()) + " columns"));
  QV_TRY(check_finite(current));
  DriftReport report;
  report.timestamp = std::chrono::steady_clock::now();
  for (std::size_t c = 0; c < feature_names_.size(); ++c) {
    const std::string& name = feature_names_[c];
    // The lookup with at() finds its key because create and reset_reference build the map from
    // these same names.
    FeatureDrift drift = compare_with_reference(name, column(current, c), references_.at(name),
                                                config_.psi_threshold, config_.ks_threshold);
    if (drift.drifted) {
      log::warn(kTarget, "drift_monitor.feature_drifted",
                {{"feature", name},
                 {"psi", common::shortest_float(drift.psi)},
                 {"ks_stat", common::shortest_float(drift.ks_statistic)},
                 {"ks_p", common::shortest_float(drift.ks_p_value)}});
    } else if (log::enabled(log::Level::Debug)) {
      // The level is asked first so that the number texts are not built when debug logging is off.
      log::debug(kTarget, "drift_monitor.feature_ok",
                 {{"feature", name},
                  {"psi", common::shortest_float(drift.psi)},
                  {"ks_stat", common::shortest_float(drift.ks_statistic)}});
    }
    // Has to follow the log calls, which still read drift before it is moved away.
    report.features[name] = std::move(drift);
  }
  // Over the results the report keeps: a repeated name's earlier position,
  // whose result the later one replaced, must not flag a report whose every
  // result says otherwise.
  for (const auto& [name, drift] : report.features) report.overall_drifted = report.overall_drifted || drift.drifted;
  // Room is made before the push, so the history never exceeds the window: with a window of 3 and
  // three reports held, the oldest goes first. The history gets its own copy, separate from the
  // one returned.
  if (config_.window_size > 0) {
    while (history_.size() >= config_.window_size) history_.pop_front();
    history_.push_back(report);
  }
  log::info(kTarget, "drift_monitor.check_complete",
            {{"drifted", report.overall_drifted ? "true" : "false"},
             {"features_checked", count_text(feature_names_.size())}});
  return report;
}

// Const because the result is only logged and returned; it does not enter the history. The feature
// thresholds apply here as well.
Result<FeatureDrift, MlError> DriftMonitor::check_predictions(VectorView predictions) const {
  if (predictions.empty()) return Err(MlError::invalid_input("predictions array must not be empty"));
  if (!prediction_reference_)
    return Err(MlError::invalid_input(
        "no reference prediction distribution set — call set_prediction_reference first"));
  QV_TRY(check_finite(predictions.as_row()));
  FeatureDrift drift = compare_with_reference("predictions", predictions.to_vector(), *prediction_reference_,
                                              config_.psi_threshold, config_.ks_threshold);
  if (drift.drifted)
    log::warn(kTarget, "drift_monitor.prediction_drifted",
              {{"psi", common::shortest_float(drift.psi)},
               {"ks_stat", common::shortest_float(drift.ks_statistic)},
               {"ks_p", common::shortest_float(drift.ks_p_value)}});
  return drift;
}

Result<void, MlError> DriftMonitor::set_prediction_reference(VectorView predictions) {
  if (predictions.empty()) return Err(MlError::invalid_input("prediction reference must have at least one value"));
  QV_TRY(check_finite(predictions.as_row()));
  // Replaces an earlier prediction reference, using the monitor's bin count. The assignment comes
  // after both checks, so refused input keeps the old one.
  prediction_reference_ = build_feature_reference(predictions.to_vector(), config_.num_bins);
  return {};
}

Result<void, MlError> DriftMonitor::reset_reference(MatrixView reference) {
  // Runs before any member changes. The names and config stay as created, so the new matrix must
  // have its columns in the same order; only their number is checked.
  QV_TRY(validate_reference(reference, feature_names_.size(), config_));
  references_ = build_references(reference, feature_names_, config_.num_bins);
  sample_count_ = reference.rows();
  // Old predictions and reports belong to the replaced reference. check_predictions returns an
  // error from here until set_prediction_reference is called again.
  prediction_reference_.reset();
  history_.clear();
  log::info(kTarget, "drift_monitor.reference_reset", {{"samples", count_text(reference.rows())}});
  return {};
}

// The pointer refers into the monitor's map, so it must not be used after reset_reference, which
// replaces that map.
const FeatureReference* DriftMonitor::reference(const std::string& name) const {
  const auto it = references_.find(name);
  return it == references_.end() ? nullptr : &it->second;
}

}  // namespace quorvel::ml::engine
