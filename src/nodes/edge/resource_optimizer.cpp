/*
 * Turns a CPU reading, a memory reading and an instance count into advice lines, an action and,
 * for two of its three operations, a target count. The factory copies thresholds from the
 * configuration into a node, and each execution picks one operation by name and passes the inputs
 * to a free function. Those functions share read_load for the inputs and their fallbacks. Only
 * optimize uses the thresholds; evaluate and right_size work with fixed figures.
 */
#include "nodes/support/param_table.hpp"
#include "nodes/edge/resource_optimizer.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "nodes/edge/edge_frame.hpp"
#include "nodes/edge/resource_numbers.hpp"
#include "nodes/support/library_factory.hpp"
#include "nodes/support/value_conversions.hpp"

namespace quorvel::nodes::edge {

namespace {

using core::NodeError;
using core::ParamType;
using core::Value;
using core::ValueMap;
using K = ParamType::Kind;

const EdgeTypeSpec& type_spec() {
  static const EdgeTypeSpec s{
      "ResourceOptimizerNode",
      "Resource optimization recommendations",
      {"resource", "optimizer", "edge"},
      {
          {"operation", K::String, "Operation: optimize, evaluate, right_size", true},
          {"cpu_percent", K::Float, "Current CPU utilization percentage"},
          {"memory_percent", K::Float, "Current memory utilization percentage"},
          {"current_instances", K::Integer, "Current number of instances", false, false},
          {"cost_per_instance", K::Float, "Cost per instance per hour", false, false},
          {"constraints", K::Object, "Optimization constraints", false, false},
      },
      {
          {"recommendations", ParamType::array(K::String), "Optimization recommendations"},
          {"efficiency_score", K::Float, "Resource efficiency score (0-100)", false, false},
          {"action", K::String, "Recommended action"},
          {"target_instances", K::Integer, "Recommended instance count", false, false},
          {"estimated_savings", K::Float, "Estimated cost savings percentage", false, false},
      }};
  return s;
}

// Comparisons with these are strict, so under the defaults a CPU of exactly 80 is not high.
struct Thresholds {
  double high_cpu = 80.0;
  double low_cpu = 20.0;
  double high_memory = 85.0;
  double low_memory = 15.0;
};

struct Load {
  double cpu;
  double memory;
  std::int64_t current;
};

// A count that is missing or not an Integer becomes 1. The fallback of 50 lies between the default
// thresholds, so absent readings lead optimize to no change.
Load read_load(const ValueMap& in) {
  const Value* v = in.get("current_instances");
  const std::int64_t* i = v != nullptr ? v->as_integer() : nullptr;
  return {float_or(in, "cpu_percent", 50.0), float_or(in, "memory_percent", 50.0), i != nullptr ? *i : 1};
}

std::string utilisation(const Load& l) {
  return "(CPU: " + fixed_text(l.cpu, 1) + "%, Memory: " + fixed_text(l.memory, 1) + "%)";
}

Result<ValueMap, NodeError> optimize(const ValueMap& in, const Thresholds& t) {
  const Load l = read_load(in);
  const std::int64_t current = l.current;
  const double cur = static_cast<double>(current);
  std::vector<std::string> lines;
  std::int64_t target = current;
  std::string_view action = "none";
  // One high reading is enough here, while scaling in needs both to be low. A NaN fails every
  // comparison, so it cannot trigger scaling out and it blocks scaling in.
  if (l.cpu > t.high_cpu || l.memory > t.high_memory) {
    // The added 1 matters where half again adds nothing: 0 gives max(0, 1) = 1, while 3 gives
    // max(5, 4) = 5.
    target = std::max(ceil_to_count(cur * 1.5), saturating_add(current, 1));
    action = "scale_out";
    lines.push_back("Scale out from " + std::to_string(current) + " to " + std::to_string(target) +
                    " instances due to high utilization " + utilisation(l));
  } else if (l.cpu < t.low_cpu && l.memory < t.low_memory) {
    // Halving rounds up and stops at 1: 5 gives ceil(2.5) = 3, and 1 stays 1, in which case no
    // line is added below.
    target = std::max<std::int64_t>(ceil_to_count(cur * 0.5), 1);
    action = "scale_in";
    if (target < current) {
      lines.push_back("Scale in from " + std::to_string(current) + " to " + std::to_string(target) +
                      " instances due to low utilization " + utilisation(l));
    }
  } else {
    lines.emplace_back("Current resource allocation is within acceptable thresholds");
  }
  // Computed in floating point: with target below current both are on the
  // same side of zero or target is 1, and the float difference never wraps.
  const double savings = target < current ? (cur - static_cast<double>(target)) / cur * 100.0 : 0.0;
  // Only the scale-in branch can put target below current, and its target is at least 1, so the
  // savings division never meets zero. Going from 5 to 3 gives 2 / 5 * 100 = 40.
  return outputs({{"recommendations", string_array(lines)},
                  {"action", Value(action)},
                  {"target_instances", Value(target)},
                  {"estimated_savings", Value(savings)}});
}

// 100 inside the comfortable band, falling by 2 a point above it and rising
// linearly to it below (NaN takes the lower branch).
double utilisation_score(double u) {
  // The pieces meet at 30 and 70. A reading of 85 scores 70 and one of 15 scores 50; above 120 the
  // score turns negative, and evaluate does the bounding.
  if (u >= 30.0 && u <= 70.0) return 100.0;
  if (u > 70.0) return 100.0 - 2.0 * (u - 70.0);
  return u * 3.3333333333333335;
}

// Averages the two scores, so a good reading can offset a bad one: CPU 15 and memory 50 give (50 +
// 100) / 2 = 75, the middle line with action none.
Result<ValueMap, NodeError> evaluate(const ValueMap& in) {
  const Load l = read_load(in);
  const double raw = (utilisation_score(l.cpu) + utilisation_score(l.memory)) * 0.5;
  // std::clamp would keep a NaN; a NaN score counts as the lowest.
  const double efficiency = raw >= 100.0 ? 100.0 : (raw > 0.0 ? raw : 0.0);
  std::string line;
  if (efficiency < 50.0) {
    line = "Resource allocation is inefficient. Consider right-sizing.";
  } else if (efficiency < 80.0) {
    line = "Resource allocation is acceptable but could be improved.";
  } else {
    line = "Resource allocation is efficient.";
  }
  return outputs({{"efficiency_score", Value(efficiency)},
                  {"recommendations", string_array({line})},
                  {"action", Value(efficiency < 50.0 ? "right_size" : "none")}});
}

// The busier resource sets the ratio: 4 instances at CPU 90 and memory 30 give 4 * 1.5 = 6.
// Rounding up can cancel a decrease: 3 instances at CPU 45 give 2.25, which becomes 3 again.
Result<ValueMap, NodeError> right_size(const ValueMap& in) {
  const Load l = read_load(in);
  // fmax ignores a NaN side, as the ratio rule asks.
  const double ratio = std::fmax(l.cpu / 60.0, l.memory / 60.0);
  const std::int64_t current = l.current;
  // Two NaN readings leave a NaN ratio, which ceil_to_count turns into 0; the lower bound lifts
  // that to 1, as it does a negative product.
  const std::int64_t target = std::max<std::int64_t>(ceil_to_count(static_cast<double>(current) * ratio), 1);
  std::string line;
  if (target > current) {
    line = "Increase instances from " + std::to_string(current) + " to " + std::to_string(target) +
           " to achieve ~60% utilization";
  } else if (target < current) {
    line = "Decrease instances from " + std::to_string(current) + " to " + std::to_string(target) +
           " to achieve ~60% utilization";
  } else {
    line = "Current instance count is already right-sized";
  }
  return outputs({{"recommendations", string_array({line})},
                  {"target_instances", Value(target)},
                  {"action", Value(target == current ? "none" : "resize")}});
}

class ResourceOptimizerNode final : public EdgeNode {
 public:
  explicit ResourceOptimizerNode(Thresholds t) : EdgeNode(type_spec()), thresholds_(t) {}

