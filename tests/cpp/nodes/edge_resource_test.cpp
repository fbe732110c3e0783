// The resource and platform nodes of the edge family: the shared number
// texts and saturating conversions, the arithmetic of each operation, and a
// table of extreme inputs (NaN, infinities, the integer limits, empty and
// one-element series, zero and negative targets) driven through every
// operation; run under -fsanitize=undefined it also proves that none of
// them reaches undefined behaviour.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "common/async/cancellation_token.hpp"
#include "common/async/clock.hpp"
#include "common/async/watch.hpp"
#include "core/runtime/execution_context.hpp"
#include "nodes/edge/edge_monitoring.hpp"
#include "nodes/edge/platform.hpp"
#include "nodes/edge/resource_analyzer.hpp"
#include "nodes/edge/resource_numbers.hpp"
#include "nodes/edge/resource_optimizer.hpp"
#include "nodes/edge/resource_scaler.hpp"
#include "edge_test_util.hpp"

namespace {

using quorvel::nodes::testing::joined_tags;
using quorvel::nodes::testing::port_names;

using quorvel::core::Value;
using quorvel::core::ValueMap;
namespace core = quorvel::core;
namespace common = quorvel::common;
namespace edge = quorvel::nodes::edge;

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Converted to double, this rounds up to 2^63, one more than itself, while kMin below converts
// exactly; the tables that mix counts with floating-point factors rest on that.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// The execution context for one node call. Members are initialised in declaration order and ctx is
// built from token, rx and clock, so ctx has to stay last. The manual clock is set to a fixed
// instant, so no result here depends on the time of the run.
struct Runner {
  common::async::ManualClock clock{std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000))};
  common::async::CancellationToken token;
  // Only the receiving half of the pair is kept; the other half goes with the temporary, so
  // nothing in the test can move the state away from Running.
  common::async::WatchReceiver<core::RunState> rx = common::async::make_watch(core::RunState::Running).second;
  core::ExecutionContext ctx{"run", "n", token, nullptr, nullptr, std::nullopt, nullptr, rx, false, clock};
};

// Takes the factory by value, so the factory is gone once the call is over while the node lives on
// in the shared pointer; a node must therefore not lean on the factory that made it.
std::shared_ptr<const core::SyncNode> make(std::unique_ptr<core::NodeFactory> f, ValueMap config = {}) {
  auto node = f->create(std::move(config));
  EXPECT_TRUE(node.ok());
  // The tests call execute_now through SyncNode, and the cast gives a null pointer for a node that
  // is not one.
  return std::dynamic_pointer_cast<const core::SyncNode>(*node);
}

// Each call gets a new Runner, so no context state carries over from one table row to the next. A
// failed execution is recorded with its error text and gives an empty map, which the readers below
// turn into their own fallback values instead of stopping the loop over the rows.
ValueMap ok(const core::SyncNode& node, ValueMap in) {
  Runner r;
  auto out = node.execute_now(std::move(in), r.ctx);
  EXPECT_TRUE(out.ok()) << (out.ok() ? "" : out.error().to_string());
  return out.ok() ? *out : ValueMap{};
}

// A missing key and a value of another type both record a failure and give -12345. No expectation
// in this suite uses that number, so the caller's comparison fails as well, and no null pointer is
// dereferenced on the way.
std::int64_t integer(const ValueMap& m, std::string_view key) {
  const Value* v = m.get(key);
  EXPECT_TRUE(v != nullptr && v->as_integer() != nullptr) << key;
  return v != nullptr && v->as_integer() != nullptr ? *v->as_integer() : -12345;
}

// The same contract for floats. The result may itself be NaN, which is unequal to everything
// including itself, so callers expecting NaN test with std::isnan and not EXPECT_EQ.
double real(const ValueMap& m, std::string_view key) {
  const Value* v = m.get(key);
  EXPECT_TRUE(v != nullptr && v->as_float() != nullptr) << key;
  return v != nullptr && v->as_float() != nullptr ? *v->as_float() : -12345.0;
}

