// MiniBatchKMeans: k-means++ starts, then batches of min(batch_size,
// n_samples) rows drawn with replacement, each moving its nearest centre by
// a per-centre rate 1 / (rows that centre has absorbed in the run). The
// n_init runs go to the shared pool, each from its pre-drawn seed and
// gathered in seed order, so the fit does not depend on the thread count;
// the run of strictly smallest inertia is kept.
//
// fit checks, in order: check_finite; n_clusters in [1, n_samples];
// batch_size, max_iter, n_init >= 0; tol not NaN; the labels and centres
// through check_dense_size. n_init 0 gives InvalidInput "MiniBatchKMeans
// failed to produce any result". A run stops when tol > the iteration's
// summed squared centre shift (so batch_size 0 stops after one iteration
// when tol > 0, and tol 0 always runs max_iter). The labels and inertia are
// the nearest-centre rule against the final centres.
//
// Registered as "MiniBatchKMeans"; its predict is the nearest-centre rule
// over cluster_centers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"

namespace quorvel::ml::cluster {

struct FittedMiniBatchKMeans {
  Matrix cluster_centers;
  std::vector<std::uint64_t> labels;
  double inertia = 0.0;
  std::size_t n_iter = 0;
  friend bool operator==(const FittedMiniBatchKMeans&, const FittedMiniBatchKMeans&) = default;
};

struct MiniBatchKMeans {
  static constexpr std::string_view name = "MiniBatchKMeans";
  std::optional<std::uint64_t> random_state = std::nullopt;
  std::int64_t n_clusters = 8;
  std::int64_t batch_size = 100;
  std::int64_t max_iter = 100;
  double tol = 0.0001;
  std::int64_t n_init = 3;

  static Result<FittedMiniBatchKMeans, MlError> fit(const MiniBatchKMeans& config, MatrixView x);
  static std::vector<double> predict(const FittedMiniBatchKMeans& fitted, MatrixView x);
  // "batch_size", "max_iter", "n_clusters", all Int.
  ParamMap get_params() const;
  // Those three from Int values; random_state, tol and n_init are kept.
  MiniBatchKMeans with_params(const ParamMap& params) const;
};

}  // namespace quorvel::ml::cluster
