#include "ml/cluster/kmeans.hpp"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "ml/cluster/frame.hpp"
#include "ml/core/checks.hpp"
#include "ml/core/pool.hpp"
#include "ml/core/rng.hpp"

namespace quorvel::ml::cluster {

namespace {

// Rows per pool task in the passes over X: the blocks depend on n alone.
constexpr std::size_t kRowBlock = 2048;
// Features per task of the update: each task walks all rows in order.
constexpr std::size_t kFeatureBlock = 8;

// The update of Lloyd's step: every centre the mean of its rows, each
// coordinate summed over the rows in row order. Feature blocks go to pool
// tasks, which keeps that order and so the plain loop's sums bit for bit.
void centre_means(MatrixView x, const std::vector<std::uint64_t>& labels, Matrix& centres,
                  std::vector<std::size_t>& counts) {
  const std::size_t n = x.rows();
  const std::size_t d = x.cols();
  const std::size_t k = centres.rows();
  std::fill(counts.begin(), counts.end(), std::size_t{0});
  for (std::size_t i = 0; i < n; ++i) ++counts[static_cast<std::size_t>(labels[i])];
  const std::size_t blocks = (d + kFeatureBlock - 1) / kFeatureBlock;
  auto sum_features = [&](std::size_t b) {
    const std::size_t f0 = b * kFeatureBlock;
    const std::size_t width = std::min(kFeatureBlock, d - f0);
    std::vector<double> sums(k * width, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
      double* into = sums.data() + static_cast<std::size_t>(labels[i]) * width;
      for (std::size_t f = 0; f < width; ++f) into[f] += x(i, f0 + f);
    }
    for (std::size_t c = 0; c < k; ++c) {
      const double count = static_cast<double>(counts[c]);
      for (std::size_t f = 0; f < width; ++f) {
        centres(c, f0 + f) = counts[c] == 0 ? 0.0 : sums[c * width + f] / count;
      }
    }
  };
  if (blocks <= 1 || n < kRowBlock) {
    for (std::size_t b = 0; b < blocks; ++b) sum_features(b);
  } else {
    pool().execute([&] { tbb::parallel_for(std::size_t{0}, blocks, sum_features); });
  }
}

}  // namespace

FittedKMeans kmeans_single_run(MatrixView x, std::size_t k, std::size_t max_iter, double tol, std::uint64_t seed) {
  const std::size_t n = x.rows();
  const std::size_t d = x.cols();
  MlRng rng = make_rng(seed);
  Matrix centres = kmeans_plus_plus(x, k, rng);
  std::vector<std::uint64_t> labels(n, 0);
  std::vector<std::size_t> counts(k);
  std::size_t t = 0;
  while (t < max_iter) {
    NearestCentres(centres.view(), d).assign(x, labels);
    Matrix previous = centres;
    centre_means(x, labels, centres, counts);
    ++t;
    double shift = 0.0;
    const auto now = centres.values();
    const auto before = previous.values();
    for (std::size_t e = 0; e < now.size(); ++e) {
      const double diff = now[e] - before[e];
      shift += diff * diff;
    }
    if (tol > shift) break;
  }
  const double inertia = labelled_inertia(x, centres.view(), labels);
  return FittedKMeans{std::move(centres), std::move(labels), inertia, t};
}

Result<FittedKMeans, MlError> KMeans::fit(const KMeans& config, MatrixView x) {
  QV_TRY(check_finite(x));
  QV_TRY_ASSIGN(const std::size_t k, check_n_clusters(config.n_clusters, x.rows()));
  QV_TRY_ASSIGN(const std::size_t max_iter, cluster_count("max_iter", config.max_iter));
  QV_TRY(check_not_nan("tol", config.tol));
  QV_TRY_ASSIGN(const std::size_t n_init, cluster_count("n_init", config.n_init));
  QV_TRY(check_dense_size(x.rows(), 1));
  QV_TRY(check_dense_size(k, x.cols()));

  MlRng master = make_rng(config.random_state);
  std::vector<std::uint64_t> seeds(n_init);
  for (std::uint64_t& seed : seeds) seed = master.next_u64();
  std::vector<FittedKMeans> runs(n_init);
  pool().execute([&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n_init), [&](const tbb::blocked_range<std::size_t>& r) {
      for (std::size_t i = r.begin(); i != r.end(); ++i) runs[i] = kmeans_single_run(x, k, max_iter, config.tol, seeds[i]);
    });
  });
  if (runs.empty()) return Err(MlError::invalid_input("KMeans failed to produce any result"));
  std::size_t best = 0;
  for (std::size_t i = 1; i < runs.size(); ++i) {
    if (runs[best].inertia > runs[i].inertia) best = i;
  }
  return std::move(runs[best]);
}

ParamMap KMeans::get_params() const {
  return ParamWriter().count("n_clusters", n_clusters).count("max_iter", max_iter).take();
}

}  // namespace quorvel::ml::cluster
