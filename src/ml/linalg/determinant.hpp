// The determinant and its sign and log-magnitude, for the Gaussian densities
// (mixtures, quadratic discriminants) and the minimum-covariance estimate.
// See linalg.hpp for the conventions.
#pragma once

#include <utility>

#include "common/result.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"

namespace quorvel::ml::linalg {

// det(A) by Gaussian elimination with partial pivoting on a copy of A (any
// strides; A is not changed). A pivot column whose largest remaining
// magnitude is below 1e-300 ends the elimination with exactly 0.0 (not an
// error); of equal magnitudes the upper row stays the pivot. 0 x 0 gives 1.0.
// A non-square A: InvalidInput "determinant requires a square matrix".
// Non-finite entries are not tested: they flow into the result.
Result<double, MlError> det(MatrixView a);

// (sign, ln |det A|) from det: (1.0, ln d) for d > 0, (0.0, -inf) for 0.0 or
// a non-square A, else (-1.0, ln |d|), so a NaN determinant gives (-1.0,
// NaN). Never fails; a caller decides what a sign other than 1.0 means.
std::pair<double, double> slogdet(MatrixView a);

}  // namespace quorvel::ml::linalg
