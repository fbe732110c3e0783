/*
 * Turns timing samples in nanoseconds into summary statistics. run_benchmark chooses the source: a
 * `values` array supplies the samples, and without one both counts are checked before the steady
 * clock is read in a warm-up loop and a sampling loop. Either way the samples pass once through
 * benchmark_statistics, and its result is copied field by field into the outputs. Each call works
 * on its own local vector, so nothing carries over to the next.
 */
#include "nodes/monitoring/performance_benchmark.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

#include "nodes/monitoring/monitoring_frame.hpp"

namespace quorvel::nodes::monitoring {

namespace {

using core::Array;
using core::NodeError;
using core::ParamType;
using core::Value;
using core::ValueMap;
using Clock = std::chrono::steady_clock;

// The defaults of 100 and 10 in these descriptions are text only. The values that take effect are
// the literals passed to read_count in run_benchmark, so change both places together.
MonitorTypeSpec spec() {
  return {
      "PerformanceBenchmarkNode",
      kMonitoringCategory,
      "Measure execution timing statistics with percentiles",
      {"monitoring", "benchmark", "performance"},
      {
          {"values", ParamType::array(ParamType::Kind::Float),
           "Pre-collected timing values in nanoseconds (alternative to operation)"},
          {"iterations", ParamType::Kind::Integer, "Number of iterations (default: 100)"},
          {"warmup_iterations", ParamType::Kind::Integer, "Number of warmup iterations (default: 10)"},
      },
      {
          {"mean_ns", ParamType::Kind::Float, "Mean execution time in nanoseconds"},
          {"std_dev_ns", ParamType::Kind::Float, "Standard deviation in nanoseconds"},
          {"min_ns", ParamType::Kind::Float, "Minimum execution time in nanoseconds"},
          {"max_ns", ParamType::Kind::Float, "Maximum execution time in nanoseconds"},
          {"p50_ns", ParamType::Kind::Float, "50th percentile (median) in nanoseconds"},
          {"p95_ns", ParamType::Kind::Float, "95th percentile in nanoseconds"},
          {"p99_ns", ParamType::Kind::Float, "99th percentile in nanoseconds"},
          {"throughput_ops_per_sec", ParamType::Kind::Float, "Operations per second based on mean time"},
          {"sample_count", ParamType::Kind::Integer, "Number of samples collected"},
      },
  };
}

// A count input: the integer, `fallback` when absent or of another kind;
// refused when negative or above the limit.
Result<std::int64_t, NodeError> read_count(const ValueMap& inputs, std::string_view name, std::int64_t fallback) {
  const std::int64_t* v = integer_input(inputs, name);
  if (v == nullptr) return fallback;
  if (*v < 0) return Err(negative_integer(name, *v));
  // The limit itself is accepted: 10,000,000 passes and 10,000,001 is refused. run_benchmark
  // relies on this range when it casts the count to std::size_t and reserves that many doubles.
  if (*v > kMaxBenchmarkIterations) {
    return Err(NodeError::resource_limit(std::string(name), std::to_string(kMaxBenchmarkIterations)));
  }
  return *v;
}

// run_benchmark passes Clock::now() as `start`, so the result is the gap between two successive
// clock readings. It is 0 when both fall on the same tick.
double elapsed_ns(Clock::time_point start) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
  return ns > 0 ? static_cast<double>(ns) : 0.0;
}

// `sorted` must be ascending and not empty, since size() - 1 would wrap for an empty vector, and
// `fraction` must lie in 0 to 1. For {10, 20, 30, 40} at 0.95 the position is 2.85, so the result
// is 0.15 x 30 + 0.85 x 40 = 38.5.
double percentile(const std::vector<double>& sorted, double fraction) {
  const double position = fraction * static_cast<double>(sorted.size() - 1);
  const double lower = std::floor(position);
  const double upper = std::ceil(position);
  const auto lo = static_cast<std::size_t>(lower);
  const auto hi = static_cast<std::size_t>(upper);
  // A whole position needs no blending. Returning here also keeps an infinite sample infinite,
  // where 0 x infinity would give NaN.
  if (lo == hi) return sorted[lo];
  const double f = position - lower;
  return (1 - f) * sorted[lo] + f * sorted[hi];
}

}  // namespace

