// What the clustering members share: the label conventions, the
// nearest-centre rule, the DynEstimator / DynFittedModel glue of a
// registered clusterer and the k-means++ seeding of the k-means members.
//
// Labels: centre- and graph-based members give unsigned cluster numbers from
// 0; density-based members and affinity propagation give signed ones, with
// kNoiseLabel (-1) for a row in no cluster. Through DynFittedModel::predict
// every label leaves as a float of the same value.
//
// A registered member plugs into the glue with its config record, which has
//   static fit(const Config&, MatrixView)     -> Result<Fitted, MlError>
//   get_params() const                        -> ParamMap (sorted by key)
//   with_params(const ParamMap&) const        -> Config (never fails; only
//                                                known keys of the expected kind)
//   static predict(const Fitted&, MatrixView) -> std::vector<double> (never fails)
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/core/rng.hpp"

namespace quorvel::ml::cluster {

inline constexpr std::int64_t kNoiseLabel = -1;

// For each row of X, the index of the nearest centre by squared Euclidean
// distance over the first min(X.cols, centres.cols) columns, summed in
// column order. The search starts from the largest finite double with label
// 0 and moves only on a strictly smaller distance, so ties go to the lower
// centre and a row with no centres (or no common columns) gets 0.
std::vector<std::uint64_t> nearest_centre_labels(MatrixView centres, MatrixView x);

// Labels as the floats predict gives.
std::vector<double> labels_as_floats(const std::vector<std::uint64_t>& labels);
std::vector<double> labels_as_floats(const std::vector<std::int64_t>& labels);

// The nearest-centre predict of the centre-based registered members; with no
// centres every row gets `empty_label`.
std::vector<double> predict_nearest_centre(MatrixView centres, MatrixView x, double empty_label);

template <class Config, class Fitted>
class FittedClusterer final : public DynFittedModel {
 public:
  explicit FittedClusterer(Fitted fitted) : fitted_(std::move(fitted)) {}
  Result<std::vector<double>, MlError> predict(MatrixView x) const override { return Config::predict(fitted_, x); }
  const Fitted& fitted() const noexcept { return fitted_; }

 private:
  Fitted fitted_;
};

// A registered clusterer: fit ignores y and the options and passes the
// member's error on unchanged.
template <class Config>
class ClustererEstimator final : public DynEstimator {
 public:
  ClustererEstimator() = default;
  explicit ClustererEstimator(Config config) : config_(std::move(config)) {}

  Result<std::unique_ptr<DynFittedModel>, MlError> fit(MatrixView x, VectorView /*y*/,
                                                       const FitOptions& /*options*/) const override {
    auto fitted = Config::fit(config_, x);
    if (!fitted.ok()) return Err(std::move(fitted).error());
    using Fitted = std::decay_t<decltype(fitted.value())>;
    return std::unique_ptr<DynFittedModel>(
        std::make_unique<FittedClusterer<Config, Fitted>>(std::move(fitted).value()));
  }
  ParamMap get_params() const override { return config_.get_params(); }
  Result<std::unique_ptr<DynEstimator>, MlError> with_params(const ParamMap& params) const override {
    return std::unique_ptr<DynEstimator>(std::make_unique<ClustererEstimator>(config_.with_params(params)));
  }
  std::unique_ptr<DynEstimator> clone_box() const override { return std::make_unique<ClustererEstimator>(config_); }
  EstimatorKind kind() const override { return EstimatorKind::Clusterer; }  // clusterer_kind()

  const Config& config() const noexcept { return config_; }

