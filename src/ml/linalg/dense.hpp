// The copies between views and the column-major buffers LAPACK works on.
// Products go by blas.hpp.
#pragma once

#include <cstddef>
#include <vector>

#include "ml/core/matrix.hpp"

namespace quorvel::ml::linalg::dense {

// The view's values, column after column.
std::vector<double> column_major(MatrixView a);

// A row-major copy of a column-major rows x cols buffer with leading
// dimension `ld`.
Matrix from_column_major(const double* values, std::size_t rows, std::size_t cols, std::size_t ld);

// rows x cols with ones on the diagonal.
Matrix identity(std::size_t rows, std::size_t cols);

// Whether any entry is NaN or infinite.
bool has_non_finite(MatrixView a);

}  // namespace quorvel::ml::linalg::dense
