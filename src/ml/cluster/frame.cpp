#include "ml/cluster/frame.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <string>

#include "ml/core/checks.hpp"

namespace quorvel::ml::cluster {

CentreTable::CentreTable(MatrixView centres, std::size_t cols)
    : k_(centres.rows()), cols_(cols), by_feature_(cols * centres.rows()) {
  for (std::size_t f = 0; f < cols; ++f) {
    for (std::size_t j = 0; j < k_; ++j) by_feature_[f * k_ + j] = centres(j, f);
  }
}

void CentreTable::distances(MatrixView x, std::size_t i, double* row, double* out) const noexcept {
  for (std::size_t f = 0; f < cols_; ++f) row[f] = x(i, f);
  std::fill(out, out + k_, 0.0);
  const double* centre = by_feature_.data();
  for (std::size_t f = 0; f < cols_; ++f, centre += k_) {
    const double v = row[f];
    for (std::size_t j = 0; j < k_; ++j) {
      const double diff = v - centre[j];
      out[j] += diff * diff;
    }
  }
}

std::vector<std::uint64_t> nearest_centre_labels(MatrixView centres, MatrixView x) {
  const std::size_t cols = std::min(x.cols(), centres.cols());
  const CentreTable table(centres, cols);
  std::vector<std::uint64_t> labels(x.rows(), 0);
  std::vector<double> row(cols);
  std::vector<double> dist(table.size());
  for (std::size_t i = 0; i < x.rows(); ++i) {
    table.distances(x, i, row.data(), dist.data());
    double best = std::numeric_limits<double>::max();
    std::uint64_t label = 0;
    for (std::size_t j = 0; j < dist.size(); ++j) {
      if (dist[j] < best) {
        best = dist[j];
        label = j;
      }
    }
    labels[i] = label;
  }
  return labels;
}

std::vector<double> labels_as_floats(const std::vector<std::uint64_t>& labels) {
  return std::vector<double>(labels.begin(), labels.end());
}

std::vector<double> labels_as_floats(const std::vector<std::int64_t>& labels) {
  return std::vector<double>(labels.begin(), labels.end());
}

std::vector<double> predict_nearest_centre(MatrixView centres, MatrixView x, double empty_label) {
  if (centres.rows() == 0) return std::vector<double>(x.rows(), empty_label);
  return labels_as_floats(nearest_centre_labels(centres, x));
}

std::uint64_t uniform_index_u64(MlRng& rng, std::uint64_t n) noexcept {
  const std::uint64_t zone = (n << std::countl_zero(n)) - 1;
  for (;;) {
    const unsigned __int128 p = static_cast<unsigned __int128>(rng.next_u64()) * n;
    if (static_cast<std::uint64_t>(p) <= zone) return static_cast<std::uint64_t>(p >> 64);
  }
}

Matrix kmeans_plus_plus(MatrixView x, std::size_t k, MlRng& rng) {
  const std::size_t n = x.rows();
  const std::size_t d = x.cols();
  Matrix centres(k, d);
  auto copy_row = [&](std::size_t row, std::size_t centre) {
    for (std::size_t f = 0; f < d; ++f) centres(centre, f) = x(row, f);
  };
  copy_row(static_cast<std::size_t>(uniform_index_u64(rng, n)), 0);
  if (k < 2) return centres;
  const MatrixView chosen = centres.view();
  // The smallest distance to centres 0 .. c-1 is kept from one centre to the
  // next and lowered by the newest one only: a minimum does not round, so it
  // equals the full rescan from the largest double.
  std::vector<double> nearest(n, std::numeric_limits<double>::max());
  for (std::size_t c = 1; c < k; ++c) {
    double total = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      const double dist = squared_distance(x, i, chosen, c - 1, d);
      if (dist < nearest[i]) nearest[i] = dist;
      total += nearest[i];
    }
    const double u = static_cast<double>(rng.next_u64() >> 11) * 0x1p-53;
    const double target = total * u;
    std::size_t pick = 0;
    double running = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      running += nearest[i];
      if (running >= target) {
        pick = i;
        break;
      }
    }
    copy_row(pick, c);
  }
  return centres;
}

Result<std::size_t, MlError> cluster_count(std::string_view name, std::int64_t value) {
  return check_count<std::size_t>(name, value, 0);
}

Result<std::size_t, MlError> check_n_clusters(std::int64_t n_clusters, std::size_t n_samples) {
  if (n_clusters < 1 || static_cast<std::uint64_t>(n_clusters) > n_samples) {
    return Err(MlError::invalid_parameter(
        "n_clusters", "must be in [1, " + std::to_string(n_samples) + "], got " + std::to_string(n_clusters)));
  }
  return static_cast<std::size_t>(n_clusters);
}

}  // namespace quorvel::ml::cluster
