// The ML core's input check and artifact file, driven by bench_ml_core.py,
// which writes the data files and sets these figures beside the peer:
//   BM_CheckFinite     check_finite over the float64 matrix of
//                      QUORVEL_ML_MATRIX (QUORVEL_ML_COLS per row); prints
//                      its verdict once ("verdict: pass" or the error text).
//   BM_ArtifactRoundTrip  an artifact whose model bytes are the file
//                      QUORVEL_ML_BYTES, saved into QUORVEL_ML_DIR and loaded
//                      back; fails unless the bytes come back identical.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "ml/core/checks.hpp"
#include "ml/core/model_artifact.hpp"

namespace {

using namespace quorvel::ml;

const char* required(const char* variable) {
  const char* v = std::getenv(variable);
  if (v == nullptr) {
    std::cerr << "bench_ml_core: set " << variable << " (bench_ml_core.py does)\n";
    std::exit(2);
  }
  return v;
}

std::vector<std::uint8_t> read_bytes(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void BM_CheckFinite(benchmark::State& state) {
  const auto bytes = read_bytes(required("QUORVEL_ML_MATRIX"));
  const std::size_t cols = std::strtoull(required("QUORVEL_ML_COLS"), nullptr, 10);
  std::vector<double> values(bytes.size() / sizeof(double));
  std::memcpy(values.data(), bytes.data(), values.size() * sizeof(double));
  auto view = MatrixView::row_major(values, values.size() / cols, cols);
  if (!view.ok()) {
    state.SkipWithError(view.error().to_string().c_str());
    return;
  }
  const auto first = check_finite(*view);
  std::cerr << "verdict: " << (first.ok() ? std::string("pass") : first.error().to_string()) << "\n";
  for (auto _ : state) {
    auto r = check_finite(*view);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * values.size()));
}
BENCHMARK(BM_CheckFinite)->Unit(benchmark::kMillisecond);

void BM_ArtifactRoundTrip(benchmark::State& state) {
  ModelArtifact artifact;
  artifact.algorithm_name = "RandomForestClassifier";
  artifact.version = 1;
  artifact.metadata.n_samples = 100'000;
  artifact.metadata.n_features = 20;
  artifact.metadata.fit_time_secs = 1.5;
  artifact.model_bytes = read_bytes(required("QUORVEL_ML_BYTES"));
  const std::filesystem::path target = std::filesystem::path(required("QUORVEL_ML_DIR")) / "bench.qmlf";
  for (auto _ : state) {
    if (auto saved = artifact.save(target); !saved.ok()) {
      state.SkipWithError(saved.error().to_string().c_str());
      return;
    }
    auto back = ModelArtifact::load(target, "RandomForestClassifier");
    if (!back.ok() || back->model_bytes != artifact.model_bytes) {
      state.SkipWithError("the model bytes did not come back identical");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * artifact.model_bytes.size()));
}
BENCHMARK(BM_ArtifactRoundTrip)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
