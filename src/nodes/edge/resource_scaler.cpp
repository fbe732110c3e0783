/*
 * Computes instance counts, or reports requested machine sizes, and returns them with a message;
 * it carries out no scaling itself. The factory reads the bounds, the CPU target and the cooldown
 * into a ScalerConfig held by the node, and each execution picks one of four operations by name.
 * The three operations that yield an instance count pass it through ScalerConfig::clamp last, so
 * the reported target respects the configured bounds. The float results go through ceil_to_count
 * before that clamp.
 */
#include "nodes/support/param_table.hpp"
#include "nodes/edge/resource_scaler.hpp"

#include <algorithm>
#include <string>

#include "nodes/edge/edge_frame.hpp"
#include "nodes/edge/resource_numbers.hpp"
#include "nodes/support/library_factory.hpp"

namespace quorvel::nodes::edge {

namespace {

using core::NodeError;
using core::ParamType;
using core::Value;
using core::ValueMap;
using K = ParamType::Kind;

// The memory utilisation a plan aims at; only the CPU target is configurable.
constexpr double kPlanMemoryTarget = 70.0;

const EdgeTypeSpec& type_spec() {
  static const EdgeTypeSpec s{
      "ResourceScalerNode",
      "Horizontal and vertical scaling operations",
      {"scaler", "autoscale", "edge"},
      {
          {"operation", K::String, "Operation: scale_horizontal, scale_vertical, auto_scale, plan", true},
          {"current_instances", K::Integer, "Current instance count"},
          {"target_instances", K::Integer, "Target instance count for horizontal scaling"},
          {"cpu_percent", K::Float, "Current CPU utilization", false, false},
          {"memory_percent", K::Float, "Current memory utilization", false, false},
          {"cpu_cores", K::Integer, "Target CPU cores for vertical scaling", false, false},
          {"memory_gb", K::Integer, "Target memory GB for vertical scaling", false, false},
      },
      {
          {"action", K::String, "Scaling action taken"},
          {"current_instances", K::Integer, "Current instance count", false, false},
          {"target_instances", K::Integer, "Target instance count"},
          {"scale_direction", K::String, "up, down, or none", false, false},
          {"message", K::String, "Human-readable scaling message"},
          {"plan", K::Object, "Scaling plan details", false, false},
      }};
  return s;
}

// Callers pass the target after clamping, so the direction tells what the bounds allow, not what
// was asked for.
std::string_view direction(std::int64_t current, std::int64_t target) {
  if (target > current) return "up";
  if (target < current) return "down";
  return "none";
}

// The factory does not check min_instances against max_instances. std::clamp would not do for the
// method below, since its behaviour is undefined when the bounds are reversed. The cooldown is
// only reported by plan; nothing here waits for it.
struct ScalerConfig {
  std::int64_t min_instances = 1;
  std::int64_t max_instances = 100;
  double target_cpu_percent = 60.0;
  std::int64_t cooldown_seconds = 300;

