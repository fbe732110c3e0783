// The kernel support-vector machines, driven by bench_ml_svm.py, which writes
// the inputs (float64, row-major) and sets these figures beside scikit-learn:
//   BM_SvcFit        SVC rbf on QUORVEL_ML_X (QUORVEL_ML_SHAPE "rows cols"),
//                    labels QUORVEL_ML_Y, gamma QUORVEL_ML_GAMMA, C 1, tol 1e-3
//   BM_SvcDecision   that model's decision values of QUORVEL_ML_PRED_X
//                    (QUORVEL_ML_PRED_ROWS rows)
//   BM_SvrFit, BM_NuSvcFit, BM_NuSvrFit   the other three on the first
//                    QUORVEL_ML_SMALL_ROWS rows (targets QUORVEL_ML_T)
// Before timing, the SVC fit saves its decision values of QUORVEL_ML_TEST_X
// (QUORVEL_ML_TEST_ROWS rows) as "test", and the regressors their
// predictions of those rows as "svr" and "nusvr", under QUORVEL_ML_OUT.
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

Matrix matrix_of(const char* file, std::size_t rows, std::size_t cols) {
  auto m = Matrix::from_values(rows, cols, doubles_of(file));
  if (!m.ok()) {
    std::cerr << file << ": " << m.error().to_string() << "\n";
    std::exit(2);
  }
  return std::move(*m);
}

template <class T>
T or_exit(quorvel::Result<T, MlError> r) {
  if (!r.ok()) {
    std::cerr << r.error().to_string() << "\n";
    std::exit(2);
  }
  return std::move(r).value();
}

struct Data {
  Matrix x, test, pred, small;
  std::vector<double> y, t, small_y, small_t;
  double gamma = 0;
};

const Data& data() {
  static const Data d = [] {
    std::size_t rows = 0, cols = 0, test_rows = 0, pred_rows = 0, small_rows = 0;
    numbers_of("QUORVEL_ML_SHAPE", rows, cols);
    numbers_of("QUORVEL_ML_TEST_ROWS", test_rows);
    numbers_of("QUORVEL_ML_PRED_ROWS", pred_rows);
    numbers_of("QUORVEL_ML_SMALL_ROWS", small_rows);
    Data out{matrix_of("QUORVEL_ML_X", rows, cols), matrix_of("QUORVEL_ML_TEST_X", test_rows, cols),
             matrix_of("QUORVEL_ML_PRED_X", pred_rows, cols), Matrix(small_rows, cols),
             doubles_of("QUORVEL_ML_Y"), doubles_of("QUORVEL_ML_T"), {}, {}, 0};
    for (std::size_t i = 0; i < small_rows; ++i) {
      for (std::size_t j = 0; j < cols; ++j) out.small(i, j) = out.x(i, j);
    }
    out.small_y.assign(out.y.begin(), out.y.begin() + static_cast<std::ptrdiff_t>(small_rows));
    out.small_t.assign(out.t.begin(), out.t.begin() + static_cast<std::ptrdiff_t>(small_rows));
    const char* gamma = std::getenv("QUORVEL_ML_GAMMA");
    out.gamma = gamma ? std::strtod(gamma, nullptr) : 1.0 / static_cast<double>(cols);
    return out;
  }();
  return d;
}

SVCParams svc_params() {
  SVCParams p;
  p.gamma = data().gamma;
  return p;
}
SVRParams svr_params() {
  SVRParams p;
  p.gamma = data().gamma;
  return p;
}
NuSVCParams nu_svc_params() {
  NuSVCParams p;
  p.gamma = data().gamma;
  return p;
}
NuSVRParams nu_svr_params() {
  NuSVRParams p;
  p.gamma = data().gamma;
  return p;
}

const FittedSVC& fitted() {
  static const FittedSVC model = [] {
    const Data& d = data();
    FittedSVC m = or_exit(fit_svc(svc_params(), d.x, d.y));
    save("test", or_exit(m.decision_function(d.test)));
    return m;
  }();
  return model;
}

void BM_SvcFit(benchmark::State& state) {
  const Data& d = data();
  fitted();
  for (auto _ : state) benchmark::DoNotOptimize(fit_svc(svc_params(), d.x, d.y));
}

void BM_SvcDecision(benchmark::State& state) {
  const Data& d = data();
  const FittedSVC& m = fitted();
  for (auto _ : state) benchmark::DoNotOptimize(m.decision_function(d.pred));
}

void BM_SvrFit(benchmark::State& state) {
  const Data& d = data();
  save("svr", or_exit(or_exit(fit_svr(svr_params(), d.small, d.small_t)).predict(d.test)));
  for (auto _ : state) benchmark::DoNotOptimize(fit_svr(svr_params(), d.small, d.small_t));
}

void BM_NuSvcFit(benchmark::State& state) {
  const Data& d = data();
  for (auto _ : state) benchmark::DoNotOptimize(fit_nu_svc(nu_svc_params(), d.small, d.small_y));
}

void BM_NuSvrFit(benchmark::State& state) {
  const Data& d = data();
  save("nusvr", or_exit(or_exit(fit_nu_svr(nu_svr_params(), d.small, d.small_t)).predict(d.test)));
  for (auto _ : state) benchmark::DoNotOptimize(fit_nu_svr(nu_svr_params(), d.small, d.small_t));
}

}  // namespace

BENCHMARK(BM_SvcFit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SvcDecision)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SvrFit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NuSvcFit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NuSvrFit)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
