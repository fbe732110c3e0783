// The DynTransformer slots every matrix transformer here shares, written
// once: the unfitted form fits and transforms a dense DataSet, the fitted
// form transforms with its statistics (and, asked to fit again, answers the
// same and hands back a copy of itself). Internal to the component.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/result.hpp"
#include "ml/core/dataset.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"

namespace quorvel::ml::preprocessing::detail {

// Names follow the columns only when the transform keeps them one to one.
enum class Names : bool { Dropped, Kept };

inline Result<DataSet, MlError> output_set(Matrix m, const DataSet& input, Names names) {
  return DataSet::dense(std::move(m), names == Names::Kept ? input.feature_names() : std::nullopt);
}

inline MlError unfitted_transform() {
  return MlError::not_fitted_text("transformer has not been fitted \u2014 call dyn_fit_transform first");
}

// Unfitted::fit_transform(MatrixView) gives {fitted, transformed}.
template <class Unfitted>
Result<FitTransformResult, MlError> fit_transform_form(const Unfitted& unfitted, const DataSet& x, Names names) {
  QV_TRY_ASSIGN(const MatrixView view, x.require_dense());
  QV_TRY_ASSIGN(auto both, unfitted.fit_transform(view));
  using Fitted = decltype(both.fitted);
  QV_TRY_ASSIGN(DataSet out, output_set(std::move(both.transformed), x, names));
  return FitTransformResult{std::make_unique<Fitted>(std::move(both.fitted)), std::move(out)};
}

// Fitted::transform(MatrixView) gives the matrix.
template <class Fitted>
Result<DataSet, MlError> transform_form(const Fitted& fitted, const DataSet& x, Names names) {
  QV_TRY_ASSIGN(const MatrixView view, x.require_dense());
  QV_TRY_ASSIGN(Matrix m, fitted.transform(view));
  return output_set(std::move(m), x, names);
}

template <class Fitted>
Result<FitTransformResult, MlError> refit_form(const Fitted& fitted, const DataSet& x, Names names) {
  QV_TRY_ASSIGN(DataSet out, transform_form(fitted, x, names));
  return FitTransformResult{std::make_unique<Fitted>(fitted), std::move(out)};
}

// "{expected} features" / "{got} features" unless the counts agree.
inline Result<void, MlError> check_features(std::size_t expected, std::size_t got) {
  if (expected == got) return {};
  return Err(MlError::dimension_mismatch(std::to_string(expected) + " features", std::to_string(got) + " features"));
}

}  // namespace quorvel::ml::preprocessing::detail

// The definitions of both types' three slots, for a .cpp inside the
// component's namespace; `names` is a detail::Names.
#define QV_ML_DEFINE_SLOTS(Unfitted, Fitted, names)                                                                   \
  Result<FitTransformResult, MlError> Unfitted::dyn_fit_transform(const DataSet& x,                        \
                                                                  std::optional<VectorView>) const {      \
    return detail::fit_transform_form(*this, x, names);                                              \
  }                                                                                                        \
  Result<DataSet, MlError> Unfitted::dyn_transform(const DataSet&) const {                                 \
    return Err(detail::unfitted_transform());                                                              \
  }                                                                                                        \
  std::unique_ptr<DynTransformer> Unfitted::clone_box() const { return std::make_unique<Unfitted>(*this); } \
  Result<FitTransformResult, MlError> Fitted::dyn_fit_transform(const DataSet& x,                          \
                                                                std::optional<VectorView>) const {        \
    return detail::refit_form(*this, x, names);                                                      \
  }                                                                                                        \
  Result<DataSet, MlError> Fitted::dyn_transform(const DataSet& x) const {                                 \
    return detail::transform_form(*this, x, names);                                                  \
  }                                                                                                        \
  std::unique_ptr<DynTransformer> Fitted::clone_box() const { return std::make_unique<Fitted>(*this); }
