#include "ml/svm/kernels.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "ml/core/checks.hpp"

namespace quorvel::ml::svm {
namespace {

inline constexpr std::size_t kMaxCachedRows = 512;

// Contiguous columns take the pointer loop, which the compiler vectorises.
double dot(MatrixView a, std::size_t i, MatrixView b, std::size_t j) noexcept {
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

double integer_power(double base, std::uint32_t degree) noexcept {
  double result = 1.0;
  while (degree != 0) {
    if (degree & 1u) result *= base;
    degree >>= 1;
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

KernelCache::KernelCache(std::size_t capacity) : capacity_(capacity) {
  assert(capacity > 0 && "KernelCache capacity must be > 0");
  rows_.reserve(capacity);
  order_.reserve(capacity);
}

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
  if (KernelRow hit = get(i)) return hit;
  const std::size_t n = x.rows();
  auto values = std::make_shared<std::vector<double>>(n);
  for (std::size_t j = 0; j < n; ++j) {
    const double k = kernel(x, i, x, j);
    if (!std::isfinite(k)) return Err(kernel_not_finite());
    (*values)[j] = k;
  }
  KernelRow row = std::move(values);
  insert(i, row);
  return row;
}

Result<KernelCache, MlError> training_cache(std::size_t n) {
  const std::size_t capacity = std::min(std::max<std::size_t>(n, 2), kMaxCachedRows);
  QV_TRY(check_dense_size(capacity, n));
  return KernelCache(capacity);
}

MlError kernel_not_finite() {
  return MlError::numerical("kernel value is not finite: scale the features or lower gamma");
}

}  // namespace quorvel::ml::svm
