// The normal equations of a least-squares problem, X^T X and X^T y, as the
// iterative fits that solve one small p x p system per step (Huber's
// reweighted rounds, the Bayesian evidence updates) form them.
//
// X is contiguous row-major (n x p). Rows go by fixed blocks; a large X
// sends its blocks to the shared pool, each block's products through the
// BLAS, and the block sums are added in block order, so the result never
// depends on the thread count. Pure; any number of threads may call it.
#pragma once

#include <span>
#include <vector>

#include "ml/core/matrix.hpp"

namespace quorvel::ml::linear {

struct NormalEquations {
  Matrix gram;               // X^T X, p x p, symmetric
  std::vector<double> xty;   // X^T y, p values
};

NormalEquations normal_equations(const Matrix& x, std::span<const double> y);

}  // namespace quorvel::ml::linear
