#include "ml/cluster/pairwise_distance.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "ml/core/checks.hpp"
#include "ml/core/cpu_clones.hpp"
#include "ml/core/pool.hpp"

namespace quorvel::ml::cluster {
namespace {

// One block of target rows: the sums stay in the first cache level while
// the features pass over them. Each lane adds its features in order and the
// wide build has no fused multiply-add, so both builds give the scalar bits.
constexpr std::size_t kBlock = 256;

QUORVEL_ML_AVX2_CLONES void distance_block(const double* xi, const double* by_column,
                                                                        std::size_t n, std::size_t d,
                                                                        std::size_t begin, std::size_t count,
                                                                        double* __restrict out) {
  for (std::size_t j = 0; j < count; ++j) out[j] = 0.0;
  for (std::size_t k = 0; k < d; ++k) {
    const double v = xi[k];
    const double* __restrict column = by_column + k * n + begin;
    for (std::size_t j = 0; j < count; ++j) {
      const double diff = v - column[j];
      out[j] += diff * diff;
    }
  }
  for (std::size_t j = 0; j < count; ++j) out[j] = std::sqrt(out[j]);
}

}  // namespace

Result<DistanceRows, MlError> DistanceRows::of(MatrixView x) {
  DistanceRows rows;
  rows.n_ = x.rows();
  rows.d_ = x.cols();
  QV_TRY(check_dense_size(rows.n_, rows.d_));
  rows.by_row_.resize(rows.n_ * rows.d_);
  rows.by_column_.resize(rows.n_ * rows.d_);
  for (std::size_t i = 0; i < rows.n_; ++i) {
    for (std::size_t k = 0; k < rows.d_; ++k) {
      const double v = x(i, k);
      rows.by_row_[i * rows.d_ + k] = v;
      rows.by_column_[k * rows.n_ + i] = v;
    }
  }
  return rows;
}

void DistanceRows::distances(std::size_t i, std::size_t begin, std::size_t end, double* out) const noexcept {
  const double* xi = by_row_.data() + i * d_;
  for (std::size_t j = begin; j < end; j += kBlock) {
    const std::size_t count = std::min(kBlock, end - j);
    distance_block(xi, by_column_.data(), n_, d_, j, count, out + (j - begin));
  }
}

Result<Matrix, MlError> pairwise_distance_matrix(MatrixView x) {
  const std::size_t n = x.rows();
  QV_TRY(check_dense_size(n, n));
  QV_TRY_ASSIGN(const DistanceRows rows, DistanceRows::of(x));
  Matrix m(n, n);
  // Each task writes only the upper part of its own row; the mirror is
  // filled afterwards, so no two tasks touch the same entry.
  double* out = m.values().data();
  for_each_range(n, 1, [&](std::size_t lo, std::size_t hi) {
    for (std::size_t i = lo; i != hi; ++i) rows.distances(i, i + 1, n, out + i * n + i + 1);
  });
  // The mirror copies tile by tile: a task owns one band of destination
  // rows, and reads of the upper part stay within a few cache lines.
  constexpr std::size_t kTile = 64;
  const std::size_t tiles = (n + kTile - 1) / kTile;
  for_each_range(tiles, 1, [&](std::size_t lo, std::size_t hi) {
    for (std::size_t band = lo; band != hi; ++band) {
      const std::size_t j0 = band * kTile;
      const std::size_t j1 = std::min(n, j0 + kTile);
      for (std::size_t i0 = 0; i0 < j1; i0 += kTile) {
        const std::size_t i1 = std::min(n, i0 + kTile);
        for (std::size_t j = j0; j < j1; ++j) {
          for (std::size_t i = i0; i < std::min(i1, j); ++i) out[j * n + i] = out[i * n + j];
        }
      }
    }
  });
  return m;
}

}  // namespace quorvel::ml::cluster
