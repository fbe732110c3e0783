// Data profiling, driven by bench_ml_profiling.py, which writes the matrix
// (row-major float64, QUORVEL_ML_PROFILE_X with QUORVEL_ML_PROFILE_ROWS and
// QUORVEL_ML_PROFILE_COLS) and sets these figures beside numpy and
// scipy.stats:
//   BM_Profile          the whole DataExplorer::profile
//   BM_SameStatistics   only what the peer computes: per column the
//                       quartiles of the sorted values, mean, std, skewness
//                       and kurtosis, and the Spearman matrix
// BM_Profile writes the figures once to QUORVEL_ML_PROFILE_OUT (one line per
// column: q25 median q75 mean std skewness kurtosis; then the Spearman
// matrix row by row), for the script to compare with the peer's.
#include <benchmark/benchmark.h>

#include <oneapi/tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "ml/core/checks.hpp"
#include "ml/core/pool.hpp"
#include "ml/profiling/profiling.hpp"

namespace {

using namespace quorvel::ml;
using namespace quorvel::ml::profiling;

struct Data {
  std::vector<double> values;
  std::size_t rows = 0, cols = 0;
};

const Data& data() {
  static const Data d = [] {
    const char* path = std::getenv("QUORVEL_ML_PROFILE_X");
    const char* rows = std::getenv("QUORVEL_ML_PROFILE_ROWS");
    const char* cols = std::getenv("QUORVEL_ML_PROFILE_COLS");
    if (path == nullptr || rows == nullptr || cols == nullptr) {
      std::cerr << "bench_ml_profiling: set QUORVEL_ML_PROFILE_X, _ROWS and _COLS (bench_ml_profiling.py does)\n";
      std::exit(2);
    }
    Data out;
    out.rows = std::strtoull(rows, nullptr, 10);
    out.cols = std::strtoull(cols, nullptr, 10);
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    out.values.resize(bytes.size() / sizeof(double));
    std::memcpy(out.values.data(), bytes.data(), out.values.size() * sizeof(double));
    if (out.values.size() != out.rows * out.cols) {
      std::cerr << "bench_ml_profiling: the matrix file holds " << out.values.size() << " values\n";
      std::exit(2);
    }
    return out;
  }();
  return d;
}

MatrixView view() { return *MatrixView::row_major(data().values, data().rows, data().cols); }

void write_figures(const DataProfile& p) {
  const char* path = std::getenv("QUORVEL_ML_PROFILE_OUT");
  if (path == nullptr) return;
  std::FILE* f = std::fopen(path, "w");
  if (f == nullptr) return;
  auto num = [](const std::optional<double>& v) { return v ? *v : std::nan(""); };
  for (const auto& c : p.columns) {
    std::fprintf(f, "%.17g %.17g %.17g %.17g %.17g %.17g %.17g\n", num(c.q25), num(c.median), num(c.q75), num(c.mean),
                 num(c.std), num(c.skewness), num(c.kurtosis));
  }
  const Matrix& s = *p.spearman_correlation;
  for (std::size_t i = 0; i < s.rows(); ++i) {
    for (std::size_t j = 0; j < s.cols(); ++j) std::fprintf(f, "%.17g ", s(i, j));
    std::fprintf(f, "\n");
  }
  std::fclose(f);
}

void BM_Profile(benchmark::State& state) {
  const MatrixView x = view();
  auto once = DataExplorer::profile(x);
  if (!once.ok() || !once->spearman_correlation) {
    state.SkipWithError("the profile failed");
    return;
  }
  write_figures(*once);
  for (auto _ : state) {
    auto p = DataExplorer::profile(x);
    benchmark::DoNotOptimize(p);
  }
}

void BM_SameStatistics(benchmark::State& state) {
  const MatrixView x = view();
  const std::size_t n = x.rows(), c = x.cols();
  for (auto _ : state) {
    std::vector<std::array<double, 7>> figures(c);
    pool().execute([&] {
      tbb::parallel_for(std::size_t{0}, c, [&](std::size_t j) {
        std::vector<double> v(n);
        for (std::size_t k = 0; k < n; ++k) v[k] = x(k, j);
        const auto m = detail::standardised_moments(v);
        std::vector<double> sorted = v;
        std::sort(sorted.begin(), sorted.end(), nan_last_less);
        figures[j] = {*quantile_sorted(sorted, 0.25), *quantile_sorted(sorted, 0.5), *quantile_sorted(sorted, 0.75),
                      m.mean, m.sigma, *skewness_of(v), *kurtosis_of(v)};
      });
    });
    auto s = spearman_correlation_matrix(x);
    benchmark::DoNotOptimize(figures);
    benchmark::DoNotOptimize(s);
  }
}

BENCHMARK(BM_Profile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SameStatistics)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
