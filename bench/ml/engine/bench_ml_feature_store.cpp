// The filesystem feature store, driven by bench_ml_feature_store.py, which
// checks what these leave behind against its Python before any time counts:
//   BM_FeatureStoreRoundTrip  a FilesystemFeatureStore opened on a fresh
//                             folder under QUORVEL_ML_DIR, then save of the
//                             matrix QUORVEL_ML_X (QUORVEL_ML_SHAPE "rows
//                             cols") as "features" and load of it; the
//                             matrix that came back is written to
//                             QUORVEL_ML_OUT/back.f64 (not timed). The
//                             counters save_s and load_s split the time.
//   BM_FeatureStoreSmallSaves QUORVEL_ML_SAVES unversioned saves of the
//                             small matrix QUORVEL_ML_SMALL_X
//                             (QUORVEL_ML_SMALL_SHAPE) to one set of a fresh
//                             store; its last version is loaded and written
//                             to QUORVEL_ML_OUT/small.f64 (not timed).
// Both go through the FeatureStore facade, as a caller's would.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "ml/engine/engine.hpp"
#include "ml_bench_inputs.hpp"

namespace {

using namespace quorvel::ml;
using namespace quorvel::ml::engine;
namespace ml_inputs = quorvel::bench::ml_inputs;
namespace fs = std::filesystem;

// The metadata a caller records: one name per column, the time of the save.
FeatureMetadata metadata_of(const Matrix& x) {
  FeatureMetadata metadata;
  for (std::size_t j = 0; j < x.cols(); ++j) metadata.feature_names.push_back("f" + std::to_string(j));
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  metadata.created_at.secs = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
  metadata.row_count = x.rows();
  metadata.col_count = x.cols();
  metadata.source = "bench";
  return metadata;
}

FeatureStore fresh_store(const fs::path& root) {
  auto opened = FilesystemFeatureStore::open(root);
  return FeatureStore(std::make_unique<FilesystemFeatureStore>(ml_inputs::checked(std::move(opened))));
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_FeatureStoreRoundTrip(benchmark::State& state) {
  const Matrix x = ml_inputs::matrix_of("QUORVEL_ML_X", "QUORVEL_ML_SHAPE");
  const FeatureMetadata metadata = metadata_of(x);
  const fs::path root = ml_inputs::env("QUORVEL_ML_DIR");
  int round = 0;
  Matrix back;
  double save_s = 0, load_s = 0;
  for (auto _ : state) {
    FeatureStore store = fresh_store(root / ("ours-" + std::to_string(round++)));
    const auto start = std::chrono::steady_clock::now();
    auto version = store.save("features", std::nullopt, x, metadata);
    if (!version) return state.SkipWithError(version.error().to_string().c_str());
    save_s += seconds_since(start);
    const auto loading = std::chrono::steady_clock::now();
    auto got = store.load("features", *version);
    if (!got) return state.SkipWithError(got.error().to_string().c_str());
    load_s += seconds_since(loading);
    back = std::move(got->features);
  }
  state.counters["save_s"] = save_s / static_cast<double>(state.iterations());
  state.counters["load_s"] = load_s / static_cast<double>(state.iterations());
  ml_inputs::save("back", back.values());
}
BENCHMARK(BM_FeatureStoreRoundTrip)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_FeatureStoreSmallSaves(benchmark::State& state) {
  const Matrix x = ml_inputs::matrix_of("QUORVEL_ML_SMALL_X", "QUORVEL_ML_SMALL_SHAPE");
  const FeatureMetadata metadata = metadata_of(x);
  const long saves = std::stol(ml_inputs::env("QUORVEL_ML_SAVES"));
  const fs::path root = ml_inputs::env("QUORVEL_ML_DIR");
  int round = 0;
  Matrix last;
  std::uint64_t last_version = 0;
  for (auto _ : state) {
    FeatureStore store = fresh_store(root / ("small-" + std::to_string(round++)));
    for (long i = 0; i < saves; ++i) {
      auto version = store.save("small", std::nullopt, x, metadata);
      if (!version) return state.SkipWithError(version.error().to_string().c_str());
    }
    state.PauseTiming();
    auto latest = store.latest_version("small");
    if (!latest || !*latest) return state.SkipWithError("the set has no latest version");
    last_version = **latest;
    auto got = store.load("small");
    if (!got) return state.SkipWithError(got.error().to_string().c_str());
    last = std::move(got->features);
    state.ResumeTiming();
  }
  state.counters["last_version"] = static_cast<double>(last_version);
  ml_inputs::save("small", last.values());
}
BENCHMARK(BM_FeatureStoreSmallSaves)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
