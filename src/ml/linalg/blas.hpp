// The dense-algebra road of the ML library: products, Gram matrices, rank-k
// updates, batched squared distances and quadratic forms through the CBLAS
// interface of the optimised BLAS the module links (OpenBLAS, whose kernels
// are picked for the CPU at run time). Estimators use these rather than
// loops of their own wherever the work is a product BLAS does; small fixed
// shapes and decompositions stay with Eigen and LAPACK.
//
// Thread safety: every function may be called from any number of threads at
// once, pool tasks included. BLAS runs on one thread (pool.hpp pins it on
// first use of this road too), so the pool alone splits work over cores:
// Gram products (up to about 2,000 columns, whose per-block parts fit 64 MB)
// and the quadratic forms split their rows over it in blocks fixed by the
// shape, so results never depend on the thread count.
//
// Inputs are read-only views of any strides: a contiguous row-major or
// column-major view is handed to BLAS in place, any other is copied first.
// Shapes are the caller's to match. Nothing checks for NaN or infinities.
// The BLAS products sum in the kernel's order, not column order: where a
// result must equal a scalar loop bit for bit, the caller settles close cases
// with the loop (cluster/frame.hpp's nearest-centre rule does).
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <vector>

#include "ml/core/matrix.hpp"

namespace quorvel::ml::linalg::blas {

// out = alpha a b + beta out, out a contiguous row-major a.rows() x b.cols()
// buffer (its prior values unread when beta is 0).
void gemm_into(MatrixView a, MatrixView b, double alpha, double beta, std::span<double> out);

// a b as a new matrix.
Matrix product(MatrixView a, MatrixView b);

// a' a (p x p for an n x p a), both triangles filled, by dsyrk.
Matrix gram(MatrixView a);

// c += alpha a' a for a square row-major c of a.cols() rows; both triangles
// are updated, so a symmetric c stays symmetric.
void rank_k_update(Matrix& c, MatrixView a, double alpha);

// Writes rows [i0, i0 + rows) of operand `pass` into `block` (rows x p,
// row-major). For pass > 0 the block still holds pass - 1's rows, so an
// operand derived from the previous one is formed in place. Called from
// pool tasks at once for different blocks: it must only write `block`.
using BlockFill = std::function<void(std::size_t pass, std::size_t i0, std::size_t rows, std::span<double> block)>;

// The Gram matrices A_t' A_t (p x p, both triangles) of `passes` n x p
// operands that are never held whole: each block of rows is filled and
// multiplied while it is in cache, so an operand computed from X (centred,
// squared) costs no n x p copy. The blocks and their order are gram's, so
// each result equals gram of the materialised operand bit for bit.
std::vector<Matrix> grams_of_blocks(std::size_t n, std::size_t p, std::size_t passes, const BlockFill& fill);

// D (n x k): D[i][j] = |x_i|^2 + |c_j|^2 - 2 x_i . c_j, raised to 0.0 where
// rounding takes it below zero. x and c have the same width.
Matrix squared_distances(MatrixView x, MatrixView c);

// q_i = x_i' a x_i for each row of x (a p x p, x n x p), summed as the
// plain loop does, sum_a x_ia (sum_b a_ab x_ib) in index order with no fused
// multiply-adds, so each q_i equals that loop's bit for bit; the rows are
// carried side by side in the vector units instead of one after another.
// With a `centre` (p values), the forms are of x_i - centre, each
// difference rounded as the caller's own centred copy would be, so no
// centred copy of x is needed.
std::vector<double> quadratic_forms(MatrixView x, MatrixView a, std::span<const double> centre = {});

}  // namespace quorvel::ml::linalg::blas
