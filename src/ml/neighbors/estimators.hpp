// The five nearest-neighbour estimators: their records, fits, fitted models,
// predictions, scores and parameter maps, and the DynEstimator /
// DynFittedModel glue.
//
// Fits open with check_consistent_length, check_finite(X) and
// check_target(y) (a NaN target never becomes a class or a mean), then:
//   KNeighbors*      n_neighbors by check_count, least 1 ("must be >= 1,
//                    got 0": zero neighbours would predict NaN or class 0
//                    as a success); the regressor also refuses more than
//                    n_samples ("must be <= n_samples (10), got 11"); the
//                    classifier accepts them and votes over every row
//   RadiusNeighbors* radius must be > 0 and not NaN ("must be positive,
//                    got {radius}", NaN included)
//   NearestCentroid  shrink_threshold, when set, not NaN
// and keep a NeighborIndex (search.hpp: a kd-tree up to 15 features) and
// copies of y. Every predict checks the column count first
// (DimensionMismatch "{n} features", "{m} features") and answers rows on
// the shared pool:
//   regressors    the mean target of the neighbours; a radius model fails
//                 the whole call at the first row with none: InvalidInput
//                 "no neighbors found within radius {r} for sample {i}"
//   classifiers   each neighbour votes 1.0 for its label (saturating cast
//                 to int64); the largest total wins, ties to the smallest
//                 label; the label comes back as float64
//   NearestCentroid  the class of the nearest centroid (ties to the lower
//                 class); centroids are the means of rows within 1e-10 of
//                 each class, shrunk toward the overall mean by the
//                 threshold when one is set
// Scores: check_consistent_length first (an empty y is "X has 0 samples",
// not 0 / 0), then R^2 for the regressors (0.0 when y is constant) and
// accuracy (|p - y| < 1e-10) for the classifiers; a predict error is
// returned as is. Neighbours count with weight 1.0 (uniform weights only).
//
// get_params gives one entry: "n_neighbors" Int, "radius" Float, or
// "shrink_threshold" Float / None; with_params reads that entry only when of
// that variant (None clears the threshold) and never fails. Records and
// fitted models are plain values; a fitted model may be read by any number
// of threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/neighbors/search.hpp"