std::string text(const ValueMap& m, std::string_view key) {
  const Value* v = m.get(key);
  return v != nullptr && v->as_string() != nullptr ? v->as_string()->str() : "<none>";
}

std::vector<std::string> strings(const ValueMap& m, std::string_view key) {
  std::vector<std::string> out;
  const Value* v = m.get(key);
  if (v == nullptr || v->as_array() == nullptr) return {"<none>"};
  for (const Value& e : *v->as_array()) out.push_back(e.as_string()->str());
  return out;
}

// The registration record lists fewer ports than a node instance, and
// neither carries a default; only the instance's rows are described.
TEST(ResourceRecords, RecordsAndInstancesDeclareTheirOwnPorts) {
  using Factory = std::unique_ptr<core::NodeFactory> (*)();
  // Each port and tag column is a list of names joined by single spaces in declaration order, so
  // the comparison pins the order and the absence of extra names as well as the names themselves.
  const struct {
    Factory make;
    const char* type;
    const char* tags;
    const char* record_inputs;
    const char* record_outputs;
    const char* instance_inputs;
    const char* instance_outputs;
  } cases[] = {
      {edge::make_platform_factory, "PlatformNode", "platform system edge", "operation env_var", "os arch cpus",
       "operation env_var", "os arch family cpus exe_suffix dll_suffix value"},
      {edge::make_resource_analyzer_factory, "ResourceAnalyzerNode", "resource analysis edge", "operation samples",
       "trend average", "operation samples resource_name nodes_data analysis",
       "trend average min max sample_count recommendations summary"},
      {edge::make_resource_optimizer_factory, "ResourceOptimizerNode", "resource optimizer edge",
       "operation cpu_percent memory_percent", "recommendations action",
       "operation cpu_percent memory_percent current_instances cost_per_instance constraints",
       "recommendations efficiency_score action target_instances estimated_savings"},
      {edge::make_resource_scaler_factory, "ResourceScalerNode", "scaler autoscale edge",
       "operation current_instances target_instances", "action target_instances message",
       "operation current_instances target_instances cpu_percent memory_percent cpu_cores memory_gb",
       "action current_instances target_instances scale_direction message plan"},
      {edge::make_edge_monitoring_factory, "EdgeMonitoringNode", "monitoring health edge", "operation nodes_metrics",
       "overall_status alerts", "operation nodes_metrics thresholds",
       "overall_status avg_cpu avg_memory node_count healthy_count degraded_count unhealthy_count alerts message"},
  };
  for (const auto& c : cases) {
    auto factory = c.make();
    // This reference points into the factory, so the factory has to outlive the checks on it. That
    // is why the instance further down comes from a second call of c.make(): the helper consumes
    // the factory it is given.
    const core::NodeMetadata& m = factory->metadata();
    EXPECT_EQ(m.type_name, c.type);
    EXPECT_EQ(m.category, "edge");
    EXPECT_EQ(joined_tags(m.tags), c.tags);
    // The flag tells port_names whether every row must carry a description: false for the
    // registration record here, true for the instance below.
    EXPECT_EQ(port_names(m.inputs, false), c.record_inputs) << c.type;
    EXPECT_EQ(port_names(m.outputs, false), c.record_outputs) << c.type;
    auto node = make(c.make());
    EXPECT_EQ(node->type_name(), c.type);
    EXPECT_EQ(port_names(node->input_params(), true), c.instance_inputs) << c.type;
    EXPECT_EQ(port_names(node->output_params(), true), c.instance_outputs) << c.type;
  }
}

// ------------------------------------------------------------ arithmetic

