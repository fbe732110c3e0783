// The imputers and the row normaliser, driven by bench_ml_impute.py, which
// writes the input (float64, row-major, NaN for a missing entry,
// QUORVEL_ML_X with QUORVEL_ML_SHAPE "rows cols") and sets these figures
// beside scikit-learn:
//   BM_SimpleMean, BM_SimpleMedian   SimpleImputer fit_transform
//   BM_KNNUniform                    KNNImputer (5 neighbours, uniform):
//                                    fit on the first half of the rows
//                                    (complete), transform the second
//   BM_NormalizerL2                  Normalizer transform
//   BM_Iterative                     IterativeImputer (mean start, 20 rounds,
//                                    tol 0 so both sides run every round)
// Before timing, each writes its output matrix once under QUORVEL_ML_OUT
// (<benchmark>.f64) for the script to check against the peer's.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "ml/preprocessing/preprocessing.hpp"
#include "ml_bench_inputs.hpp"

namespace {

using namespace quorvel::ml;
using namespace quorvel::ml::preprocessing;
using namespace quorvel::bench::ml_inputs;

const Matrix& input() {
  static const Matrix x = [] {
    std::size_t rows = 0, cols = 0;
    std::istringstream(env("QUORVEL_ML_SHAPE")) >> rows >> cols;
    auto m = Matrix::from_values(rows, cols, doubles_of("QUORVEL_ML_X"));
    if (!m.ok()) {
      std::cerr << "QUORVEL_ML_X: " << m.error().to_string() << "\n";
      std::exit(2);
    }
    return std::move(*m);
  }();
  return x;
}

template <class Imputer>
void fit_transform(benchmark::State& state, const Imputer& t, const char* name) {
  const MatrixView x = input();
  {
    // Released before the timed runs, so two outputs are never held at once.
    auto once = t.fit_transform(x);
    if (!once.ok()) {
      state.SkipWithError(once.error().to_string().c_str());
      return;
    }
    save(name, once->transformed.values());
  }
  for (auto _ : state) {
    auto out = t.fit_transform(x);
    benchmark::DoNotOptimize(out);
  }
}

void BM_SimpleMean(benchmark::State& s) {
  fit_transform(s, SimpleImputer({ImputeStrategy::Mean}), "BM_SimpleMean");
}
void BM_SimpleMedian(benchmark::State& s) {
  fit_transform(s, SimpleImputer({ImputeStrategy::Median}), "BM_SimpleMedian");
}
// Training rows without a missing entry make our donor rule (the u nearest,
// then those having the column) and the peer's (the u nearest among rows
// having the column) pick the same rows, so the outputs can be compared.
void BM_KNNUniform(benchmark::State& state) {
  const Matrix& all = input();
  const std::size_t half = all.rows() / 2;
  const std::span<const double> values = all.values();
  const MatrixView train = *MatrixView::row_major(values.first(half * all.cols()), half, all.cols());
  const MatrixView test = *MatrixView::row_major(values.subspan(half * all.cols()), all.rows() - half, all.cols());
  const KNNImputer t({5, kNaNMarker, KnnWeighting::Uniform});
  auto run = [&]() -> quorvel::Result<Matrix, MlError> {
    auto fitted = t.fit(train);
    if (!fitted.ok()) return quorvel::Err(fitted.error());
    return fitted->transform(test);
  };
  {
    auto once = run();
    if (!once.ok()) {
      state.SkipWithError(once.error().to_string().c_str());
      return;
    }
    save("BM_KNNUniform", once->values());
  }
  for (auto _ : state) {
    auto out = run();
    benchmark::DoNotOptimize(out);
  }
}
void BM_Iterative(benchmark::State& s) {
  fit_transform(s, IterativeImputer({20, 0.0, kNaNMarker, InitialFill::Mean}), "BM_Iterative");
}

void BM_NormalizerL2(benchmark::State& state) {
  const MatrixView x = input();
  const Normalizer t(NormKind::L2);
  save("BM_NormalizerL2", t.transform(x).values());
  for (auto _ : state) {
    auto out = t.transform(x);
    benchmark::DoNotOptimize(out);
  }
}

BENCHMARK(BM_SimpleMean)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SimpleMedian)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_KNNUniform)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_NormalizerL2)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Iterative)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