namespace quorvel::ml::neighbors {

struct KNeighborsClassifierParams {
  std::int64_t n_neighbors = 5;
  std::uint64_t leaf_size = 30;
};
struct KNeighborsRegressorParams {
  std::int64_t n_neighbors = 5;
  std::uint64_t leaf_size = 30;
};
struct RadiusNeighborsClassifierParams {
  double radius = 1.0;
  std::uint64_t leaf_size = 30;
};
struct RadiusNeighborsRegressorParams {
  double radius = 1.0;
  std::uint64_t leaf_size = 30;
};
struct NearestCentroidParams {
  std::optional<double> shrink_threshold;
};

struct FittedKNeighborsRegressor {
  NeighborIndex index;
  std::vector<double> targets;
  std::uint64_t n_neighbors = 0;
};
struct FittedKNeighborsClassifier {
  std::vector<double> classes;
  NeighborIndex index;
  std::vector<double> targets;
  std::uint64_t n_neighbors = 0;
};
struct FittedRadiusNeighborsRegressor {
  NeighborIndex index;
  std::vector<double> targets;
  double radius = 1.0;
};
struct FittedRadiusNeighborsClassifier {
  std::vector<double> classes;
  NeighborIndex index;
  std::vector<double> targets;
  double radius = 1.0;
};
struct FittedNearestCentroid {
  std::vector<double> classes;
  Matrix centroids;  // row k for classes[k]
};

Result<FittedKNeighborsClassifier, MlError> fit(const KNeighborsClassifierParams& params, MatrixView x, VectorView y);
Result<FittedKNeighborsRegressor, MlError> fit(const KNeighborsRegressorParams& params, MatrixView x, VectorView y);
Result<FittedRadiusNeighborsClassifier, MlError> fit(const RadiusNeighborsClassifierParams& params, MatrixView x,
                                                     VectorView y);
Result<FittedRadiusNeighborsRegressor, MlError> fit(const RadiusNeighborsRegressorParams& params, MatrixView x,
                                                    VectorView y);
Result<FittedNearestCentroid, MlError> fit(const NearestCentroidParams& params, MatrixView x, VectorView y);

#define QV_NEIGHBORS_MODEL(Fitted)                                               \
  Result<std::vector<double>, MlError> predict(const Fitted& model, MatrixView x); \
  Result<double, MlError> score(const Fitted& model, MatrixView x, VectorView y);
QV_NEIGHBORS_MODEL(FittedKNeighborsClassifier)
QV_NEIGHBORS_MODEL(FittedKNeighborsRegressor)
QV_NEIGHBORS_MODEL(FittedRadiusNeighborsClassifier)
QV_NEIGHBORS_MODEL(FittedRadiusNeighborsRegressor)
QV_NEIGHBORS_MODEL(FittedNearestCentroid)
#undef QV_NEIGHBORS_MODEL

#define QV_NEIGHBORS_PARAMS_IO(Record)       \
  ParamMap get_params(const Record& params); \
  Record with_params(const Record& params, const ParamMap& map);
QV_NEIGHBORS_PARAMS_IO(KNeighborsClassifierParams)
QV_NEIGHBORS_PARAMS_IO(KNeighborsRegressorParams)
QV_NEIGHBORS_PARAMS_IO(RadiusNeighborsClassifierParams)
QV_NEIGHBORS_PARAMS_IO(RadiusNeighborsRegressorParams)
QV_NEIGHBORS_PARAMS_IO(NearestCentroidParams)
#undef QV_NEIGHBORS_PARAMS_IO

// Registry name and kind of each record.
template <class Params>
struct NeighborsEntry;
#define QV_NEIGHBORS_ENTRY(Record, Model, entry_name, entry_kind)    \
  template <>                                                        \
  struct NeighborsEntry<Record> {                                    \
    using Fitted = Model;                                            \
    static constexpr std::string_view name = entry_name;             \
    static constexpr EstimatorKind kind = EstimatorKind::entry_kind; \
  };
QV_NEIGHBORS_ENTRY(KNeighborsClassifierParams, FittedKNeighborsClassifier, "KNeighborsClassifier", Classifier)
QV_NEIGHBORS_ENTRY(RadiusNeighborsClassifierParams, FittedRadiusNeighborsClassifier, "RadiusNeighborsClassifier",
                   Classifier)
QV_NEIGHBORS_ENTRY(RadiusNeighborsRegressorParams, FittedRadiusNeighborsRegressor, "RadiusNeighborsRegressor",
                   Regressor)
QV_NEIGHBORS_ENTRY(NearestCentroidParams, FittedNearestCentroid, "NearestCentroid", Classifier)
QV_NEIGHBORS_ENTRY(KNeighborsRegressorParams, FittedKNeighborsRegressor, "KNeighborsRegressor", Regressor)
#undef QV_NEIGHBORS_ENTRY

template <class Fitted>
class FittedNeighborsModel final : public DynFittedModel {
 public:
  explicit FittedNeighborsModel(Fitted model) : model_(std::move(model)) {}
  Result<std::vector<double>, MlError> predict(MatrixView x) const override { return neighbors::predict(model_, x); }
  const Fitted& model() const noexcept { return model_; }

 private:
  Fitted model_;
};

template <class Params>
class NeighborsEstimator final : public DynEstimator {
 public:
  NeighborsEstimator() = default;
  explicit NeighborsEstimator(Params params) : params_(std::move(params)) {}

  Result<std::unique_ptr<DynFittedModel>, MlError> fit(MatrixView x, VectorView y,
                                                       const FitOptions&) const override {
    using Fitted = typename NeighborsEntry<Params>::Fitted;
    auto fitted = neighbors::fit(params_, x, y);
    if (!fitted) return Err(std::move(fitted).error());
    return std::unique_ptr<DynFittedModel>(std::make_unique<FittedNeighborsModel<Fitted>>(std::move(*fitted)));
  }
  ParamMap get_params() const override { return neighbors::get_params(params_); }
  Result<std::unique_ptr<DynEstimator>, MlError> with_params(const ParamMap& map) const override {
    return std::unique_ptr<DynEstimator>(std::make_unique<NeighborsEstimator>(neighbors::with_params(params_, map)));
  }
  std::unique_ptr<DynEstimator> clone_box() const override { return std::make_unique<NeighborsEstimator>(*this); }
  EstimatorKind kind() const override { return NeighborsEntry<Params>::kind; }

  const Params& params() const noexcept { return params_; }

 private:
  Params params_;
};

}  // namespace quorvel::ml::neighbors
