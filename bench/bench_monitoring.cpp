// Monitoring node executions over engine values, without the Python
// conversions (bench_monitoring.py measures those beside NumPy and a Python
// loop): the anomaly z-score over 10^6 points, the moving window at n 10^4
// and w 10^3, the race detector on 3,000 racing writes, and the log
// processor on 100,000 JSON and access-log lines.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "nodes/monitoring/log_processor.hpp"
#include "nodes/monitoring/performance_anomaly.hpp"
#include "nodes/monitoring/race_condition_detector.hpp"

namespace {

using quorvel::core::Array;
using quorvel::core::Value;
using quorvel::core::ValueMap;
using namespace quorvel::nodes::monitoring;

// The fixed seed makes equal arguments give equal inputs, so runs compare over the same points.
// Values are drawn around 100 with a standard deviation of 10, and the timestamps are the indexes
// 0 to n-1, so they are distinct and ascending.
ValueMap history_inputs(std::size_t n, std::string_view method, std::int64_t window) {
  std::mt19937_64 rng(7);
  std::normal_distribution<double> dist(100.0, 10.0);
  Array history;
  history.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    history.push_back(Value(ValueMap{{"timestamp", Value(static_cast<std::int64_t>(i))}, {"value", Value(dist(rng))}}));
  }
  return ValueMap{{"metrics_history", Value(std::move(history))},
                  {"detection_method", Value(method)},
                  {"sensitivity", Value(3.0)},
                  {"window_size", Value(window)}};
}

// The inputs are built once before the timed loop, so a pass covers reading the value maps, the
// analysis and building the output, but not the generation.
void BM_AnomalyZScoreNode(benchmark::State& state) {
  const ValueMap inputs = history_inputs(static_cast<std::size_t>(state.range(0)), "zscore", 10);
  for (auto _ : state) benchmark::DoNotOptimize(detect_anomalies(inputs));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AnomalyZScoreNode)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// Seed and distribution repeat those in history_inputs, so this analyses the same numbers as
// BM_AnomalyZScoreNode from a plain vector; the gap between the two timings is what the engine
// values cost. Change the generator in both places or the comparison is lost.
void BM_AnomalyZScoreStatistics(benchmark::State& state) {
  std::mt19937_64 rng(7);
  std::normal_distribution<double> dist(100.0, 10.0);
  std::vector<double> values(static_cast<std::size_t>(state.range(0)));
  for (double& v : values) v = dist(rng);
  for (auto _ : state) benchmark::DoNotOptimize(analyse_anomalies(values, AnomalyMethod::ZScore, 3.0, 10));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AnomalyZScoreStatistics)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// The first argument is the number of points and the second the window. Only points count as
// items, so the rate falls if the work per point grows with the window.
void BM_MovingWindowNode(benchmark::State& state) {
  const ValueMap inputs = history_inputs(static_cast<std::size_t>(state.range(0)), "moving_average", state.range(1));
  for (auto _ : state) benchmark::DoNotOptimize(detect_anomalies(inputs));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MovingWindowNode)->Args({10'000, 1'000})->Unit(benchmark::kMillisecond);

// 3,000 writes spread over 10 resources by 4 threads, so every resource has
// 300 writes from all four threads: 337,500 racing pairs.
void BM_RaceDetectorNode(benchmark::State& state) {
  const std::int64_t writes = state.range(0);
  Array trace;
  // Dividing by 4 before taking the resource lets T0 to T3 all write r0 (i = 0 to 3), then r1 (4
  // to 7), returning to r0 at i = 40. A plain i % 10 would give r0 only T0 and T2. Each thread
  // writes a resource 75 times, so a resource has 6 thread pairs of 75 * 75, or 33,750 racing
  // pairs.
  for (std::int64_t i = 0; i < writes; ++i) {
    trace.push_back(Value(ValueMap{{"thread_id", Value("T" + std::to_string(i % 4))},
                                   {"operation", Value("write")},
                                   {"resource", Value("r" + std::to_string((i / 4) % 10))},
                                   {"timestamp", Value(i)}}));
  }
  const ValueMap inputs{{"execution_trace", Value(std::move(trace))}};
  std::size_t races = 0;
  for (auto _ : state) {
    auto out = detect_races(inputs);
    races = out->get("race_conditions")->as_array()->size();
    benchmark::DoNotOptimize(out);
  }
  // Holds the count of the last pass, not a sum, so it can be checked against the expected number
  // of pairs however many iterations ran.
  state.counters["races"] = static_cast<double>(races);
}
BENCHMARK(BM_RaceDetectorNode)->Arg(3'000)->Unit(benchmark::kMillisecond);

ValueMap log_inputs(bool json) {
  std::mt19937_64 rng(11);
  // The levels mix upper and lower case, so the processor meets the same kind of field in several
  // spellings.
  const char* levels[] = {"info", "debug", "WARN", "error", "Fatal"};
  const int statuses[] = {200, 200, 200, 301, 404, 500, 503};
  Array lines;
  for (int i = 0; i < 100'000; ++i) {
    std::string line;
    if (json) {
      // The latency is a whole number of hundredths divided by 100, and to_string writes six
      // decimals: 1234 becomes 12.340000. The array and the nested object make each line more than
      // a flat record.
      line = "{\"ts\": " + std::to_string(1700000000 + i) + ", \"level\": \"" + levels[rng() % 5] +
             "\", \"msg\": \"request " + std::to_string(i) + " done\", \"latency_ms\": " +
             std::to_string(static_cast<double>(rng() % 10000) / 100.0) +
             ", \"tags\": [\"a\", \"b\"], \"user\": {\"id\": " + std::to_string(i) + "}}";
    } else {
      line = "10.0." + std::to_string(i % 256) + "." + std::to_string(i % 7) + " - user" + std::to_string(i % 13) +
             " [10/Oct/2024:13:55:" + std::to_string(10 + i % 50) + " +0000] \"GET /path/" + std::to_string(i) +
             " HTTP/1.1\" " + std::to_string(statuses[rng() % 7]) + " " + (rng() % 2 ? "512" : "-");
    }
    lines.push_back(Value(line));
  }
  return ValueMap{{"log_lines", Value(std::move(lines))}, {"format", Value(json ? "json" : "nginx")}};
}

void BM_LogProcessorNode(benchmark::State& state) {
  const ValueMap inputs = log_inputs(state.range(0) == 1);
  for (auto _ : state) benchmark::DoNotOptimize(process_log_lines(inputs));
  // The literal must match the number of lines log_inputs makes, or the reported rate is wrong.
  state.SetItemsProcessed(state.iterations() * 100'000);
  state.SetLabel(state.range(0) == 1 ? "json" : "access-log");
}
BENCHMARK(BM_LogProcessorNode)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
