// LinearSVC and OneClassSVM, driven by bench_ml_svm_primal.py, which
// writes the inputs (float64, row-major) and sets:
//   BM_LinearSVCFit    C 1, tol 1e-4, max_iter 1000 on QUORVEL_ML_X /
//                      QUORVEL_ML_Y (QUORVEL_ML_SHAPE "rows cols"); the
//                      held-out labels of QUORVEL_ML_TEST_X: linear_svc
//   BM_OneClassSVMFit  rbf, nu 0.5, gamma QUORVEL_ML_GAMMA, tol 1e-3 on
//                      QUORVEL_ML_OX (QUORVEL_ML_OSHAPE); its labels of
//                      QUORVEL_ML_OTEST: one_class
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "ml/svm/svm.hpp"
#include "ml_bench_inputs.hpp"

namespace {

using namespace quorvel::bench::ml_inputs;
using namespace quorvel::ml;
using namespace quorvel::ml::svm;
using quorvel::Result;

auto linear_svc() {
  static const Matrix x = matrix_of("QUORVEL_ML_X", "QUORVEL_ML_SHAPE");
  static const std::vector<double> y = doubles_of("QUORVEL_ML_Y");
  return fit_linear_svc({.C = 1.0, .tol = 1e-4, .max_iter = 1000}, x, y);
}

auto one_class() {
  static const Matrix x = matrix_of("QUORVEL_ML_OX", "QUORVEL_ML_OSHAPE");
  double gamma = 0;
  numbers_of("QUORVEL_ML_GAMMA", gamma);
  NuSVCParams p;
  p.gamma = gamma;
  p.nu = 0.5;
  p.tol = 1e-3;
  return fit_one_class_svm(p, x);
}

void BM_LinearSVCFit(benchmark::State& state) {
  static const bool saved = (save("linear_svc", checked(checked(linear_svc()).predict(
                                                    matrix_of("QUORVEL_ML_TEST_X", "QUORVEL_ML_SHAPE")))),
                             true);
  (void)saved;
  for (auto _ : state) benchmark::DoNotOptimize(linear_svc());
}

void BM_OneClassSVMFit(benchmark::State& state) {
  static const bool saved =
      (save("one_class", checked(checked(one_class()).predict(matrix_of("QUORVEL_ML_OTEST", "QUORVEL_ML_OSHAPE")))),
       true);
  (void)saved;
  for (auto _ : state) benchmark::DoNotOptimize(one_class());
}

}  // namespace

BENCHMARK(BM_LinearSVCFit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneClassSVMFit)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
