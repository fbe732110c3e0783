// The ML core's input check and artifact file, driven by bench_ml_core.py,
// which writes the data files and sets these figures beside the peer:
//   BM_CheckFinite     check_finite over the float64 matrix of
//                      QUORVEL_ML_MATRIX (QUORVEL_ML_COLS per row); prints
//                      its verdict once ("verdict: pass" or the error text).
//   BM_ArtifactRoundTrip  an artifact whose model bytes are the file
//                      QUORVEL_ML_BYTES, saved into QUORVEL_ML_DIR and loaded
//                      back; fails unless the bytes come back identical.
#include <benchmark/benchmark.h>
#include <sys/mman.h>

#include <span>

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
  // The matrix lives where NumPy keeps a large array: anonymous memory
  // asked for in huge pages, so both sides scan memory of one kind.
  const std::size_t count = bytes.size() / sizeof(double);
  void* memory = ::mmap(nullptr, count * sizeof(double), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) {
    state.SkipWithError("mmap failed");
    return;
  }
  ::madvise(memory, count * sizeof(double), MADV_HUGEPAGE);
  std::memcpy(memory, bytes.data(), count * sizeof(double));
  const std::span<const double> values(static_cast<const double*>(memory), count);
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
  ::munmap(memory, count * sizeof(double));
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
    // The comparison is not part of the round trip (nor of the peer's).
    state.PauseTiming();
    const bool same = back.ok() && back->model_bytes == artifact.model_bytes;
    state.ResumeTiming();
    if (!same) {
      state.SkipWithError("the model bytes did not come back identical");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * artifact.model_bytes.size()));
}
BENCHMARK(BM_ArtifactRoundTrip)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
