#include "ml/cluster/pairwise_distance.hpp"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "ml/core/checks.hpp"
#include "ml/core/pool.hpp"

namespace quorvel::ml::cluster {

Result<Matrix, MlError> pairwise_distance_matrix(MatrixView x) {
  const std::size_t n = x.rows();
  const std::size_t d = x.cols();
  QV_TRY(check_dense_size(n, n));
  QV_TRY(check_dense_size(n, d));
  std::vector<double> rows(n * d);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t k = 0; k < d; ++k) rows[i * d + k] = x(i, k);
  }
  Matrix m(n, n);
  // Each task writes only the upper part of its own row; the mirror is
  // filled afterwards, so no two tasks touch the same entry.
  double* out = m.values().data();
  const double* buffer = rows.data();
  pool().execute([&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n), [&](const tbb::blocked_range<std::size_t>& r) {
      for (std::size_t i = r.begin(); i != r.end(); ++i) {
        const double* xi = buffer + i * d;
        double* row = out + i * n;
        for (std::size_t j = i + 1; j < n; ++j) {
          const double* xj = buffer + j * d;
          double sum = 0.0;
          for (std::size_t k = 0; k < d; ++k) {
            const double diff = xi[k] - xj[k];
            sum += diff * diff;
          }
          row[j] = std::sqrt(sum);
        }
      }
    });
  });
  // The mirror copies tile by tile: a task owns one band of destination
  // rows, and reads of the upper part stay within a few cache lines.
  constexpr std::size_t kTile = 64;
  const std::size_t tiles = (n + kTile - 1) / kTile;
  pool().execute([&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, tiles), [&](const tbb::blocked_range<std::size_t>& r) {
      for (std::size_t band = r.begin(); band != r.end(); ++band) {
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
  });
  return m;
}

}  // namespace quorvel::ml::cluster
