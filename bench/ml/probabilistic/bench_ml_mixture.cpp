// The Gaussian mixture fit, driven by bench_ml_mixture.py, which writes the
// input (float64, row-major) and sets these figures beside scikit-learn:
//   BM_MixtureFit  Full mixture fit on QUORVEL_ML_X (QUORVEL_ML_SHAPE "rows
//                  cols"), K, seed, tol and max_iter from QUORVEL_ML_GMM
//                  ("K seed tol max_iter"), reg_covar 1e-6
// Before timing, the fit saves its initial means ("init_means": the rows its
// seeded shuffle picks, for the peer's means_init), the per-feature variances
// ("variance", for the peer's precisions_init), the final lower bound and
// n_iter ("result") under QUORVEL_ML_OUT.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <iostream>
#include <vector>

#include "ml/core/rng.hpp"
#include "ml/probabilistic/mixture/gaussian_mixture.hpp"
#include "ml_bench_inputs.hpp"

namespace {

using namespace quorvel::bench::ml_inputs;
using namespace quorvel::ml;
using namespace quorvel::ml::probabilistic;

const Matrix& x() {
  static const Matrix m = [] {
    std::size_t rows = 0, cols = 0;
    numbers_of("QUORVEL_ML_SHAPE", rows, cols);
    auto r = Matrix::from_values(rows, cols, doubles_of("QUORVEL_ML_X"));
    if (!r.ok()) {
      std::cerr << r.error().to_string() << "\n";
      std::exit(2);
    }
    return std::move(*r);
  }();
  return m;
}

GaussianMixtureParams params() {
  std::size_t k = 0, seed = 0, max_iter = 0;
  double tol = 0;
  numbers_of("QUORVEL_ML_GMM", k, seed, tol, max_iter);
  GaussianMixtureParams p{.n_components = static_cast<std::int64_t>(k), .tol = tol,
                          .max_iter = static_cast<std::int64_t>(max_iter)};
  p.random_state = seed;
  return p;
}

void save_reference() {
  static const bool done = [] {
    const GaussianMixtureParams p = params();
    MlRng rng(*p.random_state);
    const auto idx = shuffled_indices(rng, x().rows(), static_cast<std::size_t>(p.n_components));
    std::vector<double> means;
    for (std::size_t i : idx) {
      for (std::size_t j = 0; j < x().cols(); ++j) means.push_back(x()(i, j));
    }
    save("init_means", means);
    std::vector<double> mean(x().cols(), 0.0), var(x().cols(), 0.0);
    for (std::size_t i = 0; i < x().rows(); ++i) {
      for (std::size_t j = 0; j < x().cols(); ++j) mean[j] += x()(i, j);
    }
    for (double& v : mean) v /= static_cast<double>(x().rows());
    for (std::size_t i = 0; i < x().rows(); ++i) {
      for (std::size_t j = 0; j < x().cols(); ++j) var[j] += (x()(i, j) - mean[j]) * (x()(i, j) - mean[j]);
    }
    for (double& v : var) v /= static_cast<double>(x().rows());
    save("variance", var);
    auto fitted = fit_gaussian_mixture(p, x());
    if (!fitted.ok()) {
      std::cerr << fitted.error().to_string() << "\n";
      std::exit(2);
    }
    save("result", std::vector<double>{fitted->lower_bound, static_cast<double>(fitted->n_iter)});
    return true;
  }();
  (void)done;
}

void BM_MixtureFit(benchmark::State& state) {
  save_reference();
  const GaussianMixtureParams p = params();
  for (auto _ : state) benchmark::DoNotOptimize(fit_gaussian_mixture(p, x()));
}

}  // namespace

BENCHMARK(BM_MixtureFit)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_MAIN();
