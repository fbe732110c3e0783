// Linear solves and elastic-net coordinate descent. See linalg.hpp for the
// conventions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/result.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"

namespace quorvel::ml::linalg {

// x (n x k) with a x = b, a n x n, b n x k, by LU with partial pivoting.
// There is no singularity test: a zero pivot gives infinite or NaN entries,
// returned as they are, without an error. Shapes are the caller's to match.
Result<Matrix, MlError> solve(MatrixView a, MatrixView b);

// Lower-triangular L (row-major, zeros above the diagonal) with a = L L',
// by LAPACK's dpotrf on a's lower triangle. A pivot that is not strictly
// positive, NaN included, gives LinearAlgebra "Cholesky decomposition
// failed — matrix is not positive definite"; a non-square a InvalidInput
// "Cholesky requires a square matrix".
Result<Matrix, MlError> cholesky(MatrixView a);

// The minimum-norm least-squares x (n x k) of a x = b, a m x n, b m x k,
// through the thin SVD; singular values with |s| <= 1e-15 (absolute, so
// exactly 1e-15 counts as zero) are dropped.
Result<Matrix, MlError> lstsq(MatrixView a, MatrixView b);

// The Moore-Penrose pseudo-inverse (n x m) of an m x n matrix, with the same
// cut-off as lstsq.
Result<Matrix, MlError> pinv(MatrixView a);

struct CoordinateDescentResult {
  std::vector<double> objective_history;  // one entry per completed sweep
  std::vector<double> coef;               // one per column of x
  std::uint64_t n_iter = 0;               // == objective_history.size()
  bool converged = false;                 // true only when the tolerance test stopped the loop
};

// Minimises 0.5 |y - x w|^2 + l1 sum |w_k| + 0.5 l2 sum w_k^2 with
// l1 = alpha l1_ratio and l2 = alpha (1 - l1_ratio), by cyclic coordinate
// updates w_j = soft(rho, l1) / (norm_j + l2), rho = w_j norm_j + x_j . r,
// starting from initial_coef (p values) or zeros. At most
// min(max_iter, 1,000,000) sweeps; after each the objective is appended, and
// the loop stops converged when tol > the sweep's largest |change| (a NaN
// change counts as none).
//
// The residual r is carried through a sweep (updated by each coordinate's
// change) and formed afresh as y - x w after it, for the objective and the
// next sweep: a sweep costs m p, and the rounding drift of the carried
// residual never outlives one sweep. For a large x the fresh residual is
// formed by blocks of rows on the shared pool (bit for bit the same).
//
// A column with norm_j + l2 = 0 (all zeros, with no ridge part) cannot move
// the residual; its coefficient is set to 0.0 rather than 0 / 0, whose NaN
// would poison every later sweep.
//
// alpha < 0 is InvalidParameter("alpha", "must be >= 0") before any work; a
// NaN alpha, l1_ratio and tol are not checked (the estimators do that).
// The data are used as given: the caller centres them for an intercept. A
// column-major x (a transposed row-major matrix) is read in place; any other
// layout is copied into one first.
Result<CoordinateDescentResult, MlError> coordinate_descent(MatrixView x, VectorView y, std::uint64_t max_iter,
                                                            std::optional<VectorView> initial_coef, double alpha,
                                                            double l1_ratio, double tol);

// The sweep cap, whatever max_iter asks.
inline constexpr std::uint64_t kMaxCoordinateSweeps = 1'000'000;

}  // namespace quorvel::ml::linalg
