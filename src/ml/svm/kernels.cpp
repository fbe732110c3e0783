/*
 * Computes kernel values, either for one pair of rows or for one row against a whole matrix, and
 * caches the rows computed over training data. KernelColumns holds a column-by-column copy of a
 * matrix, so fill can gather dot products or squared distances for a block of rows and then apply
 * the kernel function. Prediction goes through weighted_sums, while KernelCache answers a miss
 * through fill_all. The cache evicts its least recently used row when full and refuses a row
 * holding a non-finite value.
 */
#include "ml/svm/kernels.hpp"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cmath>

#include "ml/core/checks.hpp"
#include "ml/core/cpu_clones.hpp"
#include "ml/core/pool.hpp"

namespace quorvel::ml::svm {
namespace {

// Caps the cache at 512 × 8 bytes per training sample, about 410 MB for 100,000 samples.
inline constexpr std::size_t kMaxCachedRows = 512;
// Values formed together: their sums stay in registers and cache lines.
inline constexpr std::size_t kFillBlock = 32;
// Rows of a pooled fill below which one piece does the work.
inline constexpr std::size_t kFillGrain = 1024;

// acc[u] = sum over c of (x[c] - col_c[u])^2, or of x[c] * col_c[u] when
// `product`, c in order, as the pair loops below sum them one value at a
// time. M is the block's width, fixed so the lanes need no remainder.
template <std::size_t M>
inline void block_sums_of(const double* __restrict columns, std::size_t stride, std::size_t d,
                          const double* __restrict x, bool product, double* __restrict acc) noexcept {
  double sums[M] = {};
  for (std::size_t c = 0; c < d; ++c) {
    const double xc = x[c];
    // Feature c of stored row u sits at columns[c * stride + u], so the inner loops read
    // consecutive memory.
    const double* col = columns + c * stride;
    if (product) {
      for (std::size_t u = 0; u < M; ++u) sums[u] += xc * col[u];
    } else {
      for (std::size_t u = 0; u < M; ++u) {
        const double diff = xc - col[u];
        sums[u] += diff * diff;
      }
    }
  }
  for (std::size_t u = 0; u < M; ++u) acc[u] = sums[u];
}

QUORVEL_ML_AVX2_CLONES void block_sums(const double* __restrict columns, std::size_t stride, std::size_t d,
                                       const double* __restrict x, std::size_t m, bool product,
                                       double* __restrict acc) noexcept {
  // A short last block runs one value at a time. Both paths add the features in the same order.
  if (m == kFillBlock) return block_sums_of<kFillBlock>(columns, stride, d, x, product, acc);
  for (std::size_t u = 0; u < m; ++u) block_sums_of<1>(columns + u, stride, d, x, product, acc + u);
}

// Contiguous columns take the pointer loop, which the compiler vectorises.
double dot(MatrixView a, std::size_t i, MatrixView b, std::size_t j) noexcept {
  // Only a's column count is read, so b must have at least as many columns.
  const std::size_t d = a.cols();
  double sum = 0.0;
  if (a.col_stride() == 1 && b.col_stride() == 1) {
    const double* x = a.data() + static_cast<std::ptrdiff_t>(i) * a.row_stride();
    const double* z = b.data() + static_cast<std::ptrdiff_t>(j) * b.row_stride();
    for (std::size_t k = 0; k < d; ++k) sum += x[k] * z[k];
    return sum;
  }
  for (std::size_t k = 0; k < d; ++k) sum += a(i, k) * b(j, k);
  return sum;
}

double squared_distance(MatrixView a, std::size_t i, MatrixView b, std::size_t j) noexcept {
  const std::size_t d = a.cols();
  double sum = 0.0;
  if (a.col_stride() == 1 && b.col_stride() == 1) {
    const double* x = a.data() + static_cast<std::ptrdiff_t>(i) * a.row_stride();
    const double* z = b.data() + static_cast<std::ptrdiff_t>(j) * b.row_stride();
    for (std::size_t k = 0; k < d; ++k) {
      const double diff = x[k] - z[k];
      sum += diff * diff;
    }
    return sum;
  }
  for (std::size_t k = 0; k < d; ++k) {
    const double diff = a(i, k) - b(j, k);
    sum += diff * diff;
  }
  return sum;
}

}  // namespace

// Square-and-multiply over the bits of degree. For degree 5 (binary 101) the result takes base,
// base is squared twice, and the result is then multiplied by base^4. Degree 0 gives 1 for any
// base.
double integer_power(double base, std::uint32_t degree) noexcept {
  double result = 1.0;
  while (degree != 0) {
    if (degree & 1u) result *= base;
    degree >>= 1;
    // The squaring after the last bit is skipped, as its value would go unused.
    if (degree != 0) base *= base;
  }
  return result;
}

double KernelFn::operator()(MatrixView a, std::size_t i, MatrixView b, std::size_t j) const noexcept {
  switch (s_.kernel) {
    case SvmKernel::Linear:
      return dot(a, i, b, j);
    case SvmKernel::Rbf:
      return std::exp(-s_.gamma * squared_distance(a, i, b, j));
    case SvmKernel::Poly:
      return integer_power(s_.gamma * dot(a, i, b, j) + s_.coef0, s_.degree);
    case SvmKernel::Sigmoid:
      return std::tanh(s_.gamma * dot(a, i, b, j) + s_.coef0);
  }
  return 0.0;
}

KernelFn make_kernel(SvmKernel kind, double gamma, double coef0, std::uint32_t degree) noexcept {
  return KernelFn(KernelSettings{kind, gamma, coef0, degree});
}

KernelColumns::KernelColumns(MatrixView b)
    : values_(b.rows() * b.cols()),
      rows_(b.rows()),
      cols_(b.cols()),
      source_(b.data()),
      row_stride_(b.row_stride()),
      col_stride_(b.col_stride()) {
  for (std::size_t r = 0; r < rows_; ++r) {
    // Transposes while copying: with 3 rows, entry (1, 2) lands at 2 * 3 + 1 = 7.
    for (std::size_t c = 0; c < cols_; ++c) values_[c * rows_ + r] = b(r, c);
  }
}

// Compares address, shape and strides, not contents, so the matrix must stay unchanged for as long
// as its copy is in use.
bool KernelColumns::copies(MatrixView b) const noexcept {
  return source_ == b.data() && rows_ == b.rows() && cols_ == b.cols() && row_stride_ == b.row_stride() &&
         col_stride_ == b.col_stride();
}

void KernelColumns::fill(const KernelFn& kernel, const double* x, std::size_t begin, std::size_t end,
                         double* out) const {
  const KernelSettings& s = kernel.settings();
  // Rbf alone works from squared distances; the other kernels start from the dot product.
  const bool product = s.kernel != SvmKernel::Rbf;
  double acc[kFillBlock];
  for (std::size_t b = begin; b < end; b += kFillBlock) {
    // A range of 70 rows gives blocks of 32, 32 and 6.
    const std::size_t m = std::min(kFillBlock, end - b);
    block_sums(values_.data() + b, rows_, cols_, x, m, product, acc);
    // out is indexed from begin, not from row 0, which is why fill_all passes out + begin.
    double* o = out + (b - begin);
    switch (s.kernel) {
      case SvmKernel::Linear:
        for (std::size_t u = 0; u < m; ++u) o[u] = acc[u];
        break;
      case SvmKernel::Rbf:
        for (std::size_t u = 0; u < m; ++u) o[u] = std::exp(-s.gamma * acc[u]);
        break;
      case SvmKernel::Poly:
        for (std::size_t u = 0; u < m; ++u) o[u] = integer_power(s.gamma * acc[u] + s.coef0, s.degree);
        break;
      case SvmKernel::Sigmoid:
        for (std::size_t u = 0; u < m; ++u) o[u] = std::tanh(s.gamma * acc[u] + s.coef0);
        break;
    }
  }
}

bool KernelColumns::fill_all(const KernelFn& kernel, const double* x, double* out) const {
  return fill_all(kernel, x, out, nullptr, nullptr);
}

// Two rows can share one pass over the stored columns; a null x2 leaves the second out. The result
// is false if either row holds a non-finite value, but each range is filled before it is tested,
// so the outputs are complete even then. row_pair relies on this to tell which row was bad.
bool KernelColumns::fill_all(const KernelFn& kernel, const double* x1, double* out1, const double* x2,
                             double* out2) const {
  std::atomic<bool> finite{true};
  const auto one = [&](const double* x, double* out, std::size_t begin, std::size_t end) {
    fill(kernel, x, begin, end, out + begin);
    for (std::size_t j = begin; j < end; ++j) {
      if (!std::isfinite(out[j])) {
        // Relaxed order is enough: the flag only ever goes from true to false and guards no other
        // data.
        finite.store(false, std::memory_order_relaxed);
        return;
      }
    }
  };
  for_each_range(rows_, kFillGrain, [&](std::size_t begin, std::size_t end) {
    one(x1, out1, begin, end);
    if (x2 != nullptr) one(x2, out2, begin, end);
  });
  return finite.load(std::memory_order_relaxed);
}

std::vector<double> KernelColumns::weighted_sums(const KernelFn& kernel, MatrixView queries,
                                                 std::span<const double> weight, double start) const {
  std::vector<double> out(queries.rows());
  // A query costs rows() kernel values: a few dozen rows make a piece.
  const std::size_t grain = std::max<std::size_t>(1, 16384 / std::max<std::size_t>(rows_, 1));
  // With 200 stored rows a piece holds 16384 / 200 = 81 queries. The inner max avoids dividing by
  // zero when nothing is stored, in which case each result is just start.
  for_each_range(queries.rows(), grain, [&](std::size_t lo, std::size_t hi) {
    // Scratch buffers belong to one piece, so concurrent pieces share nothing they write except
    // separate entries of out.
    std::vector<double> values(rows_);
    std::vector<double> q(cols_);
    for (std::size_t r = lo; r < hi; ++r) {
      for (std::size_t c = 0; c < cols_; ++c) q[c] = queries(r, c);
      fill(kernel, q.data(), 0, rows_, values.data());
      // Terms are added in stored-row order within one query, so its sum does not depend on how
      // the queries are split.
      double sum = start;
      for (std::size_t j = 0; j < rows_; ++j) sum += weight[j] * values[j];
      out[r] = sum;
    }
  });
  return out;
}

KernelCache::KernelCache(std::size_t capacity) : capacity_(capacity) {
  assert(capacity > 0 && "KernelCache capacity must be > 0");
  rows_.reserve(capacity);
  order_.reserve(capacity);
}

// order_ runs from least to most recently used and holds the same indices as rows_. The scan is
// linear, bounded by the capacity.
void KernelCache::touch(std::size_t i) {
  order_.erase(std::remove(order_.begin(), order_.end(), i), order_.end());
  order_.push_back(i);
}

KernelRow KernelCache::get(std::size_t i) {
  const auto it = rows_.find(i);
  if (it == rows_.end()) return nullptr;
  touch(i);
  return it->second;
}

void KernelCache::insert(std::size_t i, KernelRow row) {
  // Replacing a present index evicts nothing. Otherwise a full cache drops its oldest row first; a
  // caller still holding that row keeps it alive through its shared pointer.
  if (rows_.contains(i)) {
    order_.erase(std::remove(order_.begin(), order_.end(), i), order_.end());
  } else if (rows_.size() >= capacity_ && !order_.empty()) {
    rows_.erase(order_.front());
    order_.erase(order_.begin());
  }
  rows_[i] = std::move(row);
  order_.push_back(i);
}

Result<KernelRow, MlError> KernelCache::row(MatrixView x, std::size_t i, const KernelFn& kernel) {
  // Hits are found by index alone, so one cache must serve a single matrix and a single kernel.
  if (KernelRow hit = get(i)) return hit;
  if (!columns_.copies(x)) columns_ = KernelColumns(x);
  std::vector<double> xi(x.cols());
  for (std::size_t c = 0; c < xi.size(); ++c) xi[c] = x(i, c);
  auto values = std::make_shared<std::vector<double>>(x.rows());
  // Refused before insert, so a row with a non-finite value never enters the cache.
  if (!columns_.fill_all(kernel, xi.data(), values->data())) return Err(kernel_not_finite());
  KernelRow row = std::move(values);
  insert(i, row);
  return row;
}

Result<std::pair<KernelRow, KernelRow>, MlError> KernelCache::row_pair(MatrixView x, std::size_t i, std::size_t j,
                                                                        const KernelFn& kernel) {
  // This lookup also marks i as most recent, so a cached i is not the row evicted when j is
  // inserted, given room for two.
  KernelRow row_i = get(i);
  // Whether j is still cached once i is: inserting a missed i into a full
  // cache evicts the least recent row, which may be j.
  const bool j_cached =
      i == j || (rows_.contains(j) && !(row_i == nullptr && rows_.size() >= capacity_ && order_.front() == j));
  // When i == j and the row is cached, both halves of the pair are the same row.
  if (row_i != nullptr && j_cached) return std::pair{row_i, get(j)};
  if (row_i != nullptr || j_cached) {
    // One row to compute: the plain order of calls.
    if (row_i == nullptr) {
      QV_TRY_ASSIGN(row_i, row(x, i, kernel));
    }
    // If i == j was missed, the call above has just cached it and this one hits.
    QV_TRY_ASSIGN(KernelRow row_j, row(x, j, kernel));
    return std::pair{row_i, row_j};
  }
  // Reached when both rows are missing, or when j is cached but inserting i would evict it; j is
  // then computed again along with i.
  if (!columns_.copies(x)) columns_ = KernelColumns(x);
  const std::size_t d = x.cols();
  std::vector<double> xi(d), xj(d);
  for (std::size_t c = 0; c < d; ++c) {
    xi[c] = x(i, c);
    xj[c] = x(j, c);
  }
  auto values_i = std::make_shared<std::vector<double>>(x.rows());
  auto values_j = std::make_shared<std::vector<double>>(x.rows());
  if (!columns_.fill_all(kernel, xi.data(), values_i->data(), xj.data(), values_j->data())) {
    // As the calls one at a time: a bad row i is refused before j is
    // looked at; a good i stays cached.
    if (!std::all_of(values_i->begin(), values_i->end(), [](double v) { return std::isfinite(v); })) {
      return Err(kernel_not_finite());
    }
    insert(i, values_i);
    return Err(kernel_not_finite());
  }
  // Inserting i before j leaves j the most recent, as two separate calls would.
  insert(i, values_i);
  insert(j, values_j);
  return std::pair{KernelRow(std::move(values_i)), KernelRow(std::move(values_j))};
}

Result<KernelCache, MlError> training_cache(std::size_t n) {
  // At least 2, so that a pair fits at once: n = 1 gives 2, n = 300 gives 300, n = 5000 gives 512.
  const std::size_t capacity = std::min(std::max<std::size_t>(n, 2), kMaxCachedRows);
  // Checks the size of a completely filled cache, so an excessive one is refused before any row is
  // computed.
  QV_TRY(check_dense_size(capacity, n));
  return KernelCache(capacity);
}

MlError kernel_not_finite() {
  return MlError::numerical("kernel value is not finite: scale the features or lower gamma");
}

}  // namespace quorvel::ml::svm
