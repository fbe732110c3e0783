// The dense Euclidean distance matrix the density-based members (DBSCAN,
// OPTICS, HDBSCAN) are built on.
//
// X is first copied in logical row-major order, whatever its strides; then
// one task per row on the shared pool computes the distances to the rows
// after it, each the square root of the squared differences summed in
// feature order from zero. Both halves of the symmetric matrix get the same
// value and the diagonal stays 0, so the bits depend neither on the layout
// of X nor on the number of pool threads.
#pragma once

#include "common/result.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"

namespace quorvel::ml::cluster {

// The n x n matrix; InvalidInput "{n} x {n} result is too large to
// allocate" (check_dense_size) before anything is allocated when it, or the
// n x d copy, passes the dense size limit.
Result<Matrix, MlError> pairwise_distance_matrix(MatrixView x);

}  // namespace quorvel::ml::cluster