TEST(ResourceNumbers, FixedTextRoundsTheExactValueTiesToEven) {
  // The decimal text is judged by the exact binary value. 0.25 is exact, so it is a real tie and
  // goes to the even digit, "0.2"; the double nearest 0.05 lies slightly above it and gives "0.1";
  // 99.95 also lies slightly above and carries into a new digit, "100.0". A negative value that
  // rounds to zero keeps its sign. A null want marks the one value whose text is too long to spell
  // out.
  const struct {
    double v;
    int decimals;
    const char* want;
  } cases[] = {
      {90.0, 1, "90.0"},   {0.0, 1, "0.0"},       {95.0, 0, "95"},      {90.5, 0, "90"},  // tie: even
      {91.5, 0, "92"},     {2.5, 0, "2"},         {0.25, 1, "0.2"},     {0.35, 1, "0.3"},  // 0.35 is below .35
      {0.05, 1, "0.1"},    {-0.04, 1, "-0.0"},    {-0.0, 0, "-0"},      {99.95, 1, "100.0"},
      {-1.7976931348623157e308, 0, nullptr},
      {kNan, 1, "NaN"},    {kInf, 1, "inf"},      {-kInf, 0, "-inf"},   {66.66666, 1, "66.7"},
  };
  for (const auto& c : cases) {
    const std::string got = edge::fixed_text(c.v, c.decimals);
    if (c.want != nullptr) {
      EXPECT_EQ(got, c.want) << c.v;
    } else {
      EXPECT_EQ(got.size(), 310u) << got;  // sign and 309 digits
      // The value is about -1.797e308, so with no exponent form the text has to begin with the
      // sign and these four digits.
      EXPECT_EQ(got.substr(0, 5), "-1797");
    }
  }
}

// The conversion rounds towards positive infinity, so -1.5 gives -1 and 2.2857 gives 3. The last
// row of values sits at the edge of the range: 2^63 is the first double above kMax and must
// saturate, since casting it to a 64-bit integer is undefined; -2^63 is kMin exactly;
// 9223372036854774784 is 2^63 - 1024, the largest double below 2^63, and must come through
// unchanged.
TEST(ResourceNumbers, CeilingConversionSaturatesAndSendsNanToZero) {
  const struct {
    double v;
    std::int64_t want;
  } cases[] = {
      {6.0, 6},       {0.6667, 1},     {2.2857, 3},  {-0.5, 0},         {-1.5, -1},
      {kNan, 0},      {kInf, kMax},    {-kInf, kMin}, {9.3e18, kMax},   {-9.3e18, kMin},
      {9223372036854775808.0, kMax},   {-9223372036854775808.0, kMin},  {9223372036854774784.0, 9223372036854774784},
  };
  for (const auto& c : cases) EXPECT_EQ(edge::ceil_to_count(c.v), c.want) << c.v;
}

// Signed overflow is undefined in C++, so the sum has to be held at the limit rather than wrapped.
// The last check shows that a sum next to a limit which still fits stays exact.
TEST(ResourceNumbers, SaturatingAddStopsAtTheLimits) {
  EXPECT_EQ(edge::saturating_add(4, 1), 5);
  EXPECT_EQ(edge::saturating_add(kMax, 1), kMax);
  EXPECT_EQ(edge::saturating_add(kMin, -1), kMin);
  EXPECT_EQ(edge::saturating_add(kMin, 1), kMin + 1);
}

// ------------------------------------------------------------ the operations

