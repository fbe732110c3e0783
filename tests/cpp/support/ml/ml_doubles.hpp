// Test doubles for the ML composites: a transformer that scales every value
// (optionally answering in sparse form), an estimator that predicts the mean
// target, and a transformer whose fit fails after a delay. Each counts its
// fits in a shared counter, so a test can see which members ran.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>

#include "ml/core/estimator.hpp"

namespace quorvel::ml::testing {

using FitCounter = std::shared_ptr<std::atomic<int>>;
inline FitCounter make_counter() { return std::make_shared<std::atomic<int>>(0); }

// x * factor, refusing to transform before it is fitted and refusing a
// column count other than the fitted one.
class ScalingTransformer final : public DynTransformer {
 public:
  struct Options {
    double factor = 2.0;
    bool sparse_output = false;  // answer as CSR (zeros not stored)
    FitCounter fits;
  };
  explicit ScalingTransformer(Options options) : options_(std::move(options)) {}

  Result<FitTransformResult, MlError> dyn_fit_transform(const DataSet& x, std::optional<VectorView> y) const override;
  Result<DataSet, MlError> dyn_transform(const DataSet& x) const override;
  std::unique_ptr<DynTransformer> clone_box() const override { return std::make_unique<ScalingTransformer>(*this); }

 private:
  Result<DataSet, MlError> scaled(const DataSet& x) const;
  Options options_;
  std::optional<std::size_t> fitted_cols_;
};

// Predicts the mean of the fitted y for every row; refuses another width.
class MeanEstimator final : public DynEstimator {
 public:
  explicit MeanEstimator(FitCounter fits = make_counter()) : fits_(std::move(fits)) {}

  Result<std::unique_ptr<DynFittedModel>, MlError> fit(MatrixView x, VectorView y,
                                                       const FitOptions& options) const override;
  ParamMap get_params() const override { return {}; }
  Result<std::unique_ptr<DynEstimator>, MlError> with_params(const ParamMap&) const override { return clone_box(); }
  std::unique_ptr<DynEstimator> clone_box() const override { return std::make_unique<MeanEstimator>(*this); }
  EstimatorKind kind() const override { return EstimatorKind::Regressor; }

 private:
  FitCounter fits_;
};

// Fails every fit and transform with `error`, its fit after `delay`.
class FailingTransformer final : public DynTransformer {
 public:
  FailingTransformer(MlError error, std::chrono::milliseconds delay = {}, FitCounter fits = make_counter())
      : error_(std::move(error)), delay_(delay), fits_(std::move(fits)) {}

  Result<FitTransformResult, MlError> dyn_fit_transform(const DataSet& x, std::optional<VectorView> y) const override;
  Result<DataSet, MlError> dyn_transform(const DataSet& x) const override;
  std::unique_ptr<DynTransformer> clone_box() const override { return std::make_unique<FailingTransformer>(*this); }

 private:
  MlError error_;
  std::chrono::milliseconds delay_;
  FitCounter fits_;
};

}  // namespace quorvel::ml::testing
