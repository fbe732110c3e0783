// Dense decompositions: full SVD, thin QR, randomized truncated SVD and the
// sign normalisation of SVD factors. See linalg.hpp for the conventions.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "common/result.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/core/rng.hpp"

namespace quorvel::ml::linalg {

// a = u[:, :k] diag(s) vt[:k, :], k = min(m, n).
struct SvdResult {
  Matrix u;
  std::vector<double> s;  // non-negative, non-increasing
  Matrix vt;
};

struct QrResult {
  Matrix q;  // m x k, orthonormal columns, k = min(m, n)
  Matrix r;  // k x n, every entry below the diagonal exactly 0
};

// Full SVD of an m x n matrix: u is m x m, s has min(m, n) values, vt is
// n x n, with orthonormal columns of u and rows of vt in the order of s. A
// matrix with no rows or no columns gives identity factors and no values.
// InvalidInput "{r} x {c} result is too large to allocate" when a full factor
// passes check_dense_size's limit.
Result<SvdResult, MlError> svd(MatrixView a);

// The thin SVD: u is m x min(m, n) and vt is min(m, n) x n; otherwise as svd.
// What lstsq and pinv use.
Result<SvdResult, MlError> thin_svd(MatrixView a);

// The rows of a design as a decomposition reads them: row i of the matrix
// less `shift` (one value a column; empty for none), then times
// `row_scale[i]` (one value a row; empty for none). Centring and weighting
// this way spare the caller a copy of the whole matrix.
struct RowAdjustment {
  std::span<const double> shift;
  std::span<const double> row_scale;
};

// The thin SVD of an m x n matrix, adjusted as `adjust` says, as
// least-squares and ridge solves use it: the k = min(m, n) singular values,
// Vt (k x n) and U^T b (k values), with U itself never kept. A tall matrix
// (m >= 2n) is first reduced by Householder QR, a = Q R, and only the n x n
// R decomposed (R = U_R S Vt, so U^T b = U_R^T Q^T b): no m x k factor is
// formed, which makes this several times cheaper than thin_svd for m >> n.
// The QR goes by blocks of rows small enough for the cache, each copied
// (and adjusted) into the worker's own buffer and reduced there as a task
// of the shared pool (ml/core/pool.hpp), and then the blocks' R factors are
// stacked and reduced again; the blocks depend on the shape alone, so
// results do not depend on the thread count. Otherwise as thin_svd.
// b must have m values (it is not adjusted); a shift must have n values and
// a row scale m, or InvalidInput.
struct ProjectedSvd {
  std::vector<double> s;    // non-negative, non-increasing
  Matrix vt;                // k x n
  std::vector<double> utb;  // U^T b, k values
};
Result<ProjectedSvd, MlError> projected_svd(MatrixView a, VectorView b, const RowAdjustment& adjust = {});

// Rows r0 .. r1 of `a`, each less the shift and times its scale (the
// adjustment's lengths already checked), into `out` row after row, `stride`
// values apart: the one form of an adjusted row, so a caller's copy equals
// what projected_svd reads bit for bit.
void write_adjusted_rows(MatrixView a, const RowAdjustment& adjust, std::size_t r0, std::size_t r1, double* out,
                         std::size_t stride);

// Householder QR without pivoting; the signs of r's diagonal are the
// reflectors' (they may be negative).
Result<QrResult, MlError> qr(MatrixView a);

// An m x size matrix with orthonormal columns approximating the range of a
// (size <= min(m, n), the caller's guarantee). The n x size test matrix is
// filled row by row with standard normals, one Box-Muller value from each
// two 64-bit draws: u1 = (d1 >> 11) 2^-53 (raised to 1e-15 when smaller),
// u2 = (d2 >> 11) 2^-53, sqrt(-2 ln u1) cos(2 pi u2). Then Y = a Omega and
// n_iter power iterations Y = a qr(a^T qr(Y).q).q, and the result qr(Y).q.
Result<Matrix, MlError> randomized_range_finder(MatrixView a, std::size_t size, std::size_t n_iter, MlRng& rng);

// Truncated SVD by the range finder of size min(m, n, n_components +
// n_oversamples): u m x K, s K values, vt K x n, K = min(n_components, size).
// n_components 0 is InvalidParameter("n_components", "must be >= 1"), and
// nothing is drawn from rng then. Equal generators give equal factors.
Result<SvdResult, MlError> randomized_svd(MatrixView a, std::size_t n_components, std::size_t n_oversamples,
                                          std::size_t n_iter, MlRng& rng);

// In place: for each column j of u, the entry of largest magnitude (ties to
// the last such row) is made positive by negating column j of u and, when
// j < vt.rows() and vt has columns, row j of vt. Negation flips the sign bit
// (0.0 becomes -0.0), and u diag(s) vt is unchanged.
void svd_flip(Matrix& u, Matrix& vt);

}  // namespace quorvel::ml::linalg