TEST(ResourceAnalyzer, TrendAndStatistics) {
  auto node = make(edge::make_resource_analyzer_factory());
  // Wraps plain doubles as the array value that the node's samples input takes.
  auto samples = [](std::vector<double> ys) {
    core::Array a;
    for (double y : ys) a.push_back(Value(y));
    return Value(std::move(a));
  };
  // The trend rests on the slope relative to the mean. For 10, 20, 30 the slope is 10 and the mean
  // 20, giving 0.5, well above 0.05. For -10, -20, -30 it is -10 / -20, again 0.5, hence
  // "increasing" for falling numbers. A single sample, an all-zero series and series holding NaN
  // or infinity are all expected to be "stable".
  const struct {
    std::vector<double> ys;
    const char* trend;
  } cases[] = {
      {{10, 20, 30}, "increasing"},  {{0, 0, 0}, "stable"},     {{30, 20, 10}, "decreasing"},
      {{5}, "stable"},               {{100, 105}, "stable"},    // relative slope 5 / 102.5, below 0.05
      {{-10, -20, -30}, "increasing"},                           // the signed mean flips the slope
      {{1, kNan, 3}, "stable"},      {{kInf, 1}, "stable"},
  };
  for (const auto& c : cases) {
    ValueMap out = ok(*node, {{"operation", Value("analyze")}, {"samples", samples(c.ys)}});
    // The failure label names the row by its length and first sample, so every row needs at least
    // one sample.
    EXPECT_EQ(text(out, "trend"), c.trend) << c.ys.size() << " " << c.ys[0];
  }
  // NaN samples are passed over by min and max but still count: the average becomes NaN and
  // sample_count is 4, not 2.
  ValueMap out = ok(*node, {{"operation", Value("analyze")}, {"samples", samples({kNan, 4, kNan, -2})}});
  EXPECT_EQ(real(out, "min"), -2.0);
  EXPECT_EQ(real(out, "max"), 4.0);
  EXPECT_TRUE(std::isnan(real(out, "average")));
  EXPECT_EQ(integer(out, "sample_count"), 4);
  // With nothing but NaN there is no sample to compare, and min and max are then +inf and -inf, so
  // min is greater than max. A caller that treats the two as a range has to expect that.
  out = ok(*node, {{"operation", Value("analyze")}, {"samples", samples({kNan})}});
  EXPECT_EQ(real(out, "min"), kInf);
  EXPECT_EQ(real(out, "max"), -kInf);
}

// One ordinary case for each operation, with the extremes left to the later tests. For optimize,
// low use of both resources halves 10 instances to 5, and the saving is the share removed: (10 -
// 5) / 10, or 50 percent.
TEST(ResourceOptimizer, OptimizeEvaluateAndRightSize) {
  auto node = make(edge::make_resource_optimizer_factory());
  ValueMap out = ok(*node, {{"operation", Value("optimize")},
                            {"cpu_percent", Value(10.0)},
                            {"memory_percent", Value(10.0)},
                            {"current_instances", Value(10)}});
  EXPECT_EQ(text(out, "action"), "scale_in");
  EXPECT_EQ(integer(out, "target_instances"), 5);
  EXPECT_EQ(real(out, "estimated_savings"), 50.0);
  EXPECT_EQ(strings(out, "recommendations"),
            std::vector<std::string>{
                "Scale in from 10 to 5 instances due to low utilization (CPU: 10.0%, Memory: 10.0%)"});
  out = ok(*node, {{"operation", Value("evaluate")}, {"cpu_percent", Value(100.0)}, {"memory_percent", Value(10.0)}});
  // The tolerance is half a unit in the second decimal, so the score has to round to 36.67. A
  // score under 50 goes with the action "right_size".
  EXPECT_NEAR(real(out, "efficiency_score"), 36.67, 0.005);
  EXPECT_EQ(text(out, "action"), "right_size");
  out = ok(*node, {{"operation", Value("right_size")},
                   {"cpu_percent", Value(90.0)},
                   {"memory_percent", Value(30.0)},
                   {"current_instances", Value(4)}});
  // The busier resource decides, measured against 60 percent: 4 x 90 / 60 is 6 by CPU, while
  // memory alone would need only 4 x 30 / 60, or 2.
  EXPECT_EQ(integer(out, "target_instances"), 6);
  EXPECT_EQ(strings(out, "recommendations"),
            std::vector<std::string>{"Increase instances from 4 to 6 to achieve ~60% utilization"});
}

// ------------------------------------------------------------ extreme inputs