BenchmarkStatistics benchmark_statistics(const std::vector<double>& samples) {
  BenchmarkStatistics s;
  if (samples.empty()) return s;
  const double n = static_cast<double>(samples.size());
  // Negative zero is the exact identity of floating-point addition, so a series of negative zeros
  // keeps its sign. Starting from 0.0 would lose it.
  double sum = -0.0;
  for (double x : samples) sum += x;
  s.mean = sum / n;
  double squares = -0.0;
  // Needs the finished mean, hence a second pass. For {10, 20} the mean is 15, the squares add up
  // to 50 and the deviation is sqrt(50 / 2) = 5.
  for (double x : samples) squares += (x - s.mean) * (x - s.mean);
  s.std_dev = std::sqrt(squares / n);
  std::vector<double> sorted = samples;
  // A merge sort stays in bounds even when NaN makes the order inconsistent.
  std::stable_sort(sorted.begin(), sorted.end(), [](double a, double b) { return a < b; });
  if (sorted.size() == 1) {
    s.min = s.max = s.p50 = s.p95 = s.p99 = sorted[0];
  } else {
    s.min = sorted.front();
    s.max = sorted.back();
    s.p50 = percentile(sorted, 0.5);
    s.p95 = percentile(sorted, 0.95);
    s.p99 = percentile(sorted, 0.99);
  }
  // The comparison is false for a zero, negative or NaN mean, and all of these give 0. A mean of
  // 250 ns gives 4,000,000 operations per second.
  s.throughput = s.mean > 0 ? 1'000'000'000.0 / s.mean : 0.0;
  s.count = static_cast<std::int64_t>(samples.size());
  return s;
}

Result<ValueMap, NodeError> run_benchmark(const ValueMap& inputs) {
  std::vector<double> samples;
  // The presence of the array decides, not its content: an empty one, or one without numbers,
  // gives zero statistics and a count of 0 instead of starting the timing loop.
  if (const Array* given = array_input(inputs, "values")) {
    samples.reserve(given->size());
    for (const Value& v : *given) {
      if (const std::int64_t* i = v.as_integer()) {
        samples.push_back(static_cast<double>(*i));
      } else if (const double* d = v.as_float()) {
        samples.push_back(*d);
      }
    }
  } else {
    auto iterations = read_count(inputs, "iterations", 100);
    if (!iterations) return Err(std::move(iterations).error());
    auto warmup = read_count(inputs, "warmup_iterations", 10);
    if (!warmup) return Err(std::move(warmup).error());
    for (std::int64_t i = 0; i < *warmup; ++i) {
      // The volatile store must be carried out, so the compiler can't drop the warm-up result as
      // unused.
      volatile double discarded = elapsed_ns(Clock::now());
      (void)discarded;
    }
    // Reserving first keeps the vector from reallocating between samples while the loop runs.
    samples.reserve(static_cast<std::size_t>(*iterations));
    for (std::int64_t i = 0; i < *iterations; ++i) samples.push_back(elapsed_ns(Clock::now()));
  }

  const BenchmarkStatistics s = benchmark_statistics(samples);
  ValueMap out;
  out.insert("mean_ns", Value(s.mean));
  out.insert("std_dev_ns", Value(s.std_dev));
  out.insert("min_ns", Value(s.min));
  out.insert("max_ns", Value(s.max));
  out.insert("p50_ns", Value(s.p50));
  out.insert("p95_ns", Value(s.p95));
  out.insert("p99_ns", Value(s.p99));
  out.insert("throughput_ops_per_sec", Value(s.throughput));
  out.insert("sample_count", Value(s.count));
  return out;
}

std::unique_ptr<core::NodeFactory> make_performance_benchmark_factory() {
  return make_pure_monitor_factory(spec(), run_benchmark);
}

}  // namespace quorvel::nodes::monitoring
