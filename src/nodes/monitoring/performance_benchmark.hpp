// PerformanceBenchmarkNode: summary statistics of timing samples in
// nanoseconds (mean, population deviation, minimum, maximum, the 50th, 95th
// and 99th percentiles by linear interpolation between closest ranks,
// throughput and count).
//
// Inputs: `values` (an array selects the given samples: integers and floats
// are used, other elements skipped); otherwise the node times itself:
// `warmup_iterations` (default 10) discarded clock readings, then
// `iterations` (default 100) samples, each the monotonic time between taking
// a start instant and reading the time elapsed since it. A count above
// kMaxBenchmarkIterations fails with ResourceLimit and a negative one with
// InvalidInput ("non-negative integer"), both before anything is reserved
// or timed. The timing loop holds the executing thread until it ends.
//
// Safe from any thread; executions share nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/result.hpp"
#include "core/node/node.hpp"
#include "core/value/value.hpp"

namespace quorvel::nodes::monitoring {

// The largest iteration or warm-up count the timing loop accepts.
inline constexpr std::int64_t kMaxBenchmarkIterations = 10'000'000;

struct BenchmarkStatistics {
  double mean = 0, std_dev = 0, min = 0, max = 0, p50 = 0, p95 = 0, p99 = 0, throughput = 0;
  std::int64_t count = 0;
};

// The statistics of `samples`; all zeros for none.
BenchmarkStatistics benchmark_statistics(const std::vector<double>& samples);

Result<core::ValueMap, core::NodeError> run_benchmark(const core::ValueMap& inputs);

std::unique_ptr<core::NodeFactory> make_performance_benchmark_factory();

}  // namespace quorvel::nodes::monitoring