  Result<ValueMap, NodeError> execute_now(ValueMap in, const core::ExecutionContext&) const override {
    // The cases below are positions in this list, so names and cases must be reordered together;
    // default stands for the last name.
    auto op = choose_operation(in, {"optimize", "evaluate", "right_size"});
    if (!op.ok()) return Err(std::move(op).error());
    switch (*op) {
      case 0: return optimize(in, thresholds_);
      case 1: return evaluate(in);
      default: return right_size(in);
    }
  }

 private:
  Thresholds thresholds_;
};

}  // namespace

std::unique_ptr<core::NodeFactory> make_resource_optimizer_factory() {
  return make_library_factory(edge_metadata(type_spec()), [](ValueMap config) -> core::NodeResult {
    // Each field serves as its own fallback, which leaves the struct's initialisers as the one
    // place for the defaults.
    Thresholds t;
    t.high_cpu = float_or(config, "high_cpu_threshold", t.high_cpu);
    t.low_cpu = float_or(config, "low_cpu_threshold", t.low_cpu);
    t.high_memory = float_or(config, "high_memory_threshold", t.high_memory);
    t.low_memory = float_or(config, "low_memory_threshold", t.low_memory);
    return std::shared_ptr<const core::Node>(std::make_shared<ResourceOptimizerNode>(t));
  });
}

}  // namespace quorvel::nodes::edge
