// The two stateless row transformers: Normalizer rescales every row to unit
// norm, Binarizer maps every entry to 0 or 1 by a threshold. Neither learns
// anything, so each is its own fitted form (fit_transform equals transform),
// any column count is accepted and neither fails.
//
//   Normalizer  norm over the row in column order: L1 sum of |x| from -0.0,
//               L2 the root of the sum of x * x from -0.0, Max the largest
//               |x| from 0.0 with NaN magnitudes skipped. A norm that is not
//               > 0 (zero, -0.0, NaN) leaves the row as it was; otherwise
//               every entry is divided by it. So under L1 / L2 a row holding
//               NaN passes unchanged, and a row holding +inf gives NaN in
//               that entry and zeros elsewhere.
//   Binarizer   1.0 where x > threshold (strictly), else 0.0; NaN gives 0.0.
//
// DynTransformer: both slots transform; dyn_fit_transform hands back a copy.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "common/result.hpp"
#include "ml/core/dataset.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/preprocessing/fit_transformed.hpp"

namespace quorvel::ml::preprocessing {

enum class NormKind : std::uint8_t { L1 = 0, L2 = 1, Max = 2 };

class Normalizer final : public DynTransformer {
 public:
  Normalizer() = default;
  explicit Normalizer(NormKind norm) : norm_(norm) {}

  NormKind norm() const noexcept { return norm_; }
  Matrix transform(MatrixView x) const;

  QV_ML_TRANSFORMER_SLOTS;

 private:
  NormKind norm_ = NormKind::L2;
};

class Binarizer final : public DynTransformer {
 public:
  Binarizer() = default;
  explicit Binarizer(double threshold) : threshold_(threshold) {}

  double threshold() const noexcept { return threshold_; }
  Matrix transform(MatrixView x) const;

  QV_ML_TRANSFORMER_SLOTS;

 private:
  double threshold_ = 0.0;
};

}  // namespace quorvel::ml::preprocessing
