// The ML linear algebra, driven by bench_ml_linalg.py, which writes the
// inputs (float64, row-major) and sets these figures beside numpy.linalg,
// scikit-learn's randomized_svd and a numpy loop of the same sweeps:
//   BM_Svd, BM_Qr, BM_Pinv       on QUORVEL_ML_A (rows x cols from QUORVEL_ML_A_SHAPE)
//   BM_Solve                     QUORVEL_ML_SQUARE (n x n) with QUORVEL_ML_RHS (n x k)
//   BM_RandomizedSvd             QUORVEL_ML_WIDE, QUORVEL_ML_RSVD "components oversamples iterations"
//   BM_CoordinateDescent         QUORVEL_ML_CD_X, QUORVEL_ML_CD_Y, QUORVEL_ML_CD "sweeps alpha l1_ratio"
// Before timing, each writes its results once under QUORVEL_ML_OUT
// (<name>_<factor>.f64) for the script to check against the peer's.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "ml/core/rng.hpp"
#include "ml/linalg/linalg.hpp"
#include "ml_bench_inputs.hpp"

namespace {

using namespace quorvel::bench::ml_inputs;
using namespace quorvel::ml;

Matrix matrix_of(const char* variable, std::size_t rows, std::size_t cols) {
  auto m = Matrix::from_values(rows, cols, doubles_of(variable));
  if (!m.ok()) {
    std::cerr << variable << ": " << m.error().to_string() << "\n";
    std::exit(2);
  }
  return std::move(*m);
}

Matrix input_a() {
  std::size_t rows = 0, cols = 0;
  numbers_of("QUORVEL_ML_A_SHAPE", rows, cols);
  return matrix_of("QUORVEL_ML_A", rows, cols);
}

template <class R>
bool check(benchmark::State& state, const R& r) {
  if (r.ok()) return true;
  state.SkipWithError(r.error().to_string().c_str());
  return false;
}

void BM_Svd(benchmark::State& state) {
  const Matrix a = input_a();
  auto once = linalg::svd(a);
  if (!check(state, once)) return;
  save("svd_u", once->u.values());
  save("svd_s", once->s);
  save("svd_vt", once->vt.values());
  for (auto _ : state) benchmark::DoNotOptimize(linalg::svd(a));
}

void BM_Qr(benchmark::State& state) {
  const Matrix a = input_a();
  auto once = linalg::qr(a);
  if (!check(state, once)) return;
  save("qr_q", once->q.values());
  save("qr_r", once->r.values());
  for (auto _ : state) benchmark::DoNotOptimize(linalg::qr(a));
}

void BM_Pinv(benchmark::State& state) {
  const Matrix a = input_a();
  auto once = linalg::pinv(a);
  if (!check(state, once)) return;
  save("pinv_p", once->values());
  for (auto _ : state) benchmark::DoNotOptimize(linalg::pinv(a));
}

void BM_Solve(benchmark::State& state) {
  std::size_t n = 0, k = 0;
  numbers_of("QUORVEL_ML_SOLVE_SHAPE", n, k);
  const Matrix a = matrix_of("QUORVEL_ML_SQUARE", n, n);
  const Matrix b = matrix_of("QUORVEL_ML_RHS", n, k);
  auto once = linalg::solve(a, b);
  if (!check(state, once)) return;
  save("solve_x", once->values());
  for (auto _ : state) benchmark::DoNotOptimize(linalg::solve(a, b));
}

void BM_RandomizedSvd(benchmark::State& state) {
  std::size_t rows = 0, cols = 0, components = 0, oversamples = 0, iterations = 0;
  numbers_of("QUORVEL_ML_WIDE_SHAPE", rows, cols);
  numbers_of("QUORVEL_ML_RSVD", components, oversamples, iterations);
  const Matrix a = matrix_of("QUORVEL_ML_WIDE", rows, cols);
  MlRng first(0);
  auto once = linalg::randomized_svd(a, components, oversamples, iterations, first);
  if (!check(state, once)) return;
  save("rsvd_s", once->s);
  for (auto _ : state) {
    MlRng rng(0);
    benchmark::DoNotOptimize(linalg::randomized_svd(a, components, oversamples, iterations, rng));
  }
}

void BM_CoordinateDescent(benchmark::State& state) {
  std::size_t rows = 0, cols = 0;
  std::uint64_t sweeps = 0;
  double alpha = 0, l1_ratio = 0;
  numbers_of("QUORVEL_ML_CD_SHAPE", rows, cols);
  numbers_of("QUORVEL_ML_CD", sweeps, alpha, l1_ratio);
  const Matrix x = matrix_of("QUORVEL_ML_CD_X", rows, cols);
  const std::vector<double> y = doubles_of("QUORVEL_ML_CD_Y");
  // tol 0: every sweep runs, as in the peer's loop.
  auto once = linalg::coordinate_descent(x, y, sweeps, std::nullopt, alpha, l1_ratio, 0.0);
  if (!check(state, once)) return;
  save("cd_history", once->objective_history);
  save("cd_coef", once->coef);
  for (auto _ : state) {
    benchmark::DoNotOptimize(linalg::coordinate_descent(x, y, sweeps, std::nullopt, alpha, l1_ratio, 0.0));
  }
}

BENCHMARK(BM_Svd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Qr)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pinv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Solve)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RandomizedSvd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CoordinateDescent)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
