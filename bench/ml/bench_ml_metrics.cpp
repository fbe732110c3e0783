// The ML metrics, driven by bench_ml_metrics.py, which writes the data
// files (float64) and sets these figures beside scikit-learn's metrics:
//   BM_R2, BM_MeanSquaredError   over QUORVEL_ML_TRUE / QUORVEL_ML_PRED
//   BM_Accuracy, BM_ConfusionMatrix  over the labels QUORVEL_ML_LABELS_TRUE /
//                                QUORVEL_ML_LABELS_PRED
//   BM_RocAuc, BM_AveragePrecision   over the binary truth QUORVEL_ML_BINARY
//                                and the scores QUORVEL_ML_SCORES
// Each prints its value once on stderr ("value BM_X: v", the confusion
// matrix row by row), for the script to compare with the peer's.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "ml/metrics/metrics.hpp"

#include "ml_bench_inputs.hpp"

namespace {

using namespace quorvel::ml;
using namespace quorvel::ml::metrics;

using quorvel::bench::ml_inputs::doubles_of;

void print_value(const char* name, double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.17g", v);
  std::cerr << "value " << name << ": " << text << "\n";
}

template <MetricFn Metric>
void run_metric(benchmark::State& state, const char* name, const char* first, const char* second) {
  const auto a = doubles_of(first);
  const auto b = doubles_of(second);
  auto once = Metric(a, b);
  if (!once.ok()) {
    state.SkipWithError(once.error().to_string().c_str());
    return;
  }
  print_value(name, *once);
  for (auto _ : state) {
    auto r = Metric(a, b);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * a.size()));
}

void BM_R2(benchmark::State& s) { run_metric<&r2_score>(s, "BM_R2", "QUORVEL_ML_TRUE", "QUORVEL_ML_PRED"); }
void BM_MeanSquaredError(benchmark::State& s) {
  run_metric<&mean_squared_error>(s, "BM_MeanSquaredError", "QUORVEL_ML_TRUE", "QUORVEL_ML_PRED");
}
void BM_Accuracy(benchmark::State& s) {
  run_metric<&accuracy_score>(s, "BM_Accuracy", "QUORVEL_ML_LABELS_TRUE", "QUORVEL_ML_LABELS_PRED");
}
void BM_RocAuc(benchmark::State& s) {
  run_metric<&roc_auc_score>(s, "BM_RocAuc", "QUORVEL_ML_BINARY", "QUORVEL_ML_SCORES");
}
void BM_AveragePrecision(benchmark::State& s) {
  run_metric<&average_precision_score>(s, "BM_AveragePrecision", "QUORVEL_ML_BINARY", "QUORVEL_ML_SCORES");
}

void BM_ConfusionMatrix(benchmark::State& state) {
  const auto t = doubles_of("QUORVEL_ML_LABELS_TRUE");
  const auto p = doubles_of("QUORVEL_ML_LABELS_PRED");
  auto once = confusion_matrix(t, p);
  if (!once.ok()) {
    state.SkipWithError(once.error().to_string().c_str());
    return;
  }
  std::cerr << "confusion";
  for (auto c : once->counts) std::cerr << " " << c;
  std::cerr << "\n";
  for (auto _ : state) {
    auto r = confusion_matrix(t, p);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * t.size()));
}

BENCHMARK(BM_R2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MeanSquaredError)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Accuracy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConfusionMatrix)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RocAuc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AveragePrecision)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
