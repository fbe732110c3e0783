#include "ml/cluster/kmeans.hpp"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include <limits>
#include <utility>

#include "ml/cluster/frame.hpp"
#include "ml/core/checks.hpp"
#include "ml/core/pool.hpp"
#include "ml/core/rng.hpp"

namespace quorvel::ml::cluster {

FittedKMeans kmeans_single_run(MatrixView x, std::size_t k, std::size_t max_iter, double tol, std::uint64_t seed) {
  const std::size_t n = x.rows();
  const std::size_t d = x.cols();
  MlRng rng = make_rng(seed);
  Matrix centres = kmeans_plus_plus(x, k, rng);
  std::vector<std::uint64_t> labels(n, 0);
  std::vector<std::size_t> counts(k);
  std::vector<double> row(d);
  std::vector<double> dist(k);
  std::size_t t = 0;
  while (t < max_iter) {
    const CentreTable table(centres.view(), d);
    for (std::size_t i = 0; i < n; ++i) {
      table.distances(x, i, row.data(), dist.data());
      double best = std::numeric_limits<double>::max();
      for (std::size_t j = 0; j < k; ++j) {
        if (dist[j] < best) {
          best = dist[j];
          labels[i] = j;
        }
      }
    }
    Matrix previous = centres;
    std::fill(centres.values().begin(), centres.values().end(), 0.0);
    std::fill(counts.begin(), counts.end(), std::size_t{0});
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t c = static_cast<std::size_t>(labels[i]);
      for (std::size_t f = 0; f < d; ++f) centres(c, f) += x(i, f);
      ++counts[c];
    }
    for (std::size_t c = 0; c < k; ++c) {
      if (counts[c] == 0) continue;
      const auto count = static_cast<double>(counts[c]);
      for (std::size_t f = 0; f < d; ++f) centres(c, f) /= count;
    }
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
  double inertia = 0.0;
  const MatrixView final_centres = centres.view();
  for (std::size_t i = 0; i < n; ++i) {
    inertia += squared_distance(x, i, final_centres, static_cast<std::size_t>(labels[i]), d);
  }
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
