/*
 * Reduces an array of connection objects to counts, latency figures and a grouping. A single pass
 * over the input collects status counts, group counts and latency samples; the averages and
 * percentile are worked out afterwards from the samples. The three totals appear both inside
 * `dashboard` and as outputs of their own, so a change to one must be made to the other.
 */
#include "nodes/monitoring/connection_dashboard.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "nodes/monitoring/monitoring_frame.hpp"

namespace quorvel::nodes::monitoring {

namespace {

using core::Array;
using core::NodeError;
using core::ParamType;
using core::Value;
using core::ValueMap;

MonitorTypeSpec spec() {
  return {
      "ConnectionDashboardNode",
      kMonitoringCategory,
      "Connection pool status and metrics dashboard",
      {"monitoring", "connections", "dashboard"},
      {
          {"connections", ParamType::array(ParamType::Kind::Object),
           "Array of {id, source, target, protocol, status, metrics}", true},
          {"aggregate_by", ParamType::Kind::String,
           "Aggregation dimension: protocol, source, status, target (default: status)"},
      },
      {
          {"dashboard", ParamType::Kind::Object, "Aggregated dashboard data"},
          {"total_connections", ParamType::Kind::Integer, "Total number of connections"},
          {"active_count", ParamType::Kind::Integer, "Number of active connections"},
          {"error_count", ParamType::Kind::Integer, "Number of error connections"},
          {"aggregation", ParamType::Kind::Object, "Counts grouped by aggregation dimension"},
      },
  };
}

}  // namespace

// For {status "active", latency 10}, {status "failed", latency 30} and a bare number, the total is
// 3, active 1, errors 1, the average 20, and the groups are active 1 and failed 1. Only a missing
// array is an error; an empty one gives zero counts and no latency fields.
Result<ValueMap, NodeError> summarise_connections(const ValueMap& inputs) {
  const Array* connections = array_input(inputs, "connections");
  if (connections == nullptr) return Err(NodeError::missing_input("connections"));
  const std::string_view dimension = string_or(inputs, "aggregate_by", "status");
  const bool by_field = dimension == "protocol" || dimension == "source" || dimension == "target";

  std::int64_t active = 0;
  std::int64_t errors = 0;
  std::vector<double> latencies;
  // The transparent comparator lets a string_view be looked up directly, so a key string is built
  // only for a new group.
  std::map<std::string, std::int64_t, std::less<>> counts;
  for (const Value& element : *connections) {
    const ValueMap* c = element.as_object();
    if (c == nullptr) continue;
    const std::string_view status = string_or(*c, "status", "unknown");
    if (status == "active" || status == "connected") ++active;
    if (status == "error" || status == "failed") ++errors;
    const std::string_view key = by_field ? string_or(*c, dimension, "unknown") : status;
    auto it = counts.find(key);
    if (it == counts.end()) it = counts.emplace(std::string(key), 0).first;
    ++it->second;
    if (const ValueMap* metrics = object_input(*c, "metrics")) {
      // Integers and floats are both accepted as samples; a connection with neither still counts
      // in its group but adds no latency.
      if (const std::int64_t* i = integer_input(*metrics, "latency_ms")) {
        latencies.push_back(static_cast<double>(*i));
      } else if (const double* d = float_input(*metrics, "latency_ms")) {
        latencies.push_back(*d);
      }
    }
  }

  // The total includes elements that are not objects, so it can exceed the sum of the group
  // counts.
  const auto total = static_cast<std::int64_t>(connections->size());
  ValueMap dashboard;
  dashboard.insert("total_connections", Value(total));
  dashboard.insert("active_count", Value(active));
  dashboard.insert("error_count", Value(errors));
  if (!latencies.empty()) {
    // Negative zero is the neutral start of a floating-point sum: samples that are all -0.0 keep
    // their sign, which a start of 0.0 would lose.
    double sum = -0.0;
    for (double l : latencies) sum += l;
    dashboard.insert("avg_latency_ms", Value(sum / static_cast<double>(latencies.size())));
  }
  if (latencies.size() >= 2) {
    std::vector<double> sorted = latencies;
    // A merge sort stays in bounds even when NaN makes the order inconsistent.
    std::stable_sort(sorted.begin(), sorted.end(), [](double a, double b) { return a < b; });
    // The cast rounds the rank down, with no interpolation: 11 samples give 10 * 0.95 = 9.5, so
    // index 9, the second largest; 2 samples give index 0, the smaller. The index never passes the
    // last element.
    const auto index = static_cast<std::size_t>(static_cast<double>(sorted.size() - 1) * 0.95);
    dashboard.insert("p95_latency_ms", Value(sorted[index]));
  }
  ValueMap aggregation;
  for (const auto& [key, count] : counts) aggregation.insert(key, Value(count));

  ValueMap out;
  out.insert("dashboard", Value(std::move(dashboard)));
  out.insert("total_connections", Value(total));
  out.insert("active_count", Value(active));
  out.insert("error_count", Value(errors));
  out.insert("aggregation", Value(std::move(aggregation)));
  return out;
}

std::unique_ptr<core::NodeFactory> make_connection_dashboard_factory() {
  return make_pure_monitor_factory(spec(), summarise_connections);
}

}  // namespace quorvel::nodes::monitoring
