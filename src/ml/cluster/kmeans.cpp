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

// The update of Lloyd's step: every centre the mean of its rows, each
// coordinate summed over the rows in row order.
void centre_means(MatrixView x, const std::vector<std::uint64_t>& labels, Matrix& centres,
                  std::vector<std::size_t>& counts) {
  const std::size_t n = x.rows();
  const std::size_t d = x.cols();
  const std::size_t k = centres.rows();
  std::fill(centres.values().begin(), centres.values().end(), 0.0);
  std::fill(counts.begin(), counts.end(), std::size_t{0});
  const bool unit_columns = d < 2 || x.col_stride() == 1;
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = static_cast<std::size_t>(labels[i]);
    double* into = centres.values().data() + c * d;
    if (unit_columns) {
      const double* row = x.data() + static_cast<std::ptrdiff_t>(i) * x.row_stride();
      for (std::size_t f = 0; f < d; ++f) into[f] += row[f];
    } else {
      for (std::size_t f = 0; f < d; ++f) into[f] += x(i, f);
    }
    ++counts[c];
  }
  for (std::size_t c = 0; c < k; ++c) {
    if (counts[c] == 0) continue;
    const auto count = static_cast<double>(counts[c]);
    for (std::size_t f = 0; f < d; ++f) centres(c, f) /= count;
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
  const std::vector<double> norms = max_iter == 0 ? std::vector<double>{} : NearestCentres::row_norms(x, d);
  std::size_t t = 0;
  while (t < max_iter) {
    NearestCentres(centres.view(), d).assign(x, labels, norms);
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
