// PerformanceAnomalyNode: scores every point of a metric series against a
// baseline and flags the anomalous ones by z-score (the default), the
// interquartile range, or a trailing moving window.
//
// Inputs: `metrics_history` (required array of {timestamp, value}; an
// element without a numeric value is no point; a non-integer timestamp is
// replaced by the element's position), `detection_method` ("zscore", "iqr",
// "moving_average"; any other text is the z-score), `sensitivity` (a float
// only, else 2.0), `window_size` (integer, else 10, read as unsigned) and
// `metric_name` (declared, never read). Outputs: `anomalies` (every point
// with its score and flag), `baseline_mean`, `baseline_stddev` (population
// form) and `anomaly_count`.
//
// Scores may be infinite or NaN (for example a moving window at sensitivity
// 0); they are returned as they are. Pure; safe from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "core/node/node.hpp"
#include "core/value/value.hpp"

namespace quorvel::nodes::monitoring {

enum class AnomalyMethod { ZScore, InterquartileRange, MovingWindow };

struct PointScore {
  double score = 0.0;
  bool anomaly = false;
};

struct AnomalyAnalysis {
  double mean = 0.0;
  double stddev = 0.0;
  std::vector<PointScore> points;  // one per value, in series order
};

// The method named by `text`, compared exactly.
AnomalyMethod anomaly_method(std::string_view text) noexcept;

// Scores `values` (all of them; an empty series gives zeros and no points).
// `window` is used by the moving window only; its work is values x window.
AnomalyAnalysis analyse_anomalies(const std::vector<double>& values, AnomalyMethod method, double sensitivity,
                                  std::uint64_t window);

Result<core::ValueMap, core::NodeError> detect_anomalies(const core::ValueMap& inputs);

std::unique_ptr<core::NodeFactory> make_performance_anomaly_factory();

}  // namespace quorvel::nodes::monitoring