  // The lower bound first: with min above max every target becomes max.
  std::int64_t clamp(std::int64_t t) const { return std::min(max_instances, std::max(min_instances, t)); }
};

Result<ValueMap, NodeError> scale_horizontal(const ValueMap& in, const ScalerConfig& c) {
  const std::int64_t current = integer_or(in, "current_instances", 1);
  // Without a target the current count stands in, yet it is still clamped: 150 under the default
  // bounds becomes 100, with direction down.
  const std::int64_t target = c.clamp(integer_or(in, "target_instances", current));
  const std::string_view dir = direction(current, target);
  return outputs({{"action", Value("scale_horizontal")},
                  {"current_instances", Value(current)},
                  {"target_instances", Value(target)},
                  {"scale_direction", Value(dir)},
                  {"message", Value("Horizontal scaling from " + std::to_string(current) + " to " +
                                    std::to_string(target) + " instances (direction: " + std::string(dir) + ")")}});
}

// Takes no configuration, so the instance bounds do not apply and the sizes are reported as read.
// The inputs hold no present size to compare with, so the direction is a constant.
Result<ValueMap, NodeError> scale_vertical(const ValueMap& in) {
  const std::int64_t cores = integer_or(in, "cpu_cores", 2);
  const std::int64_t memory = integer_or(in, "memory_gb", 4);
  return outputs({{"action", Value("scale_vertical")},
                  {"cpu_cores", Value(cores)},
                  {"memory_gb", Value(memory)},
                  {"scale_direction", Value("up")},
                  {"message", Value("Vertical scaling to " + std::to_string(cores) + " CPU cores and " +
                                    std::to_string(memory) + " GB memory")}});
}

// Scales the count by the ratio of measured to target CPU and does not read memory. With a target
// of 60, 4 instances at 90 give 4 * 1.5 = 6, and 5 at 30 give 2.5, rounded up to 3.
Result<ValueMap, NodeError> auto_scale(const ValueMap& in, const ScalerConfig& c) {
  const std::int64_t current = integer_or(in, "current_instances", 1);
  const double cpu = float_or(in, "cpu_percent", 50.0);
  // Converting before clamping keeps extreme floats in range. A CPU target of 0 with positive load
  // and count gives infinity, then the largest integer, then max_instances; a NaN gives 0, which
  // the default bounds raise to 1.
  const std::int64_t target =
      c.clamp(ceil_to_count(static_cast<double>(current) * (cpu / c.target_cpu_percent)));
  return outputs({{"action", Value("auto_scale")},
                  {"current_instances", Value(current)},
                  {"target_instances", Value(target)},
                  {"scale_direction", Value(direction(current, target))},
                  {"message", Value("Auto-scale: CPU at " + fixed_text(cpu, 1) + "% (target: " +
                                    fixed_text(c.target_cpu_percent, 1) + "%), scaling from " +
                                    std::to_string(current) + " to " + std::to_string(target) + " instances")}});
}

// Works out a count for each resource and takes the larger. With the default CPU target, 4
// instances at CPU 90 and memory 84 give 6 and ceil(4.8) = 5, hence 6. The CPU figure before
// clamping is the one auto_scale reaches.
Result<ValueMap, NodeError> plan(const ValueMap& in, const ScalerConfig& c) {
  const std::int64_t current = integer_or(in, "current_instances", 1);
  const double cpu = float_or(in, "cpu_percent", 50.0);
  const double memory = float_or(in, "memory_percent", 50.0);
  const double cur = static_cast<double>(current);
  const std::int64_t cpu_based = ceil_to_count(cpu / c.target_cpu_percent * cur);
  const std::int64_t memory_based = ceil_to_count(memory / kPlanMemoryTarget * cur);
  const std::int64_t target = c.clamp(std::max(cpu_based, memory_based));
  // The two per-resource targets go in unclamped, which shows the resource that decided and
  // whether the bounds changed the result. The percentages pass through finite_or_null, so a NaN
  // or infinity from the inputs or configuration appears as null.
  ValueMap details{{"current_instances", Value(current)},
                   {"target_instances", Value(target)},
                   {"min_instances", Value(c.min_instances)},
                   {"max_instances", Value(c.max_instances)},
                   {"target_cpu_percent", finite_or_null(c.target_cpu_percent)},
                   {"cooldown_seconds", Value(c.cooldown_seconds)},
                   {"metrics", Value(ValueMap{{"cpu_percent", finite_or_null(cpu)},
                                              {"memory_percent", finite_or_null(memory)}})},
                   {"cpu_based_target", Value(cpu_based)},
                   {"memory_based_target", Value(memory_based)}};
  return outputs({{"action", Value("plan")},
                  {"plan", Value(std::move(details))},
                  {"target_instances", Value(target)},
                  {"message", Value("Scaling plan generated: " + std::to_string(current) + " -> " +
                                    std::to_string(target) + " instances")}});
}

class ResourceScalerNode final : public EdgeNode {
 public:
  explicit ResourceScalerNode(ScalerConfig config) : EdgeNode(type_spec()), config_(config) {}

  Result<ValueMap, NodeError> execute_now(ValueMap in, const core::ExecutionContext&) const override {
    // The switch relies on the positions in this list, so a new operation needs its name and its
    // case at the same index; default takes the last name.
    auto op = choose_operation(in, {"scale_horizontal", "scale_vertical", "auto_scale", "plan"});
    if (!op.ok()) return Err(std::move(op).error());
    switch (*op) {
      case 0: return scale_horizontal(in, config_);
      case 1: return scale_vertical(in);
      case 2: return auto_scale(in, config_);
      default: return plan(in, config_);
    }
  }

 private:
  ScalerConfig config_;
};

}  // namespace

std::unique_ptr<core::NodeFactory> make_resource_scaler_factory() {
  return make_library_factory(edge_metadata(type_spec()), [](ValueMap config) -> core::NodeResult {
    // Starts from the struct's defaults, each handed back as the fallback for its key. The node
    // keeps its own copy and does not change it between executions.
    ScalerConfig c;
    c.min_instances = integer_or(config, "min_instances", c.min_instances);
    c.max_instances = integer_or(config, "max_instances", c.max_instances);
    c.target_cpu_percent = float_or(config, "target_cpu_percent", c.target_cpu_percent);
    c.cooldown_seconds = integer_or(config, "cooldown_seconds", c.cooldown_seconds);
    return std::shared_ptr<const core::Node>(std::make_shared<ResourceScalerNode>(c));
  });
}

}  // namespace quorvel::nodes::edge
