// The four kernels of the support-vector machines and the bounded
// least-recently-used cache of training kernel rows that the solvers share.
//
//   kind      K(x, z)
//   Linear    x . z
//   Rbf       exp(-gamma * |x - z|^2)
//   Poly      (gamma * x . z + coef0)^degree, by repeated squaring (degree 0: 1)
//   Sigmoid   tanh(gamma * x . z + coef0)
//
// A KernelFn is a small value built from a model's settings for each solve
// or decision call, so fitted models never share one between threads.
//
// KernelCache keeps at most `capacity` rows of n values each; a hit moves the
// row to the most recent end and an insert past capacity evicts the least
// recently used one. Rows are shared immutable arrays, so a row handed out
// stays valid after it is evicted. training_cache(n) is the one way a solve
// makes its cache: capacity min(max(n, 2), 512) after check_dense_size on
// that many rows of n values, so no n x n kernel matrix is ever formed.
// row() refuses a row holding a value that is not finite (the kernel
// overflowed, or an infinite gamma met a zero distance) with Numerical
// "kernel value is not finite: scale the features or lower gamma", as such
// a value would otherwise be fitted into a NaN model reported as success.
//
// KernelColumns lays a matrix out by columns so that one row's kernel values
// against many rows are formed several at once, each with the same sums in
// the same order as KernelFn (the kernels are symmetric to the bit), so a
// row filled either way holds the same bits. row() fills a missed row that
// way on the shared pool, in fixed pieces, with the same bits whatever the
// thread count.
//
// A cache belongs to one solve on one thread (its row fills use the pool).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"

namespace quorvel::ml::svm {

enum class SvmKernel : std::uint8_t { Linear = 0, Rbf = 1, Poly = 2, Sigmoid = 3 };

// The kernel settings every kernel estimator's record and fitted model carry.
struct KernelSettings {
  SvmKernel kernel = SvmKernel::Rbf;
  double gamma = 1.0;
  double coef0 = 0.0;
  std::uint32_t degree = 3;
  friend bool operator==(const KernelSettings&, const KernelSettings&) = default;
};

class KernelFn {
 public:
  explicit KernelFn(const KernelSettings& settings) noexcept : s_(settings) {}
  // Row i of `a` against row j of `b`; both have the same column count.
  double operator()(MatrixView a, std::size_t i, MatrixView b, std::size_t j) const noexcept;
  const KernelSettings& settings() const noexcept { return s_; }

 private:
  KernelSettings s_;
};

KernelFn make_kernel(SvmKernel kind, double gamma, double coef0, std::uint32_t degree) noexcept;

// base^degree by repeated squaring; degree 0 gives 1.
double integer_power(double base, std::uint32_t degree) noexcept;

using KernelRow = std::shared_ptr<const std::vector<double>>;

class KernelColumns {
 public:
  KernelColumns() = default;
  // A column-major copy of b (any strides).
  explicit KernelColumns(MatrixView b);

  std::size_t rows() const noexcept { return rows_; }
  std::size_t cols() const noexcept { return cols_; }
  // Whether this is the copy of b (same place, shape and strides).
  bool copies(MatrixView b) const noexcept;
  // out[j - begin] = K(x, b_j) for begin <= j < end <= rows(); x holds cols()
  // contiguous values. Runs on the calling thread.
  void fill(const KernelFn& kernel, const double* x, std::size_t begin, std::size_t end, double* out) const;
  // out[j] = K(x, b_j) for every row j, in fixed pieces on the shared pool;
  // returns whether every value is finite.
  bool fill_all(const KernelFn& kernel, const double* x, double* out) const;
  // fill_all for one or two query rows at once (x2 null: one), in one pass
  // of the pool; returns whether every value of both is finite.
  bool fill_all(const KernelFn& kernel, const double* x1, double* out1, const double* x2, double* out2) const;
  // For each query row q of `queries` (cols() columns): start, then plus
  // weight[j] * K(b_j, q) for j = 0 .. rows() - 1 in order, as one loop of
  // KernelFn calls would sum them. Query rows are spread over the shared
  // pool; each sum is its own, so the bits do not depend on the threads.
  std::vector<double> weighted_sums(const KernelFn& kernel, MatrixView queries, std::span<const double> weight,
                                    double start) const;

 private:
  std::vector<double> values_;  // column c at values_[c * rows_]
  std::size_t rows_ = 0;
  std::size_t cols_ = 0;
  const double* source_ = nullptr;
  std::ptrdiff_t row_stride_ = 0;
  std::ptrdiff_t col_stride_ = 0;
};

class KernelCache {
 public:
  // capacity > 0 (asserted: every caller passes at least 2).
  explicit KernelCache(std::size_t capacity);

  std::size_t capacity() const noexcept { return capacity_; }
  std::size_t size() const noexcept { return rows_.size(); }
  // The cached row i (made the most recent), or null on a miss.
  KernelRow get(std::size_t i);
  void insert(std::size_t i, KernelRow row);
  // Kernel row i of the training matrix x (i < x.rows()), computed on a miss.
  Result<KernelRow, MlError> row(MatrixView x, std::size_t i, const KernelFn& kernel);
  // row(x, i) and then row(x, j), with the same hits, evictions and errors
  // (i's first), but two missed rows computed in one pass of the pool.
  Result<std::pair<KernelRow, KernelRow>, MlError> row_pair(MatrixView x, std::size_t i, std::size_t j,
                                                             const KernelFn& kernel);

 private:
  void touch(std::size_t i);

  std::size_t capacity_;
  KernelColumns columns_;  // of the training matrix, laid out at the first miss
  std::unordered_map<std::size_t, KernelRow> rows_;
  std::vector<std::size_t> order_;  // least recent first; at most capacity entries
};

// The cache of a solve over n training rows: capacity min(max(n, 2), 512),
// refused by check_dense_size when that many rows of n values are too many.
Result<KernelCache, MlError> training_cache(std::size_t n);

// The kernel value as a solve needs it: not finite -> the Numerical error above.
MlError kernel_not_finite();

}  // namespace quorvel::ml::svm
