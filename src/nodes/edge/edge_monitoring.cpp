/*
 * Turns a list of per-node CPU and memory readings into counts, averages, an overall status and
 * alert texts. The factory reads the limits from the configuration once and stores them in the
 * node. Each execution parses the input with read_records and then judges every record against
 * those limits. health and summary share classify and health_outputs, so their figures agree,
 * while threshold makes its own stricter comparison.
 */
#include "nodes/support/param_table.hpp"
#include "nodes/edge/edge_monitoring.hpp"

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

// One shared description, built on first use; the node's constructor and the factory's metadata
// both refer to it.
const EdgeTypeSpec& type_spec() {
  static const EdgeTypeSpec s{
      "EdgeMonitoringNode",
      "Edge node health and metrics aggregation",
      {"monitoring", "health", "edge"},
      {
          {"operation", K::String, "Operation: aggregate, health, summary, threshold", true},
          {"nodes_metrics", ParamType::array(K::Object), "Array of node metrics objects"},
          {"thresholds", K::Object, "Custom threshold overrides", false, false},
      },
      {
          {"overall_status", K::String, "Overall cluster health status"},
          {"avg_cpu", K::Float, "Average CPU utilization", false, false},
          {"avg_memory", K::Float, "Average memory utilization", false, false},
          {"node_count", K::Integer, "Number of nodes monitored", false, false},
          {"healthy_count", K::Integer, "Number of healthy nodes", false, false},
          {"degraded_count", K::Integer, "Number of degraded nodes", false, false},
          {"unhealthy_count", K::Integer, "Number of unhealthy nodes", false, false},
          {"alerts", ParamType::array(K::String), "Alert messages"},
          {"message", K::String, "Summary message", false, false},
      }};
  return s;
}

// Percentages used when the configuration sets nothing else. Each degraded limit is meant to lie
// below its unhealthy one: classify tests unhealthy first, so with degraded at 95 and unhealthy at
// 90 no CPU reading could end as degraded.
struct Limits {
  double cpu_degraded = 70.0;
  double cpu_unhealthy = 90.0;
  double memory_degraded = 75.0;
  double memory_unhealthy = 95.0;
};

struct Record {
  std::string node_id;
  double cpu;
  double memory;
};

enum class Health : std::uint8_t { Healthy, Degraded, Unhealthy };

// Limits count as reached (>=); a NaN reading reaches none of them.
Health classify(const Record& r, const Limits& l) {
  // The worse class is tested first because a reading of 92 passes the degraded limit of 70 as
  // well. One resource is enough: with the defaults, CPU 50 and memory 95 is unhealthy, and CPU 72
  // with memory 40 is degraded.
  if (r.cpu >= l.cpu_unhealthy || r.memory >= l.memory_unhealthy) return Health::Unhealthy;
  if (r.cpu >= l.cpu_degraded || r.memory >= l.memory_degraded) return Health::Degraded;
  return Health::Healthy;
}

// A missing input and a value that is not an array are errors, but an empty array is not: it
// yields no records and each operation decides what that means.
Result<std::vector<Record>, NodeError> read_records(const ValueMap& in) {
  const Value* raw = in.get("nodes_metrics");
  if (raw == nullptr) return Err(NodeError::missing_input("nodes_metrics"));
  const core::Array* arr = raw->as_array();
  if (arr == nullptr) return Err(NodeError::invalid_input("nodes_metrics", "array of objects", value_debug_text(*raw)));
  std::vector<Record> records;
  // An upper bound, since elements that are not objects are skipped below.
  records.reserve(arr->size());
  std::size_t position = 0;
  for (const Value& e : *arr) {
    // Positions count every element, objects or not, so "node-3" is always
    // the fourth element of the input.
    const std::size_t here = position++;
    const ValueMap* m = e.as_object();
    if (m == nullptr) continue;
    // A skipped element leaves a gap in the default names: an object, a number and an object
    // without ids give "node-0" and "node-2". Ids are not checked for duplicates. An absent
    // reading counts as 0.0, which stays below the default limits.
    records.push_back({optional_string_input(*m, "node_id").value_or("node-" + std::to_string(here)),
                       float_or(*m, "cpu_percent", 0.0), float_or(*m, "memory_percent", 0.0)});
  }
  return records;
}

ValueMap health_outputs(const std::vector<Record>& records, const Limits& l) {
  // Guards the divisions below against a count of zero. It also applies when the array held
  // elements but none was an object. The per-class counts are left out of this result, so readers
  // must not expect them.
  if (records.empty()) {
    return outputs({{"overall_status", Value("unknown")},
                    {"node_count", Value(0)},
                    {"avg_cpu", Value(0.0)},
                    {"avg_memory", Value(0.0)},
                    {"message", Value("No nodes to aggregate")}});
  }
  // With the default limits, CPU readings of 50, 80 and 95 and low memory give one node in each
  // class, an average CPU of 75 and the overall status unhealthy.
  double cpu = 0, memory = 0;
  std::int64_t healthy = 0, degraded = 0, unhealthy = 0;
  for (const Record& r : records) {
    cpu += r.cpu;
    memory += r.memory;
    switch (classify(r, l)) {
      case Health::Healthy: ++healthy; break;
      case Health::Degraded: ++degraded; break;
      case Health::Unhealthy: ++unhealthy; break;
    }
  }
  const auto n = static_cast<std::int64_t>(records.size());
  // The worst class present decides, whatever its share: one unhealthy node among many makes the
  // whole set unhealthy, and the averages have no say.
  const std::string_view status = unhealthy > 0 ? "unhealthy" : (degraded > 0 ? "degraded" : "healthy");
  return outputs({{"overall_status", Value(status)},
                  {"avg_cpu", Value(cpu / static_cast<double>(n))},
                  {"avg_memory", Value(memory / static_cast<double>(n))},
                  {"node_count", Value(n)},
                  {"healthy_count", Value(healthy)},
                  {"degraded_count", Value(degraded)},
                  {"unhealthy_count", Value(unhealthy)},
                  {"message", Value("Aggregated metrics from " + std::to_string(n) + " nodes: " +
                                    std::to_string(healthy) + " healthy, " + std::to_string(degraded) +
                                    " degraded, " + std::to_string(unhealthy) + " unhealthy")}});
}

