// KMeans: Lloyd iterations from k-means++ starts, n_init runs on the shared
// pool, the run of strictly smallest inertia kept (ties to the earlier run).
//
// fit checks, in order: check_finite (its error unchanged); n_clusters in
// [1, n_samples] ("must be in [1, 5], got 8"; an empty X ends here);
// max_iter >= 0; tol not NaN; n_init >= 0 (a negative count is refused, never
// read as a huge unsigned one); the labels and centres through
// check_dense_size. The master generator (make_rng of random_state) then
// gives n_init seeds one after another; run r owns make_rng(seed r) and its
// buffers and only reads X, and the results are gathered in seed order, so
// the fit does not depend on the number of threads. n_init 0 gives
// InvalidInput "KMeans failed to produce any result".
//
// A run stops when tol > the summed squared centre shift of an iteration
// (strictly: tol 0 always runs max_iter iterations) or after max_iter; its
// labels are those of the last assignment (no re-assignment against the
// last centres), an empty cluster keeps the zero centre, and with max_iter 0
// the centres are the seeding, every label 0 and n_iter 0. inertia measures
// each row against the centre of its label.
//
// The assignment step takes its distances from BLAS by blocks of rows and
// settles close calls by the column-order sum (NearestCentres, frame.hpp),
// so labels are the direct rule's. The runs advance together: one product
// per block labels the block for several runs, and the block, still in
// cache, is added into the update's sums at once, so X is read once a step
// for all of them. The update sums each coordinate in row order within
// chunks of rows fixed by n, k and d, then over the chunks in order. The
// assignment, the seeding's distances and the inertia's terms split rows
// over the pool in fixed blocks: a run's result is the same bit for bit on
// any number of threads and whatever runs share its steps.
//
// KMeans is not registered; Python reaches it directly, and new rows are
// labelled by nearest_centre_labels (frame.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/result.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"

namespace quorvel::ml::cluster {

struct FittedKMeans {
  Matrix cluster_centers;
  std::vector<std::uint64_t> labels;
  double inertia = 0.0;
  std::size_t n_iter = 0;
  friend bool operator==(const FittedKMeans&, const FittedKMeans&) = default;
};

struct KMeans {
  std::optional<std::uint64_t> random_state = std::nullopt;
  std::int64_t n_clusters = 8;
  std::int64_t max_iter = 300;
  double tol = 0.0001;
  std::int64_t n_init = 10;

  static Result<FittedKMeans, MlError> fit(const KMeans& config, MatrixView x);
  // "max_iter" and "n_clusters", both Int.
  ParamMap get_params() const;
};

// One run from `seed` with k clusters and max_iter iterations (both already
// checked); never fails.
FittedKMeans kmeans_single_run(MatrixView x, std::size_t k, std::size_t max_iter, double tol, std::uint64_t seed);

}  // namespace quorvel::ml::cluster