struct Extreme {
  const char* what;
  ValueMap in;
  // Checks on the outputs the fallbacks give; empty when only the absence
  // of a crash and of undefined behaviour is the point.
  void (*check)(const ValueMap&);
};

// Three nodes separate the causes: one with the default target of 60 percent and limits of 1 to
// 100, one whose zero target makes the division give infinity or NaN, and one with a negative
// target and limits as wide as the integer range.
TEST(ResourceExtremes, ScalerSaturatesAndClamps) {
  auto node = make(edge::make_resource_scaler_factory());
  auto zero_target = make(edge::make_resource_scaler_factory(), {{"target_cpu_percent", Value(0.0)}});
  // The limits cover the whole integer range so that clamping cannot hide the saturated result.
  // With 60 / -60 the factor is -1: kMax instances become -2^63, which is kMin, and kMin instances
  // become 2^63, which saturates to kMax.
  auto negative = make(edge::make_resource_scaler_factory(),
                       {{"target_cpu_percent", Value(-60.0)}, {"min_instances", Value(kMin)},
                        {"max_instances", Value(kMax)}});
  // The target is converted with saturation and then held within the limits. A CPU of NaN converts
  // to 0 and is raised to 1; infinity converts to kMax and is cut to 100; 50 / 0 is infinity and 0
  // / 0 is NaN, so they end at the same two places. The direction compares the final target with
  // the current count, which is 1 when not given, so a result of 1 then means "none".
  const struct {
    // Plain pointers are enough here, because the three shared pointers above live until the end
    // of the test.
    const core::SyncNode* node;
    ValueMap in;
    std::int64_t target;
    const char* direction;  // nullptr: plan, which has none
  } cases[] = {
      {node.get(), {{"operation", Value("scale_horizontal")}, {"current_instances", Value(kMax)}}, 100, "down"},
      {node.get(), {{"operation", Value("scale_horizontal")}, {"current_instances", Value(kMin)}}, 1, "up"},
      {node.get(), {{"operation", Value("scale_horizontal")}, {"target_instances", Value(kMin)}}, 1, "none"},
      {node.get(), {{"operation", Value("auto_scale")}, {"current_instances", Value(kMax)}, {"cpu_percent", Value(90.0)}}, 100, "down"},
      {node.get(), {{"operation", Value("auto_scale")}, {"current_instances", Value(kMin)}, {"cpu_percent", Value(90.0)}}, 1, "up"},
      {node.get(), {{"operation", Value("auto_scale")}, {"cpu_percent", Value(kNan)}}, 1, "none"},
      {node.get(), {{"operation", Value("auto_scale")}, {"cpu_percent", Value(kInf)}}, 100, "up"},
      {node.get(), {{"operation", Value("auto_scale")}, {"cpu_percent", Value(-kInf)}}, 1, "none"},
      {zero_target.get(), {{"operation", Value("auto_scale")}, {"cpu_percent", Value(50.0)}}, 100, "up"},
      {zero_target.get(), {{"operation", Value("auto_scale")}, {"cpu_percent", Value(0.0)}}, 1, "none"},
      {negative.get(), {{"operation", Value("auto_scale")}, {"cpu_percent", Value(60.0)}, {"current_instances", Value(kMax)}}, kMin, "down"},
      {negative.get(), {{"operation", Value("auto_scale")}, {"cpu_percent", Value(60.0)}, {"current_instances", Value(kMin)}}, kMax, "up"},
      {node.get(), {{"operation", Value("plan")}, {"current_instances", Value(kMax)}, {"cpu_percent", Value(kInf)}}, 100, nullptr},
      {node.get(), {{"operation", Value("plan")}, {"current_instances", Value(kMin)}, {"memory_percent", Value(kNan)}}, 1, nullptr},
      {zero_target.get(), {{"operation", Value("plan")}, {"cpu_percent", Value(0.0)}, {"memory_percent", Value(0.0)}}, 1, nullptr},
  };
  for (const auto& c : cases) {
    ValueMap out = ok(*c.node, c.in);
    // Runs for every row, plan included; the label reads the operation back from the input because
    // the row has no name of its own.
    EXPECT_EQ(integer(out, "target_instances"), c.target) << text(c.in, "operation") << " " << out.size();
    if (c.direction != nullptr) {
      EXPECT_EQ(text(out, "scale_direction"), c.direction);
    }
  }
  // Non-finite floats of a plan are written as null, the rest stays.
  ValueMap out = ok(*zero_target, {{"operation", Value("plan")},
                                   {"cpu_percent", Value(kInf)},
                                   {"memory_percent", Value(kNan)},
                                   {"current_instances", Value(kMax)}});
  // This refers into out, as do the checks that follow, so out must not be assigned again before
  // they are done.
  const ValueMap& plan = *out.get("plan")->as_object();
  // A zero target is finite, so it stays a float, unlike the two metrics below.
  EXPECT_EQ(real(plan, "target_cpu_percent"), 0.0);
  EXPECT_TRUE(plan.get("metrics")->as_object()->get("cpu_percent")->is_null());
  EXPECT_TRUE(plan.get("metrics")->as_object()->get("memory_percent")->is_null());
  // The two per-resource targets are reported before the limits apply. Infinity saturates to kMax
  // although the node allows at most 100, and in the next check NaN gives 0 although it allows no
  // fewer than 1.
  EXPECT_EQ(integer(plan, "cpu_based_target"), kMax);
  EXPECT_EQ(integer(plan, "memory_based_target"), 0);
  // The text shows the reading as it came in, NaN, while the counts are the ones after the
  // fallback: the default single instance stays at 1.
  EXPECT_EQ(text(ok(*node, {{"operation", Value("auto_scale")}, {"cpu_percent", Value(kNan)}}), "message"),
            "Auto-scale: CPU at NaN% (target: 60.0%), scaling from 1 to 1 instances");
}

