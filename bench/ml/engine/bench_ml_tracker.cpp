// The experiment tracker, driven by bench_ml_tracker.py, which checks what
// these leave behind against its Python loops before any time counts:
//   BM_FileLogMetric       a filesystem tracker opened on a fresh folder
//                          under QUORVEL_ML_DIR, one run "bench", then
//                          QUORVEL_ML_CALLS log_metric calls of 1 / (i + 1)
//                          under "loss"; the folder's run-1.json stays.
//   BM_TrainingHistorySvg  the chart of 10 metrics "m0".."m9" x 10,000
//                          steps, metric m at step s holding (m + 1) /
//                          (s + 1) + m / 2; the document is written to
//                          QUORVEL_ML_OUT/chart.svg once.
#include <benchmark/benchmark.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

#include "ml/engine/engine.hpp"
#include "ml_bench_inputs.hpp"

namespace {

using namespace quorvel::ml::engine;
namespace ml_inputs = quorvel::bench::ml_inputs;
namespace fs = std::filesystem;

void BM_FileLogMetric(benchmark::State& state) {
  const fs::path root = ml_inputs::env("QUORVEL_ML_DIR");
  const long calls = std::stol(ml_inputs::env("QUORVEL_ML_CALLS"));
  int round = 0;
  for (auto _ : state) {
    const fs::path dir = root / ("ours-" + std::to_string(round++));
    auto opened = FilesystemTracker::open(dir);
    if (!opened) return state.SkipWithError(opened.error().to_string().c_str());
    ExperimentTracker tracker(std::make_unique<FilesystemTracker>(std::move(opened).value()));
    auto id = tracker.start_run("bench");
    if (!id) return state.SkipWithError(id.error().to_string().c_str());
    for (long i = 0; i < calls; ++i) {
      if (auto r = tracker.log_metric(*id, "loss", 1.0 / static_cast<double>(i + 1)); !r) {
        return state.SkipWithError(r.error().to_string().c_str());
      }
    }
  }
}
BENCHMARK(BM_FileLogMetric)->Unit(benchmark::kMillisecond)->Iterations(1);

MetricHistories chart_input() {
  MetricHistories metrics;
  for (int m = 0; m < 10; ++m) {
    auto& entries = metrics["m" + std::to_string(m)];
    entries.reserve(10000);
    for (std::uint64_t s = 0; s < 10000; ++s) {
      entries.push_back({s, (m + 1.0) / (static_cast<double>(s) + 1.0) + m / 2.0, WallTime{}});
    }
  }
  return metrics;
}

void BM_TrainingHistorySvg(benchmark::State& state) {
  const MetricHistories metrics = chart_input();
  std::string svg;
  for (auto _ : state) {
    svg = render_training_history_svg("bench <run>", metrics);
    benchmark::DoNotOptimize(svg.data());
  }
  std::ofstream(fs::path(ml_inputs::env("QUORVEL_ML_OUT")) / "chart.svg", std::ios::binary) << svg;
}
BENCHMARK(BM_TrainingHistorySvg)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
