// Three blobs of 12 rows (row i in blob i % 3): the data the scikit-learn
// 1.2.1 figures of the clustering tests were taken on.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ml/core/matrix.hpp"

namespace quorvel::ml::cluster::testing {

inline Matrix blobs() {
  Matrix x(36, 2);
  const double dx[3] = {0, 5, 0};
  const double dy[3] = {0, 0, 6};
  for (std::size_t i = 0; i < 36; ++i) {
    const double d = static_cast<double>(i);
    x(i, 0) = dx[i % 3] + 0.4 * std::sin(1.3 * d);
    x(i, 1) = dy[i % 3] + 0.4 * std::cos(0.7 * d + 0.2);
  }
  return x;
}

// True when the labels put rows i and j together exactly when i % 3 == j % 3
// (the partition scikit-learn finds on blobs(); its labels agree with it
// with an adjusted Rand index of 1).
inline bool is_blob_partition(const std::vector<std::uint64_t>& labels) {
  for (std::size_t i = 0; i < labels.size(); ++i) {
    for (std::size_t j = 0; j < labels.size(); ++j) {
      if ((labels[i] == labels[j]) != (i % 3 == j % 3)) return false;
    }
  }
  return labels.size() == 36;
}

}  // namespace quorvel::ml::cluster::testing
