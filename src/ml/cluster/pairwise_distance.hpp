// The dense Euclidean distances the density-based members (DBSCAN, OPTICS,
// HDBSCAN) are built on.
//
// X is first copied in logical row-major order, whatever its strides (and
// once more by column, for the kernel); every distance is the square root of
// the squared differences summed in feature order from zero. The kernel runs
// several target rows at once, one per vector lane, each lane keeping its own
// sum in feature order, so a distance has the same bits whichever way it is
// reached: a row of the matrix, a row computed on the fly, either half of the
// symmetric matrix, any layout of X and any number of pool threads.
#pragma once

#include <cstddef>
#include <vector>

#include "common/result.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"

namespace quorvel::ml::cluster {

// The rows of X, ready for distance rows without a matrix.
class DistanceRows {
 public:
  // InvalidInput "{n} x {d} result is too large to allocate" when the copy
  // passes the dense size limit.
  static Result<DistanceRows, MlError> of(MatrixView x);

  std::size_t rows() const noexcept { return n_; }
  // out[j - begin] = distance from row i to row j, for j in [begin, end).
  void distances(std::size_t i, std::size_t begin, std::size_t end, double* out) const noexcept;

 private:
  std::size_t n_ = 0;
  std::size_t d_ = 0;
  std::vector<double> by_row_;     // n x d
  std::vector<double> by_column_;  // d x n
};

// The n x n matrix; InvalidInput "{n} x {n} result is too large to
// allocate" (check_dense_size) before anything is allocated when it, or the
// n x d copy, passes the dense size limit.
Result<Matrix, MlError> pairwise_distance_matrix(MatrixView x);

}  // namespace quorvel::ml::cluster
