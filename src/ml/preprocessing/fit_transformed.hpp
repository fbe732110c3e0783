// What every transformer of the component shares in its interface: the
// result of fit_transform, and the three DynTransformer slots each type
// declares (dyn_forms.hpp holds their one implementation).
#pragma once

#include <memory>
#include <optional>

#include "common/result.hpp"
#include "ml/core/dataset.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"

namespace quorvel::ml::preprocessing {

// What fit_transform gives: the fitted state and the transformed input.
template <class Fitted>
struct FitTransformed {
  Fitted fitted;
  Matrix transformed;
};

#define QV_ML_TRANSFORMER_SLOTS                                                                                   \
  Result<FitTransformResult, MlError> dyn_fit_transform(const DataSet& x, std::optional<VectorView> y) const override; \
  Result<DataSet, MlError> dyn_transform(const DataSet& x) const override;                                        \
  std::unique_ptr<DynTransformer> clone_box() const override

}  // namespace quorvel::ml::preprocessing
