// Row softmax, squared row norms and pairwise Euclidean distances. See
// linalg.hpp for the conventions.
#pragma once

#include <vector>

#include "common/result.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"

namespace quorvel::ml::linalg {

// Each row of s (n x k) as probabilities: exp(s_j - max) / sum, the maximum
// taken over the non-NaN entries (so large scores never overflow). A row
// holding a NaN becomes all NaN; a row of k = 0 entries stays empty.
Matrix softmax_rows(MatrixView s);

// v_i = sum_j a[i][j]^2, 0.0 for a row with no entries.
std::vector<double> squared_row_norms(MatrixView a);

// D (n x m), D[i][j] the Euclidean distance between row i of a and row j of
// b (both d columns): sqrt(|a_i|^2 + |b_j|^2 - 2 a_i . b_j), and 0.0 where
// that square is not positive (rounding below zero, or NaN). When b is the
// very view a (same memory, shape and strides), the diagonal is exactly 0.0.
// InvalidInput "{n} x {m} result is too large to allocate" past
// check_dense_size's limit, before allocating.
Result<Matrix, MlError> euclidean_distances(MatrixView a, MatrixView b);

}  // namespace quorvel::ml::linalg