// When scaling out, the target is the larger of current + 1 and the current count x 1.5 rounded
// up, each saturating. For -4 these are -3 and -6, so -3 wins; for 2 both are 3. When scaling in,
// the count is halved but never falls below 1: kMax gives 2^62, as the half is rounded up, and
// kMin gives 1.
TEST(ResourceExtremes, OptimizerNeverOverflowsTheInstanceCount) {
  auto node = make(edge::make_resource_optimizer_factory());
  // The right_size rows use current x busiest / 60, with 1 as the lowest result. For 6 instances
  // with CPU NaN and memory 30 that is 6 x 30 / 60, or 3. When the result equals the current
  // count, as with kMax saturating to kMax, the action is "none" and not "resize".
  const struct {
    const char* op;
    double cpu, memory;
    std::int64_t current;
    std::int64_t target;
    const char* action;
  } cases[] = {
      {"optimize", 90.0, 10.0, kMax, kMax, "scale_out"},      // current + 1 and current x 1.5 both saturate
      {"optimize", 90.0, 10.0, kMax - 1, kMax, "scale_out"},
      {"optimize", 90.0, 10.0, kMin, kMin + 1, "scale_out"},  // ceil(kMin x 1.5) saturates low; current + 1 wins
      {"optimize", 90.0, 10.0, -4, -3, "scale_out"},
      {"optimize", 10.0, 10.0, kMax, 4611686018427387904, "scale_in"},
      {"optimize", 10.0, 10.0, kMin, 1, "scale_in"},
      {"optimize", kInf, 10.0, 2, 3, "scale_out"},
      {"optimize", kNan, 10.0, 7, 7, "none"},                 // NaN is neither high nor low
      {"right_size", 90.0, 10.0, kMax, kMax, "none"},
      {"right_size", kInf, 10.0, 3, kMax, "resize"},
      {"right_size", kNan, 30.0, 6, 3, "resize"},             // the NaN side is ignored
      {"right_size", kNan, kNan, 6, 1, "resize"},
      {"right_size", -kInf, 10.0, kMin, 1, "resize"},
      {"right_size", 90.0, 10.0, kMin, 1, "resize"},
  };
  for (const auto& c : cases) {
    ValueMap out = ok(*node, {{"operation", Value(c.op)},
                              {"cpu_percent", Value(c.cpu)},
                              {"memory_percent", Value(c.memory)},
                              {"current_instances", Value(c.current)}});
    EXPECT_EQ(integer(out, "target_instances"), c.target) << c.op << " " << c.cpu << " " << c.current;
    EXPECT_EQ(text(out, "action"), c.action) << c.op << " " << c.cpu << " " << c.current;
    // op is a C string, so it is wrapped in a string_view to compare the text; == on the bare
    // pointers would compare addresses.
    if (std::string_view(c.op) == "optimize") {
      const double savings = real(out, "estimated_savings");
      // Written as a range test on purpose of NaN too: both comparisons are false for NaN, so a
      // saving that is not a number fails here as well.
      EXPECT_TRUE(savings >= 0.0 && savings <= 100.0) << savings;
    }
  }
  // Loads that are negative, far above 100, infinite or NaN on either side bring the score to 0
  // rather than to a negative number or NaN. The balanced pair 50 and 50 is the one row that
  // reaches 100.
  const struct {
    double cpu, memory, score;
  } scores[] = {{150.0, 150.0, 0.0}, {kInf, 50.0, 0.0}, {-kInf, 50.0, 0.0}, {-50.0, 100.0, 0.0},
                {kNan, 50.0, 0.0},   {kNan, kNan, 0.0}, {50.0, 50.0, 100.0}};
  for (const auto& s : scores) {
    ValueMap out =
        ok(*node, {{"operation", Value("evaluate")}, {"cpu_percent", Value(s.cpu)}, {"memory_percent", Value(s.memory)}});
    EXPECT_EQ(real(out, "efficiency_score"), s.score) << s.cpu << " " << s.memory;
    // The expected action is derived from the expected score, with 50 as the dividing line; no row
    // lies on the line itself.
    EXPECT_EQ(text(out, "action"), s.score < 50.0 ? "right_size" : "none");
  }
}

