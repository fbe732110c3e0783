// Helpers of the fit options shared by the estimators.
#pragma once

#include <vector>

#include "ml/core/matrix.hpp"

namespace quorvel::ml::fit_opts {

// Balanced per-sample weights for class labels y: each label is truncated
// toward zero to a signed 64-bit class key (saturating; NaN is key 0), and
// sample i weighs n / (c * count of its class), n samples in c classes, so
// every class carries the same total n / c. Empty y gives an empty vector.
// Callers check y first (check_target), so a NaN label never reaches here
// from a fit. Pure, thread-safe.
std::vector<double> balanced_sample_weights(VectorView y);

}  // namespace quorvel::ml::fit_opts
