// What the decomposition members share: the DynTransformer glue of a member
// held as a boxed transformer (unfitted and fitted), the column-count check
// of every transform, and the centring and projection arithmetic.
//
// A member plugs into the glue with its configuration record, which has
//   using Fitted = ...;
//   static fit_transform(const Config&, MatrixView) -> Result<Fitting<Fitted>, MlError>
//   static transform(const Fitted&, MatrixView)     -> Result<Matrix, MlError>
// Slot 1 of the unfitted form fits on the dense matrix of the DataSet and
// boxes the fitted record; slot 2 answers the not-fitted sentence whatever X
// is; slot 3 copies the configuration. The fitted form never fits again:
// slot 1 transforms and hands back a deep copy of itself, slot 2 transforms,
// slot 3 copies. A sparse DataSet is refused first by every slot that reads
// X; the output is always a dense DataSet without feature names.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <cstdint>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "ml/core/dataset.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"

namespace quorvel::ml::decomposition {

// A fitted record with the transform of the rows it was fitted on.
template <class Fitted>
struct Fitting {
  Fitted fitted;
  Matrix transformed;
};

// The not-fitted refusal of slot 2 of every unfitted member.
MlError unfitted_transform_error();

// DimensionMismatch("{expected} features", "{got} features") unless equal.
Result<void, MlError> check_features(std::size_t expected, std::size_t got);

// The column means of X (divisor: the row count; zeros for no rows).
std::vector<double> column_means(MatrixView x);
// An owned copy of X with `mean` subtracted from every row.
Matrix centred(MatrixView x, std::span<const double> mean);
// (X - mean) · componentsᵀ, n x components.rows(); an empty mean skips the
// centring. Row blocks go through BLAS on the pool, each row's result the
// same whatever the thread count.
Matrix project(MatrixView x, std::span<const double> mean, const Matrix& components);
// a · b through BLAS (a.cols() == b.rows()).
Matrix multiply(MatrixView a, MatrixView b);

// Takes the shared pool once, which makes BLAS single-threaded for the
// process: a BLAS that split its work over threads of its own would sum in
// an order that depends on the thread count (and, on a loaded machine,
// makes the small decompositions of a batched fit many times slower).
// Every fit calls it before its first decomposition or product.
void blas_in_fixed_order();

// A count that must be at least 1: 0 gives InvalidParameter(name, "must
// be >= 1"), a negative Int check_count's "must be >= 1, got {v}".
Result<std::size_t, MlError> positive_count(std::string_view name, std::int64_t value);

// The empty map every registration's default-parameters operation gives.
ParamMap empty_default_params();

template <class Config>
Result<std::pair<typename Config::Fitted, DataSet>, MlError> fit_transform_dataset(const Config& config,
                                                                                  const DataSet& data) {
  QV_TRY_ASSIGN(const MatrixView x, data.require_dense());
  QV_TRY_ASSIGN(auto fitting, Config::fit_transform(config, x));
  auto out = DataSet::dense(std::move(fitting.transformed));
  if (!out.ok()) return Err(std::move(out).error());
  return std::pair<typename Config::Fitted, DataSet>(std::move(fitting.fitted), std::move(out).value());
}

template <class Config>
class FittedTransformer final : public DynTransformer {
 public:
  using Fitted = typename Config::Fitted;
  explicit FittedTransformer(Fitted fitted) : fitted_(std::move(fitted)) {}

  Result<FitTransformResult, MlError> dyn_fit_transform(const DataSet& x,
                                                        std::optional<VectorView> /*y*/) const override {
    QV_TRY_ASSIGN(DataSet out, dyn_transform(x));
    return FitTransformResult{clone_box(), std::move(out)};
  }
  Result<DataSet, MlError> dyn_transform(const DataSet& x) const override {
    QV_TRY_ASSIGN(const MatrixView view, x.require_dense());
    QV_TRY_ASSIGN(Matrix m, Config::transform(fitted_, view));
    return DataSet::dense(std::move(m));
  }
  std::unique_ptr<DynTransformer> clone_box() const override { return std::make_unique<FittedTransformer>(fitted_); }

  const Fitted& fitted() const noexcept { return fitted_; }

 private:
  Fitted fitted_;
};

template <class Config>
class UnfittedTransformer final : public DynTransformer {
 public:
  UnfittedTransformer() = default;
  explicit UnfittedTransformer(Config config) : config_(std::move(config)) {}

  Result<FitTransformResult, MlError> dyn_fit_transform(const DataSet& x,
                                                        std::optional<VectorView> /*y*/) const override {
    QV_TRY_ASSIGN(auto both, fit_transform_dataset(config_, x));
    return FitTransformResult{std::make_unique<FittedTransformer<Config>>(std::move(both.first)),
                              std::move(both.second)};
  }
  Result<DataSet, MlError> dyn_transform(const DataSet& /*x*/) const override {
    return Err(unfitted_transform_error());
  }
  std::unique_ptr<DynTransformer> clone_box() const override {
    return std::make_unique<UnfittedTransformer>(config_);
  }

  const Config& config() const noexcept { return config_; }

 private:
  Config config_;
};

}  // namespace quorvel::ml::decomposition