TEST(ResourceExtremes, AnalyzerMonitoringAndPlatformTakeTheirFallbacks) {
  // A threshold of -inf sends an extreme configuration value through the trend comparison. The
  // trend that comes out is not checked, only the statistics.
  auto analyzer = make(edge::make_resource_analyzer_factory(), {{"trend_threshold", Value(-kInf)}});
  // Integer samples are accepted beside floats and converted to double, so kMax is reported as
  // 2^63, which the check on max below spells out.
  core::Array limits{Value(kMax), Value(kMin), Value(kMax)};
  ValueMap out = ok(*analyzer, {{"operation", Value("analyze")}, {"samples", Value(limits)}});
  EXPECT_EQ(real(out, "max"), 9223372036854775808.0);
  EXPECT_EQ(real(out, "min"), -9223372036854775808.0);
  out = ok(*analyzer, {{"operation", Value("summarize")},
                       {"nodes_data", Value(core::Array{Value(ValueMap{{"cpu_percent", Value(kInf)},
                                                                       {"memory_percent", Value(kNan)}})})}});
  // A reference into out, valid only until out is assigned again for the recommend operation. In
  // the summary object the infinite and NaN averages are written as null, whereas a plain output
  // such as avg_cpu below carries the NaN itself.
  const ValueMap& summary = *out.get("summary")->as_object();
  EXPECT_TRUE(summary.get("average_cpu_percent")->is_null());
  EXPECT_TRUE(summary.get("average_memory_percent")->is_null());
  out = ok(*analyzer, {{"operation", Value("recommend")},
                       {"analysis", Value(ValueMap{{"trend", Value("increasing")}, {"average", Value(kInf)}})}});
  // Two separate rules fire, and their order is part of the result: first the rising trend
  // together with a high average, then the average alone against 90 percent. Infinity passes both.
  EXPECT_EQ(strings(out, "recommendations"),
            (std::vector<std::string>{
                "CRITICAL: resource usage is increasing and already at inf%. Consider scaling up immediately.",
                "CRITICAL: resource usage at inf% exceeds 90% threshold. Immediate action required."}));
  out = ok(*analyzer, {{"operation", Value("recommend")},
                       {"analysis", Value(ValueMap{{"trend", Value("decreasing")}, {"average", Value(kNan)}})}});
  // NaN exceeds no threshold, so no warning applies and the closing OK line is used, which says
  // "stable" even though the trend given was "decreasing".
  EXPECT_EQ(strings(out, "recommendations"), std::vector<std::string>{"OK: resource usage is stable at NaN%."});

  // With a CPU limit of -inf any ordinary reading is over the limit, even the 0.0 that stands in
  // for a missing one; a NaN reading still is not.
  auto monitor = make(edge::make_edge_monitoring_factory(), {{"cpu_unhealthy_threshold", Value(-kInf)}});
  // The middle element is not an object. It is left out of the results but keeps its place, so the
  // third element is still called node-2 in the alerts.
  core::Array records{Value(ValueMap{{"cpu_percent", Value(kNan)}, {"memory_percent", Value(kInf)}}),
                      Value(kMax),
                      Value(ValueMap{{"memory_percent", Value(-kInf)}})};
  out = ok(*monitor, {{"operation", Value("threshold")}, {"nodes_metrics", Value(records)}});
  // node-0 alerts on memory only, since its CPU is NaN. node-2 gives no CPU reading, so 0.0 is
  // compared with -inf and alerts, while its memory of -inf does not.
  EXPECT_EQ(strings(out, "alerts"),
            (std::vector<std::string>{
                "ALERT: node-0 memory at inf% exceeds unhealthy threshold (95%)",
                "ALERT: node-2 CPU at 0.0% exceeds unhealthy threshold (-inf%)"}));
  out = ok(*monitor, {{"operation", Value("summary")}, {"nodes_metrics", Value(records)}});
  // The element that is not an object is not counted, so three records give two nodes. Both are
  // unhealthy, node-0 through its memory and node-2 through its CPU, and the single NaN reading
  // makes the whole CPU average NaN.
  EXPECT_EQ(integer(out, "node_count"), 2);
  EXPECT_TRUE(std::isnan(real(out, "avg_cpu")));
  EXPECT_EQ(integer(out, "unhealthy_count"), 2);

  auto platform = make(edge::make_platform_factory());
  // A name holding "=" would otherwise find the tail of another variable's
  // entry ("QV_EDGE_PLATFORM=B=C"), and one holding NUL would be cut at it.
  ::setenv("QV_EDGE_PLATFORM", "B=C", 1);
  // Names are string views so that the NUL survives: the explicit length 18 covers the 16
  // characters of the name, the NUL and the X, where a C string would end at the NUL and find the
  // variable that is set. Every name that matches no variable gives an empty value and not an
  // error, since ok() accepts only successful runs.
  const struct {
    std::string_view name;
    const char* want;
  } names[] = {{"QV_EDGE_PLATFORM", "B=C"},
               {"QV_EDGE_PLATFORM=B", ""},
               {std::string_view("QV_EDGE_PLATFORM\0X", 18), ""},
               {"", ""},
               {"QV_EDGE_PLATFORM_UNSET", ""}};
  for (const auto& n : names) {
    out = ok(*platform, {{"operation", Value("env")}, {"env_var", Value(n.name)}});
    EXPECT_EQ(text(out, "value"), n.want) << n.name;
  }
  ::unsetenv("QV_EDGE_PLATFORM");
  // The count depends on the machine, so only its lower bound can be checked.
  EXPECT_GE(integer(ok(*platform, {{"operation", Value("cpus")}}), "cpus"), 1);
}

}  // namespace