 private:
  Config config_;
};

// The k-means++ seeding shared by KMeans and MiniBatchKMeans: centre 0 is a
// uniform row, each further centre a row drawn with probability
// proportional to its squared distance to the nearest chosen centre (a
// total that the running sum never reaches falls back to row 0). Gives the
// k x d centres; draws from `rng` in that order.
Matrix kmeans_plus_plus(MatrixView x, std::size_t k, MlRng& rng);

// A uniform index in [0, n) (n > 0) from 64-bit draws by widening
// multiplication with rejection, whatever the size of n.
std::uint64_t uniform_index_u64(MlRng& rng, std::uint64_t n) noexcept;

// Squared Euclidean distance between row i of X and row j of the centres
// over the first `cols` columns, summed in column order.
inline double squared_distance(MatrixView x, std::size_t i, MatrixView c, std::size_t j, std::size_t cols) noexcept {
  double d = 0.0;
  for (std::size_t f = 0; f < cols; ++f) {
    const double diff = x(i, f) - c(j, f);
    d += diff * diff;
  }
  return d;
}

// The nearest-centre rule over many rows at once, with the labels of the
// column-order rule bit for bit. The distances of a block of rows to every
// centre come from BLAS as |x|^2 + |c|^2 - 2 x.c (blas.hpp); that form and
// the column-order sum differ by at most a small multiple of width * epsilon
// * (|x|^2 + |c|^2), so any centre whose BLAS distance lies within that
// bound of the best one is measured again by squared_distance, and the rule
// is applied to those alone. A row with a non-finite or huge form is scanned
// the direct way. Blocks of rows are fixed by the row count and split over
// the shared pool, so the labels do not depend on the thread count.
//
// The centres may stack several independent sets of `group` centres each
// (the k-means runs that advance together): one product then serves every
// set, and each set labels the rows among its own centres alone.
class NearestCentres {
 public:
  // Over the first `cols` columns of the centres (cols <= centres.cols()),
  // in sets of `group` consecutive centres (0: one set of all; otherwise
  // it divides the centre count).
  NearestCentres(MatrixView centres, std::size_t cols, std::size_t group = 0);
  std::size_t size() const noexcept { return centres_.rows(); }
  // labels[i] (x.rows() of them) becomes row i's nearest centre, measured
  // over the first cols columns of X (at least that many); a row whose every
  // distance is at least the largest finite double keeps the label it had.
  // row_norms, when given, holds row_norms(x, cols) (the caller keeps it
  // across calls on the same X); else it is formed here. One set only.
  void assign(MatrixView x, std::span<std::uint64_t> labels, std::span<const double> row_norms = {}) const;
  // The same for every set at once: labels[s] for set s, a label counting
  // from the set's first centre. row_norms as for assign, but required.
  void assign_sets(MatrixView x, std::span<const std::span<std::uint64_t>> labels,
                   std::span<const double> row_norms) const;
  // assign_sets over rows [begin, end) of X alone, on the calling thread
  // (the caller splits the rows); scratch is the caller's, kept across calls.
  void assign_rows(MatrixView x, std::size_t begin, std::size_t end, std::span<const std::span<std::uint64_t>> labels,
                   std::span<const double> row_norms, std::vector<double>& scratch) const;
  // |x_i|^2 over the first `cols` columns, summed in column order.
  static std::vector<double> row_norms(MatrixView x, std::size_t cols);

 private:
  void assign_block(MatrixView x, std::size_t i0, std::size_t rows, std::span<const std::span<std::uint64_t>> labels,
                    const double* row_norms, std::vector<double>& scratch) const;

  Matrix centres_;             // sets x group x cols, contiguous
  std::vector<double> norms_;  // |c_j|^2
  std::size_t group_ = 0;      // centres per set
};

// Σ over rows i of squared_distance(x, i, centres, labels[i], x.cols()),
// summed in row order (the rows' terms are formed on the pool).
double labelled_inertia(MatrixView x, MatrixView centres, const std::vector<std::uint64_t>& labels);

// Runs fn(begin, end) over [0, n) in blocks of `block` (fixed by n alone) on
// the shared pool, or on the calling thread when there is one block.
void for_each_block(std::size_t n, std::size_t block, const std::function<void(std::size_t, std::size_t)>& fn);

// The count check of the k-means members: Int counts that are negative are
// refused rather than read as huge unsigned values.
Result<std::size_t, MlError> cluster_count(std::string_view name, std::int64_t value);

// The shared range check of n_clusters: "must be in [1, {n}], got {k}".
Result<std::size_t, MlError> check_n_clusters(std::int64_t n_clusters, std::size_t n_samples);

}  // namespace quorvel::ml::cluster
