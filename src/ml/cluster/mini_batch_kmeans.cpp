/*
 * Fits k centres from small random batches instead of full passes over the rows, repeats this from
 * several seeds and keeps one result. The fit validates the configuration, draws the seeds
 * serially and hands one run per seed to the pool. A run owns its generator, centres and counts,
 * and shares only the read-only input and settings. Full passes over the input are left to the
 * seeding and to the final labelling and inertia, which make the runs comparable.
 */
#include "ml/cluster/mini_batch_kmeans.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "ml/cluster/frame.hpp"
#include "ml/core/checks.hpp"
#include "ml/core/pool.hpp"
#include "ml/core/rng.hpp"

namespace quorvel::ml::cluster {
namespace {

FittedMiniBatchKMeans mini_batch_run(MatrixView x, std::size_t k, std::size_t batch, std::size_t max_iter,
                                     double tol, std::uint64_t seed) {
  const std::size_t n = x.rows();
  const std::size_t d = x.cols();
  MlRng rng = make_rng(seed);
  Matrix centres = kmeans_plus_plus(x, k, rng);
  std::vector<std::uint64_t> counts(k, 0);
  std::vector<std::size_t> rows(batch);
  Matrix drawn(batch, d);
  std::vector<std::uint64_t> labels(batch, 0);
  std::size_t t = 0;
  while (t < max_iter) {
    // The draws are independent, so one row can appear twice in a batch and then moves its centre
    // twice.
    for (std::size_t& row : rows) row = static_cast<std::size_t>(uniform_index_u64(rng, n));
    // This snapshot serves twice: the whole batch is assigned against it, so updates within the
    // batch cannot change a label, and the shift is measured from it.
    Matrix previous = centres;
    for (std::size_t b = 0; b < batch; ++b) {
      for (std::size_t f = 0; f < d; ++f) drawn(b, f) = x(rows[b], f);
    }
    std::fill(labels.begin(), labels.end(), std::uint64_t{0});
    NearestCentres(previous.view(), d).assign(drawn.view(), labels);
    for (std::size_t b = 0; b < batch; ++b) {
      const auto c = static_cast<std::size_t>(labels[b]);
      ++counts[c];
      // The counts last for the whole run, so a centre becomes the running mean of its rows. Rows
      // 4, 8 and 9 take it to 4, then (8 - 4) / 2 + 4 = 6, then (9 - 6) / 3 + 6 = 7. The first row
      // has rate 1 and replaces the seeded position.
      const double eta = 1.0 / static_cast<double>(counts[c]);
      for (std::size_t f = 0; f < d; ++f) centres(c, f) = (x(rows[b], f) - centres(c, f)) * eta + centres(c, f);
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
  // The batch labels cover only drawn rows and predate the last update, so all rows are labelled
  // again here.
  std::vector<std::uint64_t> final_labels = nearest_centre_labels(centres.view(), x);
  const double inertia = labelled_inertia(x, centres.view(), final_labels);
  return FittedMiniBatchKMeans{std::move(centres), std::move(final_labels), inertia, t};
}

}  // namespace

Result<FittedMiniBatchKMeans, MlError> MiniBatchKMeans::fit(const MiniBatchKMeans& config, MatrixView x) {
  QV_TRY(check_finite(x));
  QV_TRY_ASSIGN(const std::size_t k, check_n_clusters(config.n_clusters, x.rows()));
  QV_TRY_ASSIGN(const std::size_t batch_size, cluster_count("batch_size", config.batch_size));
  QV_TRY_ASSIGN(const std::size_t max_iter, cluster_count("max_iter", config.max_iter));
  QV_TRY(check_not_nan("tol", config.tol));
  QV_TRY_ASSIGN(const std::size_t n_init, cluster_count("n_init", config.n_init));
  QV_TRY(check_dense_size(x.rows(), 1));
  QV_TRY(check_dense_size(k, x.cols()));
  // A batch_size of 100 on 30 rows makes 30 draws, which with replacement need not reach every
  // row.
  const std::size_t batch = std::min(batch_size, x.rows());

  MlRng master = make_rng(config.random_state);
  std::vector<std::uint64_t> seeds(n_init);
  for (std::uint64_t& seed : seeds) seed = master.next_u64();
  std::vector<FittedMiniBatchKMeans> runs(n_init);
  // runs already has its full size and each task writes only its own slot, so no lock is needed.
  for_each_index(n_init, [&](std::size_t r) { runs[r] = mini_batch_run(x, k, batch, max_iter, config.tol, seeds[r]); });
  std::optional<FittedMiniBatchKMeans> best;
  for (FittedMiniBatchKMeans& run : runs) {
    // The strict comparison leaves the earlier run in place on equal inertia.
    if (!best || best->inertia > run.inertia) best = std::move(run);
  }
  if (!best) return Err(MlError::invalid_input("MiniBatchKMeans failed to produce any result"));
  return std::move(*best);
}

std::vector<double> MiniBatchKMeans::predict(const FittedMiniBatchKMeans& fitted, MatrixView x) {
  // The same rule gave the fitted labels, so predicting the training rows returns those labels.
  return labels_as_floats(nearest_centre_labels(fitted.cluster_centers.view(), x));
}

ParamMap MiniBatchKMeans::get_params() const {
  return ParamWriter().count("n_clusters", n_clusters).count("batch_size", batch_size).count("max_iter", max_iter).take();
}

MiniBatchKMeans MiniBatchKMeans::with_params(const ParamMap& params) const {
  MiniBatchKMeans next = *this;
  ParamReader(params).count("n_clusters", next.n_clusters).count("batch_size", next.batch_size).count("max_iter", next.max_iter);
  return next;
}

}  // namespace quorvel::ml::cluster
