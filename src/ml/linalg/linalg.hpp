// The ML linear algebra: the dense decompositions, solves and row routines
// that every estimator family shares.
//
//   decompositions.hpp  svd (full), thin_svd, projected_svd (s, Vt, U^T b; QR
//                       first when tall, rows centred and weighted as read),
//                       qr (thin), randomized_range_finder, randomized_svd,
//                       svd_flip
//   solvers.hpp         solve (LU, partial pivoting), lstsq, pinv,
//                       coordinate_descent (elastic net)
//   determinant.hpp     det (elimination with partial pivoting), slogdet
//   rows.hpp            softmax_rows, squared_row_norms, euclidean_distances
//   cosines.hpp         cosines, the vector cosine of an array
//   blas.hpp            the dense-algebra road: gemm_into, product, gram,
//                       rank_k_update, squared_distances, quadratic_forms
//
// Inputs are read-only MatrixView / VectorView (any strides, also negative);
// outputs are new row-major Matrix / std::vector<double>. Nothing here checks
// for NaN or infinities: callers run check_finite first, and non-finite input
// gives non-finite output. Everything runs on the calling thread (but
// projected_svd's tall QR, which splits its rows over the shared pool); the
// BLAS kernels (OpenBLAS through CBLAS, blas.hpp) and LAPACKE run on one
// thread, so the pool alone spreads work over cores. Any number of threads
// may call these at once.
//
// Kernels: dgesdd (divide and conquer) for the SVD, dgeqrf / dorgqr for the
// QR (projected_svd's blocks are reduced by a Householder QR of our own),
// dgetrf plus triangular solves for solve, dgemm for the products. A
// different kernel may choose other signs for singular vectors; svd_flip
// normalises them.
//
// Memory guards: svd forms the full m x m U it promises, so it refuses an m x m
// (or n x n) factor past check_dense_size's limit with that clear error
// instead of failing to allocate; lstsq and pinv use the thin SVD (U of
// m x min(m, n)), so a 200,000 x 3 least-squares solve needs a few megabytes;
// euclidean_distances checks its n x m result the same way before allocating.
//
// bench/ml/bench_ml_linalg.py (beside numpy.linalg and scikit-learn 1.2.1 on
// the same OpenBLAS, results checked first; a shared machine under a load of
// 17 to 24 on 16 cores, so spreads are wide): qr 2,000 x 500 about 174 ms
// against 227 ms (0.77x), pinv 487 against 452 ms (1.08x), solve of 2,000 x
// 2,000 with 500 right-hand sides 2.30 s against 2.52 s (0.91x),
// randomized_svd 10,000 x 1,000 with 20 components 331 against 341 ms
// (0.97x), 20 coordinate-descent sweeps on 10,000 x 100 41.5 ms against a
// numpy loop's 565 ms (13.6x). The full svd of 2,000 x 500 missed its goal:
// a median of 6.2 s against 1.17 s with a spread of 1.0 to 21.8 s on our
// side (its best run near the peer's 0.85 s), unexplained so far.
#pragma once

#include "ml/linalg/blas.hpp"
#include "ml/linalg/decompositions.hpp"
#include "ml/linalg/determinant.hpp"
#include "ml/linalg/rows.hpp"
#include "ml/linalg/cosines.hpp"
#include "ml/linalg/solvers.hpp"
