// The ML linear algebra: the dense decompositions, solves and row routines
// that every estimator family shares.
//
//   decompositions.hpp  svd (full), qr (thin), randomized_range_finder,
//                       randomized_svd, svd_flip
//   solvers.hpp         solve (LU, partial pivoting), lstsq, pinv,
//                       coordinate_descent (elastic net)
//   rows.hpp            softmax_rows, squared_row_norms, euclidean_distances
//
// Inputs are read-only MatrixView / VectorView (any strides, also negative);
// outputs are new row-major Matrix / std::vector<double>. Nothing here checks
// for NaN or infinities: callers run check_finite first, and non-finite input
// gives non-finite output. Everything runs on the calling thread; the BLAS
// and LAPACK kernels (OpenBLAS, through Eigen's BLAS binding and LAPACKE)
// may split their own work. Any number of threads may call these at once.
//
// Kernels: dgesdd (divide and conquer) for the SVD, dgeqrf / dorgqr for the
// QR, dgetrf plus triangular solves for solve, dgemm for the products. A
// different kernel may choose other signs for singular vectors; svd_flip
// normalises them.
//
// Memory guards: svd forms the full m x m U it promises, so it refuses an m x m
// (or n x n) factor past check_dense_size's limit with that clear error
// instead of failing to allocate; lstsq and pinv use the thin SVD (U of
// m x min(m, n)), so a 200,000 x 3 least-squares solve needs a few megabytes;
// euclidean_distances checks its n x m result the same way before allocating.
#pragma once

#include "ml/linalg/decompositions.hpp"
#include "ml/linalg/rows.hpp"
#include "ml/linalg/solvers.hpp"
