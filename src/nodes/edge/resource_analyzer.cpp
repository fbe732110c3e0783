/*
 * Computes simple statistics over resource metrics in three independent operations. `analyze`
 * reduces a list of samples to average, extremes and a trend, `summarize` averages CPU and memory
 * over a list of node objects, and `recommend` turns an analysis object into advice lines.
 * `recommend` reads the keys `trend`, `average` and `resource_name` that `analyze` writes, so
 * one's result can feed the other, and a renamed key must change in both. The only state is the
 * trend threshold, fixed when the node is built.
 */
#include "nodes/support/param_table.hpp"
#include "nodes/edge/resource_analyzer.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "nodes/edge/edge_frame.hpp"
#include "nodes/edge/resource_numbers.hpp"
#include "nodes/support/library_factory.hpp"
#include "nodes/support/text_support.hpp"
#include "nodes/support/value_conversions.hpp"

namespace quorvel::nodes::edge {

namespace {

using core::NodeError;
using core::ParamType;
using core::Value;
using core::ValueMap;
using K = ParamType::Kind;

// Below this magnitude a divisor counts as zero in `sample_trend`.
constexpr double kEpsilon = std::numeric_limits<double>::epsilon();
// Relative change per sample: with 0.05 the fitted line must move by more than 5% of the mean from
// one sample to the next to count as a trend.
constexpr double kDefaultTrendThreshold = 0.05;

// Built once, on first use, and shared by the node's constructor and the factory's metadata.
const EdgeTypeSpec& type_spec() {
  static const EdgeTypeSpec s{
      "ResourceAnalyzerNode",
      "Resource usage analysis and trend detection",
      {"resource", "analysis", "edge"},
      {
          {"operation", K::String, "Operation: analyze, summarize, recommend", true},
          {"samples", ParamType::array(K::Float), "Array of numeric samples for analysis"},
          {"resource_name", K::String, "Name of the resource being analyzed", false, false},
          {"nodes_data", ParamType::array(K::Object), "Array of node metrics objects for summarize", false, false},
          {"analysis", K::Object, "Analysis result for recommend operation", false, false},
      },
      {
          {"trend", K::String, "Detected trend: increasing, decreasing, stable"},
          {"average", K::Float, "Average value"},
          {"min", K::Float, "Minimum value", false, false},
          {"max", K::Float, "Maximum value", false, false},
          {"sample_count", K::Integer, "Number of samples analyzed", false, false},
          {"recommendations", ParamType::array(K::String), "List of recommendations", false, false},
          {"summary", K::Object, "Summary of all nodes", false, false},
      }};
  return s;
}

// Least squares over (position, sample); the slope is made relative to the
// mean unless the mean is (nearly) zero.
std::string_view sample_trend(const std::vector<double>& ys, double threshold) {
  const std::size_t n = ys.size();
  // A single sample has no slope, and its `denom` below would be zero.
  if (n <= 1) return "stable";
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double x = static_cast<double>(i);
    sx += x;
    sy += ys[i];
    sxx += x * x;
    sxy += x * ys[i];
  }
  const double nf = static_cast<double>(n);
  // Positive for two or more samples, since the positions 0, 1, 2... are distinct. Samples 10, 11,
  // 12 give sx = 3, sy = 33, sxx = 5, sxy = 35, so denom = 3*5 - 3*3 = 6 and slope = (3*35 - 3*33)
  // / 6 = 1.
  const double denom = nf * sxx - sx * sx;
  if (std::fabs(denom) < kEpsilon) return "stable";
  double slope = (nf * sxy - sx * sy) / denom;
  const double mean = sy / nf;
  // Dividing by the mean makes the threshold independent of the unit: the slope 1 over a mean of
  // 11 is about 0.09, above 0.05 and so "increasing". With a mean near zero the slope stays
  // absolute, which avoids dividing by almost nothing.
  if (!(std::fabs(mean) < kEpsilon)) slope /= mean;
  // Both comparisons are strict, so a slope equal to the threshold is "stable"; so is a NaN slope,
  // which fails both.
  if (slope > threshold) return "increasing";
  if (slope < -threshold) return "decreasing";
  return "stable";
}

// Rejects the whole input at the first element that is not a number, so the statistics never cover
// just part of the list.
Result<ValueMap, NodeError> analyze(const ValueMap& in, double threshold) {
  const Value* raw = in.get("samples");
  if (raw == nullptr) return Err(NodeError::missing_input("samples"));
  const core::Array* arr = raw->as_array();
  if (arr == nullptr) return Err(NodeError::invalid_input("samples", "array of numbers", value_debug_text(*raw)));
  std::vector<double> ys;
  ys.reserve(arr->size());
  for (const Value& e : *arr) {
    if (const double* d = e.as_float()) {
      ys.push_back(*d);
    } else if (const std::int64_t* i = e.as_integer()) {
      // Integers beyond 2^53 may be rounded here.
      ys.push_back(static_cast<double>(*i));
    } else {
      return Err(NodeError::invalid_input("samples", "numeric value", value_debug_text(e)));
    }
  }
  std::string name = optional_string_input(in, "resource_name").value_or("unknown");
  // Must come before the statistics: an empty list would leave `lo` and `hi` at their infinite
  // start values and divide the sum by zero.
  if (ys.empty()) return Err(NodeError::invalid_input("samples", "non-empty array", "empty array"));

  double sum = 0;
  // Starting from the opposite infinities lets the first ordinary sample replace both bounds
  // without a special case.
  double lo = std::numeric_limits<double>::infinity();
  double hi = -std::numeric_limits<double>::infinity();
  for (double y : ys) {
    sum += y;
    // fmin and fmax give the other operand when one is NaN, so NaN samples
    // never become the minimum or the maximum.
    lo = std::fmin(lo, y);
    hi = std::fmax(hi, y);
  }
  const auto n = static_cast<std::int64_t>(ys.size());
  return outputs({{"resource_name", Value(std::move(name))},
                  {"trend", Value(sample_trend(ys, threshold))},
                  {"average", Value(sum / static_cast<double>(ys.size()))},
                  {"min", Value(lo)},
                  {"max", Value(hi)},
                  {"sample_count", Value(n)}});
}

Result<ValueMap, NodeError> summarize(const ValueMap& in) {
  const Value* raw = in.get("nodes_data");
  if (raw == nullptr) return Err(NodeError::missing_input("nodes_data"));
  const core::Array* arr = raw->as_array();
  if (arr == nullptr) return Err(NodeError::invalid_input("nodes_data", "array of objects", value_debug_text(*raw)));
  double cpu = 0, memory = 0;
  for (const Value& e : *arr) {
    const ValueMap* m = e.as_object();
    // An element that is not an object adds nothing to the sums but still counts in `total_nodes`
    // and in the divisor. CPU values of 40 and 60 plus one such element average 100 / 3, about
    // 33.3.
    if (m == nullptr) continue;
    cpu += float_or(*m, "cpu_percent", 0.0);
    memory += float_or(*m, "memory_percent", 0.0);
  }
  const std::size_t n = arr->size();
  // An empty list is a valid input and gives averages of 0 rather than 0 / 0.
  const double avg_cpu = n == 0 ? 0.0 : cpu / static_cast<double>(n);
  const double avg_memory = n == 0 ? 0.0 : memory / static_cast<double>(n);
  const auto total = static_cast<std::int64_t>(n);
  ValueMap summary{{"total_nodes", Value(total)},
                   {"average_cpu_percent", finite_or_null(avg_cpu)},
                   {"average_memory_percent", finite_or_null(avg_memory)}};
  return outputs({{"total_nodes", Value(total)}, {"summary", Value(std::move(summary))}});
}

Result<ValueMap, NodeError> recommend(const ValueMap& in) {
  const Value* raw = in.get("analysis");
  if (raw == nullptr) return Err(NodeError::missing_input("analysis"));
  const ValueMap* a = raw->as_object();
  if (a == nullptr) return Err(NodeError::invalid_input("analysis", "object", value_debug_text(*raw)));
  // Fields missing from the analysis get neutral defaults, so a partial object still yields
  // advice.
  const std::string trend = optional_string_input(*a, "trend").value_or("stable");
  const double avg = float_or(*a, "average", 0.0);
  const std::string name = optional_string_input(*a, "resource_name").value_or("resource");
  // Only for the wording; the comparisons below use the unrounded `avg`.
  const std::string avg_text = fixed_text(avg, 1);

  std::vector<std::string> lines;
  // The trend check and the level check below are independent, so both can add a line. An
  // increasing trend at 75 gives a CRITICAL line here and a WARNING for passing 70; at exactly 70
  // only the trend WARNING appears.
  if (trend == "increasing" && avg > 70.0) {
    lines.push_back("CRITICAL: " + name + " usage is increasing and already at " + avg_text +
                    "%. Consider scaling up immediately.");
  } else if (trend == "increasing") {
    lines.push_back("WARNING: " + name + " usage is increasing. Monitor closely.");
  }
  // The higher limit is tested first; in the other order a value of 95 would stop at the 70%
  // warning.
  if (avg > 90.0) {
    lines.push_back("CRITICAL: " + name + " usage at " + avg_text + "% exceeds 90% threshold. Immediate action required.");
  } else if (avg > 70.0) {
    lines.push_back("WARNING: " + name + " usage at " + avg_text + "% exceeds 70% threshold.");
  }
  if (trend == "decreasing" && avg < 20.0) {
    lines.push_back("INFO: " + name + " usage is decreasing and at " + avg_text +
                    "%. Consider scaling down to save costs.");
  }
  // Ensures the list of recommendations is never empty.
  if (lines.empty()) lines.push_back("OK: " + name + " usage is stable at " + avg_text + "%.");
  return outputs({{"recommendations", string_array(lines)}});
}

class ResourceAnalyzerNode final : public EdgeNode {
 public:
  explicit ResourceAnalyzerNode(double threshold) : EdgeNode(type_spec()), threshold_(threshold) {}

  Result<ValueMap, NodeError> execute_now(ValueMap in, const core::ExecutionContext&) const override {
    auto op = choose_operation(in, {"analyze", "summarize", "recommend"});
    if (!op.ok()) return Err(std::move(op).error());
    // The case numbers are positions in the list passed to `choose_operation`, so reordering that
    // list means renumbering the cases.
    switch (*op) {
      case 0: return analyze(in, threshold_);
      case 1: return summarize(in);
      default: return recommend(in);
    }
  }

 private:
  double threshold_;
};

}  // namespace

std::unique_ptr<core::NodeFactory> make_resource_analyzer_factory() {
  return make_library_factory(edge_metadata(type_spec()), [](ValueMap config) -> core::NodeResult {
    // Read once per node; executions use the stored copy.
    const double threshold = float_or(config, "trend_threshold", kDefaultTrendThreshold);
    return std::shared_ptr<const core::Node>(std::make_shared<ResourceAnalyzerNode>(threshold));
  });
}

}  // namespace quorvel::nodes::edge
