// The one adapter by which every family of this component enters the
// DynEstimator / DynFittedModel tables. A family is a struct naming its
// parameter record and fitted record and giving five static functions:
//
//   struct Family {
//     using Params = ...;   // copyable, the defaults by value-initialisation
//     using Fitted = ...;   // with predict(MatrixView) -> Result<std::vector<double>, MlError>
//     static Result<Fitted, MlError> fit(const Params&, MatrixView x, VectorView y);
//     static ParamMap get_params(const Params&);
//     static Result<Params, MlError> with_params(Params current, const ParamMap&);
//     static EstimatorKind kind(const Params&);
//   };
//
// fit leaves the adapter's record as it was and moves the fitted record into
// a box of its own, so a failed fit leaves the adapter usable and a later
// with_params (which builds a new adapter from a copy) never reaches a
// fitted model. The options are not read by any family here.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "ml/core/estimator.hpp"

namespace quorvel::ml::probabilistic {

template <class Fitted>
class FamilyModel final : public DynFittedModel {
 public:
  explicit FamilyModel(Fitted fitted) : fitted_(std::move(fitted)) {}
  Result<std::vector<double>, MlError> predict(MatrixView x) const override { return fitted_.predict(x); }
  const Fitted& fitted() const noexcept { return fitted_; }

 private:
  Fitted fitted_;
};

template <class Family>
class FamilyEstimator final : public DynEstimator {
 public:
  using Params = typename Family::Params;

  FamilyEstimator() = default;
  explicit FamilyEstimator(Params params) : params_(std::move(params)) {}

  Result<std::unique_ptr<DynFittedModel>, MlError> fit(MatrixView x, VectorView y,
                                                       const FitOptions& /*options*/) const override {
    QV_TRY_ASSIGN(auto fitted, Family::fit(params_, x, y));
    return std::unique_ptr<DynFittedModel>(
        std::make_unique<FamilyModel<typename Family::Fitted>>(std::move(fitted)));
  }
  ParamMap get_params() const override { return Family::get_params(params_); }
  Result<std::unique_ptr<DynEstimator>, MlError> with_params(const ParamMap& map) const override {
    QV_TRY_ASSIGN(Params changed, Family::with_params(params_, map));
    return std::unique_ptr<DynEstimator>(std::make_unique<FamilyEstimator>(std::move(changed)));
  }
  std::unique_ptr<DynEstimator> clone_box() const override { return std::make_unique<FamilyEstimator>(*this); }
  EstimatorKind kind() const override { return Family::kind(params_); }

  const Params& params() const noexcept { return params_; }

 private:
  Params params_{};
};

// The registry constructor of a family: the defaults for an empty map, the
// defaults' with_params otherwise (its error unchanged).
template <class Family>
Result<std::unique_ptr<DynEstimator>, MlError> construct_family(const ParamMap& map) {
  if (map.empty()) return std::unique_ptr<DynEstimator>(std::make_unique<FamilyEstimator<Family>>());
  QV_TRY_ASSIGN(typename Family::Params params, Family::with_params(typename Family::Params{}, map));
  return std::unique_ptr<DynEstimator>(std::make_unique<FamilyEstimator<Family>>(std::move(params)));
}

}  // namespace quorvel::ml::probabilistic
