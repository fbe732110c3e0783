#include "ml/core/checks.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "ml/core/cpu_clones.hpp"
#include "ml/core/pool.hpp"

namespace quorvel::ml {
namespace {

MlError nan_error() {
  return MlError::invalid_input("input contains NaN \u2014 preprocess with imputation or removal");
}
MlError inf_error() { return MlError::invalid_input("input contains Inf \u2014 scale or clip extreme values"); }

Result<void, MlError> classify(double v) {
  if (std::isnan(v)) return Err(nan_error());
  return Err(inf_error());
}

// A value is non-finite when its exponent bits are all ones; with the sign
// cleared that is bits >= 0x7ff0..., and adding 2^52 then carries into the
// top bit. OR-ing those sums over a block leaves the top bit set exactly
// when the block holds a non-finite value: integer work with no branch per
// element, written with vector types since -O2 alone leaves the loop scalar.
constexpr std::uint64_t kAbsMask = 0x7fff'ffff'ffff'ffffULL;
constexpr std::uint64_t kCarry = 0x0010'0000'0000'0000ULL;
constexpr std::size_t kBlock = 1024;
using Lanes = std::uint64_t __attribute__((vector_size(32)));
constexpr std::size_t kLanes = sizeof(Lanes) / sizeof(std::uint64_t);

// Compiled twice, for AVX2 and for the baseline, and chosen at load time:
// the wider loads keep up with memory where SSE2 alone falls behind.
QUORVEL_ML_AVX2_CLONES bool block_has_non_finite(const double* p) {
  // Two accumulators, so consecutive loads need not wait on one another.
  Lanes a{}, b{};
  for (std::size_t i = 0; i < kBlock; i += 2 * kLanes) {
    Lanes x, y;
    std::memcpy(&x, p + i, sizeof x);
    std::memcpy(&y, p + i + kLanes, sizeof y);
    a |= (x & kAbsMask) + kCarry;
    b |= (y & kAbsMask) + kCarry;
  }
  a |= b;
  std::uint64_t any = 0;
  for (std::size_t k = 0; k < kLanes; ++k) any |= a[k];
  return (any >> 63) != 0;
}

// The first non-finite value of a contiguous run decides.
Result<void, MlError> check_run(const double* p, std::size_t n) {
  std::size_t i = 0;
  for (; i + kBlock <= n; i += kBlock) {
    if (block_has_non_finite(p + i)) break;
  }
  for (; i < n; ++i) {
    if (!std::isfinite(p[i])) return classify(p[i]);
  }
  return {};
}

// Runs from this many values on are scanned in fixed pieces on the pool
// (a serial scan of a few megabytes is quicker than the hand-off).
constexpr std::size_t kPooledRun = std::size_t{1} << 20;
constexpr std::size_t kRunPiece = std::size_t{1} << 18;

// check_run for a long run: each piece says whether it holds a non-finite
// value, and the first such piece, scanned again, names the first value,
// so the error is the serial scan's on any thread count.
Result<void, MlError> check_long_run(const double* p, std::size_t n) {
  if (n < kPooledRun) return check_run(p, n);
  const std::size_t pieces = (n + kRunPiece - 1) / kRunPiece;
  std::vector<unsigned char> bad(pieces, 0);
  for_each_index(pieces, [&](std::size_t k) {
    const std::size_t begin = k * kRunPiece;
    bad[k] = check_run(p + begin, std::min(kRunPiece, n - begin)).ok() ? 0 : 1;
  });
  for (std::size_t k = 0; k < pieces; ++k) {
    if (bad[k] != 0) return check_run(p + k * kRunPiece, std::min(kRunPiece, n - k * kRunPiece));
  }
  return {};
}

}  // namespace

Result<void, MlError> check_finite(MatrixView x) {
  if (x.empty()) return {};
  if (x.is_contiguous_row_major()) return check_long_run(x.data(), x.size());
  if (x.col_stride() == 1) {
    for (std::size_t i = 0; i < x.rows(); ++i) {
      QV_TRY(check_run(x.data() + static_cast<std::ptrdiff_t>(i) * x.row_stride(), x.cols()));
    }
    return {};
  }
  for (std::size_t i = 0; i < x.rows(); ++i) {
    for (std::size_t j = 0; j < x.cols(); ++j) {
      const double v = x(i, j);
      if (!std::isfinite(v)) return classify(v);
    }
  }
  return {};
}

Result<void, MlError> check_consistent_length(MatrixView x, VectorView y) {
  if (x.rows() == y.size()) {
    if (x.rows() == 0) return Err(MlError::invalid_input("X has 0 samples"));
    return {};
  }
  return Err(MlError::dimension_mismatch("X has " + std::to_string(x.rows()) + " samples",
                                         "y has " + std::to_string(y.size()) + " samples"));
}

Result<void, MlError> check_target(VectorView y) { return check_finite(y.as_row()); }

Result<void, MlError> check_no_nan(VectorView v) {
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (std::isnan(v[i])) return Err(nan_error());
  }
  return {};
}

Result<void, MlError> check_no_nan(MatrixView x) {
  for (std::size_t i = 0; i < x.rows(); ++i) {
    for (std::size_t j = 0; j < x.cols(); ++j) {
      if (std::isnan(x(i, j))) return Err(nan_error());
    }
  }
  return {};
}

Result<void, MlError> check_dense_size(std::size_t rows, std::size_t cols, std::size_t limit) {
  std::size_t n = 0;
  if (__builtin_mul_overflow(rows, cols, &n) || n > limit) {
    return Err(MlError::invalid_input(std::to_string(rows) + " x " + std::to_string(cols) +
                                      " result is too large to allocate"));
  }
  return {};
}

Result<void, MlError> check_not_nan(std::string_view name, double value) {
  if (std::isnan(value)) return Err(MlError::invalid_parameter(std::string(name), "must not be NaN"));
  return {};
}

std::size_t saturating_to_size(double d) noexcept {
  if (!(d > 0.0)) return 0;  // NaN too
  // 2^64 itself is out of range.
  if (d >= 18446744073709551616.0) return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(d);
}

namespace checks_detail {

MlError count_below(std::string_view name, std::int64_t value, std::int64_t least) {
  return MlError::invalid_parameter(std::string(name),
                                    "must be >= " + std::to_string(least) + ", got " + std::to_string(value));
}

MlError count_above(std::string_view name, std::int64_t value, std::int64_t most) {
  return MlError::invalid_parameter(std::string(name),
                                    "must be <= " + std::to_string(most) + ", got " + std::to_string(value));
}

}  // namespace checks_detail
}  // namespace quorvel::ml