std::string readings(const Record& r) {
  return "(CPU: " + fixed_text(r.cpu, 1) + "%, Memory: " + fixed_text(r.memory, 1) + "%)";
}

Result<ValueMap, NodeError> health(const ValueMap& in, const Limits& l) {
  auto records = read_records(in);
  if (!records.ok()) return Err(std::move(records).error());
  return health_outputs(*records, l);
}

// Adds alerts to the result of health. The same records and limits are classified again, so there
// is one CRITICAL line per node in unhealthy_count and one WARNING line per node in
// degraded_count. Lines follow input order, not severity. Without records the status is "unknown"
// and alerts is an empty array.
Result<ValueMap, NodeError> summary(const ValueMap& in, const Limits& l) {
  auto records = read_records(in);
  if (!records.ok()) return Err(std::move(records).error());
  ValueMap out = health_outputs(*records, l);
  std::vector<std::string> alerts;
  for (const Record& r : *records) {
    switch (classify(r, l)) {
      case Health::Unhealthy: alerts.push_back("CRITICAL: " + r.node_id + " is unhealthy " + readings(r)); break;
      case Health::Degraded: alerts.push_back("WARNING: " + r.node_id + " is degraded " + readings(r)); break;
      case Health::Healthy: break;
    }
  }
  out.insert("alerts", string_array(alerts));
  return out;
}

// Only the unhealthy limits, and only when passed (>): a reading at the
// limit raises nothing here although `health` counts it unhealthy.
Result<ValueMap, NodeError> threshold(const ValueMap& in, const Limits& l) {
  auto records = read_records(in);
  if (!records.ok()) return Err(std::move(records).error());
  std::vector<std::string> alerts;
  for (const Record& r : *records) {
    // CPU and memory are tested separately, so one node can raise two alerts. At exactly 90 with
    // the default limit there is none; at 90.5 there is one.
    if (r.cpu > l.cpu_unhealthy) {
      alerts.push_back("ALERT: " + r.node_id + " CPU at " + fixed_text(r.cpu, 1) + "% exceeds unhealthy threshold (" +
                       fixed_text(l.cpu_unhealthy, 0) + "%)");
    }
    if (r.memory > l.memory_unhealthy) {
      alerts.push_back("ALERT: " + r.node_id + " memory at " + fixed_text(r.memory, 1) +
                       "% exceeds unhealthy threshold (" + fixed_text(l.memory_unhealthy, 0) + "%)");
    }
  }
  // No alert means all_ok, which includes an input without any records; health reports that same
  // input as "unknown".
  const bool all_ok = alerts.empty();
  return outputs({{"alerts", string_array(alerts)},
                  {"all_ok", Value(all_ok)},
                  {"node_count", Value(static_cast<std::int64_t>(records->size()))},
                  {"message", Value(all_ok ? "All nodes within thresholds" : "Some nodes exceed thresholds")}});
}

// The limits are set in the constructor and only read afterwards, so executions of one node do not
// influence each other.
class EdgeMonitoringNode final : public EdgeNode {
 public:
  explicit EdgeMonitoringNode(Limits l) : EdgeNode(type_spec()), limits_(l) {}

  Result<ValueMap, NodeError> execute_now(ValueMap in, const core::ExecutionContext&) const override {
    auto op = choose_operation(in, {"aggregate", "health", "summary", "threshold"});
    if (!op.ok()) return Err(std::move(op).error());
    switch (*op) {
      // aggregate and health are two names for the same operation. The case numbers are positions
      // in the list above, so reordering that list changes what runs.
      case 0:
      case 1: return health(in, limits_);
      case 2: return summary(in, limits_);
      default: return threshold(in, limits_);
    }
  }

 private:
  Limits limits_;
};

}  // namespace

// Each limit passes its own default as the fallback, so a configuration may override just one of
// the four and keep the rest.
std::unique_ptr<core::NodeFactory> make_edge_monitoring_factory() {
  return make_library_factory(edge_metadata(type_spec()), [](ValueMap config) -> core::NodeResult {
    Limits l;
    l.cpu_degraded = float_or(config, "cpu_degraded_threshold", l.cpu_degraded);
    l.cpu_unhealthy = float_or(config, "cpu_unhealthy_threshold", l.cpu_unhealthy);
    l.memory_degraded = float_or(config, "memory_degraded_threshold", l.memory_degraded);
    l.memory_unhealthy = float_or(config, "memory_unhealthy_threshold", l.memory_unhealthy);
    return std::shared_ptr<const core::Node>(std::make_shared<EdgeMonitoringNode>(l));
  });
}

}  // namespace quorvel::nodes::edge
