/*
 * Scores every numeric point of a series against a baseline and flags outliers by one of three
 * methods. detect_anomalies reads the history into two parallel arrays, values and timestamps, and
 * gives the values to analyse_anomalies. That computes the mean and deviation of the whole series,
 * then lets the chosen method fill one score per value. Scores, values and timestamps are joined
 * again by index, so all three must keep the same length and order.
 */
#include "nodes/monitoring/performance_anomaly.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "nodes/monitoring/monitoring_frame.hpp"

namespace quorvel::nodes::monitoring {

namespace {

using core::Array;
using core::NodeError;
using core::ParamType;
using core::SharedText;
using core::Value;
using core::ValueMap;

constexpr double kEpsilon = std::numeric_limits<double>::epsilon();

MonitorTypeSpec spec() {
  return {
      "PerformanceAnomalyNode",
      kMonitoringCategory,
      "Statistical anomaly detection on time series metrics",
      {"monitoring", "anomaly", "statistics"},
      {
          {"metrics_history", ParamType::array(ParamType::Kind::Object), "Time series: [{timestamp, value}]", true},
          {"metric_name", ParamType::Kind::String, "Name of the metric being analyzed", false, false},
          {"detection_method", ParamType::Kind::String, "Detection method: zscore (default), iqr, moving_average"},
          {"sensitivity", ParamType::Kind::Float, "Sensitivity threshold (default: 2.0 sigma)"},
          {"window_size", ParamType::Kind::Integer, "Window size for moving average (default: 10)", false, false},
      },
      {
          {"anomalies", ParamType::array(ParamType::Kind::Object), "Anomaly analysis results per point"},
          {"baseline_mean", ParamType::Kind::Float, "Baseline mean value"},
          {"baseline_stddev", ParamType::Kind::Float, "Baseline standard deviation"},
          {"anomaly_count", ParamType::Kind::Integer, "Number of anomalous points detected"},
      },
  };
}

// Sums run from the first value to the last, starting at negative zero
// (the neutral element of addition).
double mean_of(const double* first, const double* last) {
  double sum = -0.0;
  for (const double* p = first; p != last; ++p) sum += *p;
  return sum / static_cast<double>(last - first);
}

// Returns the plain sum; callers divide by the number of values, which makes theirs a population
// variance.
double squared_deviations(const double* first, const double* last, double mean) {
  double sum = -0.0;
  for (const double* p = first; p != last; ++p) {
    const double d = *p - mean;
    sum += d * d;
  }
  return sum;
}

// The score is the distance from the mean in standard deviations. Nine values of 0 and one of 10
// have mean 1, variance 9 and deviation 3, so the 10 scores 3 and is flagged at a sensitivity of
// 2.
void zscore(const std::vector<double>& values, double mean, double variance, double s, AnomalyAnalysis& out) {
  if (variance > 0) {
    const double sd = std::sqrt(variance);
    for (std::size_t i = 0; i < values.size(); ++i) {
      const double score = std::fabs(values[i] - mean) / sd;
      out.points[i] = {score, score > s};
    }
  } else {
    // Reached when the variance is zero or NaN, where the division above would give no usable
    // score. The flag follows the same rule, score above `s`, so it is set only for a negative
    // sensitivity.
    for (PointScore& p : out.points) p = {0.0, 0.0 > s};
  }
}

// Needs at least one value, which analyse_anomalies ensures. Sorting a copy leaves `values` in
// input order, so results land at the right index.
void interquartile(const std::vector<double>& values, double s, AnomalyAnalysis& out) {
  std::vector<double> sorted = values;
  // A merge sort stays in bounds even when NaN makes the order inconsistent.
  std::stable_sort(sorted.begin(), sorted.end(), [](double a, double b) { return a < b; });
  const std::size_t n = sorted.size();
  // Quartiles are picked by integer index, without interpolation. For 1 to 7 and 100, n is 8, q1
  // is sorted[2] = 3 and q3 is sorted[6] = 7. With `s` 2 the bounds are -5 and 15, so 100 is
  // flagged, scoring |100 - 5| / 4 = 23.75.
  const double q1 = sorted[n / 4];
  const double q3 = sorted[(3 * n) / 4];
  const double iqr = q3 - q1;
  const double lower = q1 - s * iqr;
  const double upper = q3 + s * iqr;
  const double middle = (q1 + q3) * 0.5;
  for (std::size_t i = 0; i < n; ++i) {
    const double v = values[i];
    // Score and flag are decided separately. When the range is zero, both bounds fall on the
    // quartile, so a differing value is flagged although its score is 0.
    out.points[i] = {iqr > 0 ? std::fabs((v - middle) / iqr) : 0.0, v > upper || v < lower};
  }
}

// Compares each point with up to `w` points before it, leaving the point itself out so that it
// cannot hide its own deviation. With `w` 2, earlier values 10 and 14 and a current value of 20,
// the mean is 12, the deviation 2 and the distance 8; at `s` 2 the threshold is 4, so the point
// scores 2 and is flagged.
void moving_window(const std::vector<double>& values, std::uint64_t w, double s, double baseline_sd,
                   AnomalyAnalysis& out) {
  const double* data = values.data();
  for (std::size_t i = 0; i < values.size(); ++i) {
    // The test comes first because `i - w` would wrap below zero. For i = 5 and w = 3 the window
    // holds indexes 2, 3 and 4.
    const std::size_t first = i >= w ? static_cast<std::size_t>(i - w) : 0;
    // Point 0 has no predecessor, so its window is itself and its distance is 0.
    const std::size_t end = std::max<std::size_t>(i, 1);
    const std::size_t count = end > first ? end - first : 0;
    const double v = values[i];
    // An empty window, as with `w` 0 from the second point on, uses the value itself and so gives
    // distance 0.
    const double m = count == 0 ? v : mean_of(data + first, data + end);
    const double d = count >= 2 ? std::sqrt(squared_deviations(data + first, data + end, m) /
                                            static_cast<double>(count))
                                : baseline_sd;
    // The floor stops a flat window from giving a zero deviation. NaN needs its own test because
    // std::max returns its first argument when the comparison is false.
    const double t = (std::isnan(d) ? kEpsilon : std::max(d, kEpsilon)) * s;
    const double distance = std::fabs(v - m);
    // This score is a multiple of the threshold, so 1 is the limit, whereas a z-score is measured
    // in deviations. Fewer than two earlier points never raise a flag.
    out.points[i] = {distance / t, count >= 2 && distance > t};
  }
}

}  // namespace

// Exact match; any other text, misspellings included, selects the z-score.
AnomalyMethod anomaly_method(std::string_view text) noexcept {
  if (text == "moving_average") return AnomalyMethod::MovingWindow;
  if (text == "iqr") return AnomalyMethod::InterquartileRange;
  return AnomalyMethod::ZScore;
}

AnomalyAnalysis analyse_anomalies(const std::vector<double>& values, AnomalyMethod method, double sensitivity,
                                  std::uint64_t window) {
  AnomalyAnalysis out;
  // Leaves before the divisions by the count and the quartile lookups, which need at least one
  // value.
  if (values.empty()) return out;
  const double* first = values.data();
  const double* last = first + values.size();
  const double n = static_cast<double>(values.size());
  out.mean = mean_of(first, last);
  // Divides by n, not n - 1: values 2 and 4 give variance 1, and a single finite value gives 0.
  const double variance = squared_deviations(first, last, out.mean) / n;
  out.stddev = std::sqrt(variance);
  // Must precede the switch, since the methods write to existing points by index.
  out.points.resize(values.size());
  switch (method) {
    case AnomalyMethod::ZScore: zscore(values, out.mean, variance, sensitivity, out); break;
    case AnomalyMethod::InterquartileRange: interquartile(values, sensitivity, out); break;
    case AnomalyMethod::MovingWindow: moving_window(values, window, sensitivity, out.stddev, out); break;
  }
  return out;
}

Result<ValueMap, NodeError> detect_anomalies(const ValueMap& inputs) {
  const Array* history = array_input(inputs, "metrics_history");
  if (history == nullptr) return Err(NodeError::missing_input("metrics_history"));
  const AnomalyMethod method = anomaly_method(string_or(inputs, "detection_method", "zscore"));
  // Only a float is accepted: an integer sensitivity counts as absent and the default of 2.0
  // applies.
  const double* sensitivity = float_input(inputs, "sensitivity");
  const std::int64_t* window = integer_input(inputs, "window_size");

  std::vector<double> values;
  std::vector<std::int64_t> timestamps;
  values.reserve(history->size());
  timestamps.reserve(history->size());
  std::int64_t position = 0;
  for (const Value& element : *history) {
    // Advances for skipped elements too, so a default timestamp is the index in the input. If the
    // second of three elements is skipped, the others get 0 and 2.
    const std::int64_t here = position++;
    const ValueMap* point = element.as_object();
    if (point == nullptr) continue;
    const Value* v = point->get("value");
    if (v == nullptr) continue;
    if (const std::int64_t* i = v->as_integer()) {
      values.push_back(static_cast<double>(*i));
    } else if (const double* d = v->as_float()) {
      values.push_back(*d);
    } else {
      continue;
    }
    // Reached only after a value was stored, which keeps both arrays aligned.
    const std::int64_t* ts = integer_input(*point, "timestamp");
    timestamps.push_back(ts != nullptr ? *ts : here);
  }

  const AnomalyAnalysis analysis =
      analyse_anomalies(values, method, sensitivity != nullptr ? *sensitivity : 2.0,
                        window != nullptr ? static_cast<std::uint64_t>(*window) : 10);

  // The four keys are made once per execution and shared by every point.
  const SharedText k_anomaly("is_anomaly"), k_score("score"), k_timestamp("timestamp"), k_value("value");
  // Lists every accepted point, flagged or not; `anomaly_count` gives the number flagged.
  Array anomalies;
  anomalies.reserve(values.size());
  std::int64_t count = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const PointScore& p = analysis.points[i];
    count += p.anomaly ? 1 : 0;
    // Built in key order in one allocation: a series can hold millions of points.
    std::vector<ValueMap::Entry> entries;
    entries.reserve(4);
    entries.emplace_back(k_anomaly, Value(p.anomaly));
    entries.emplace_back(k_score, Value(p.score));
    entries.emplace_back(k_timestamp, Value(timestamps[i]));
    entries.emplace_back(k_value, Value(values[i]));
    anomalies.push_back(Value(ValueMap::from_entries(std::move(entries))));
  }

  ValueMap out;
  out.insert("anomalies", Value(std::move(anomalies)));
  out.insert("baseline_mean", Value(analysis.mean));
  out.insert("baseline_stddev", Value(analysis.stddev));
  out.insert("anomaly_count", Value(count));
  return out;
}

std::unique_ptr<core::NodeFactory> make_performance_anomaly_factory() {
  return make_pure_monitor_factory(spec(), detect_anomalies);
}

}  // namespace quorvel::nodes::monitoring
