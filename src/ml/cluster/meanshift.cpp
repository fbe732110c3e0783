/*
 * Moves a copy of each training row step by step to the mean of the rows around it, then merges
 * the end positions that lie close together into clusters. The fit settles the bandwidth first,
 * because both the neighbourhood radius and the merging distance derive from it. The shifting
 * reads only the unchanged rows and writes only the seed's own mode, so one seed's path does not
 * depend on another's. The grouping that follows does depend on row order, and prediction needs
 * only the centres it leaves.
 */
#include "ml/cluster/meanshift.hpp"

#include <algorithm>
#include <cmath>

#include "ml/cluster/frame.hpp"
#include "ml/core/checks.hpp"

namespace quorvel::ml::cluster {

// With n = 7, k is 2: each row gives the distance to its second nearest other row, and the result
// is index 3 of those seven values in sorted order. A lone row has no distance to measure, hence
// the early return; from n = 2 on, k never exceeds the n - 1 distances collected.
double estimate_bandwidth(MatrixView x) {
  const std::size_t n = x.rows();
  if (n <= 1) return 1.0;
  const std::size_t d = x.cols();
  const std::size_t k = std::max<std::size_t>(n / 3, 1);
  std::vector<double> kth(n);
  std::vector<double> dist;
  dist.reserve(n - 1);
  for (std::size_t i = 0; i < n; ++i) {
    dist.clear();
    for (std::size_t j = 0; j < n; ++j) {
      if (j != i) dist.push_back(std::sqrt(squared_distance(x, i, x, j, d)));
    }
    // The k-th smallest is what a full sort puts at index k - 1.
    std::nth_element(dist.begin(), dist.begin() + static_cast<std::ptrdiff_t>(k - 1), dist.end());
    kth[i] = dist[k - 1];
  }
  std::nth_element(kth.begin(), kth.begin() + static_cast<std::ptrdiff_t>(n / 2), kth.end());
  return kth[n / 2];
}

Result<FittedMeanShift, MlError> MeanShift::fit(const MeanShift& config, MatrixView x) {
  QV_TRY(check_finite(x));
  const std::size_t n = x.rows();
  const std::size_t d = x.cols();
  if (n == 0) return Err(MlError::invalid_input("input data must have at least 1 sample"));
  if (config.bandwidth) {
    // NaN has to be refused separately, since NaN <= 0 is false and would pass the next test.
    QV_TRY(check_not_nan("bandwidth", *config.bandwidth));
    if (*config.bandwidth <= 0) return Err(MlError::invalid_parameter("bandwidth", "must be > 0"));
  }
  QV_TRY_ASSIGN(const std::size_t max_iter, cluster_count("max_iter", config.max_iter));
  const double bandwidth = config.bandwidth ? *config.bandwidth : estimate_bandwidth(x);
  // Distances stay squared throughout the scans, so the radius and the tolerance are squared once
  // here and no square root is taken.
  const double radius2 = bandwidth * bandwidth;
  const double tol2 = config.tol * config.tol;

  // The rows laid out contiguously once, so the n^2 scans of every shift
  // read one array; each distance still sums its features in order.
  const Matrix rows = x.to_matrix();
  const double* data = rows.values().data();
  Matrix modes = rows;
  std::uint64_t n_iter = 0;
  std::vector<double> sum(d);
  std::vector<double> mean(d);
  for (std::size_t seed = 0; seed < n; ++seed) {
    // p points into modes, so the copy below moves this seed in place while the scans keep reading
    // the original rows.
    double* p = &modes(seed, 0);
    std::uint64_t iterations = 0;
    while (iterations < max_iter) {
      ++iterations;
      std::fill(sum.begin(), sum.end(), 0.0);
      std::size_t count = 0;
      for (std::size_t i = 0; i < n; ++i) {
        const double* xi = data + i * d;
        double dist = 0.0;
        for (std::size_t f = 0; f < d; ++f) {
          const double diff = xi[f] - p[f];
          dist += diff * diff;
        }
        if (dist <= radius2) {
          for (std::size_t f = 0; f < d; ++f) sum[f] += xi[f];
          ++count;
        }
      }
      // The first pass counts at least the seed's own row, but a later mean may have no row within
      // the radius. The mode then stays where it is, and the division by count is avoided.
      if (count == 0) break;
      double shift = 0.0;
      for (std::size_t f = 0; f < d; ++f) {
        mean[f] = sum[f] / static_cast<double>(count);
        const double diff = p[f] - mean[f];
        shift += diff * diff;
      }
      std::copy(mean.begin(), mean.end(), p);
      // Tested after the copy, so the last small move is kept in the mode.
      if (shift < tol2) break;
    }
    n_iter = std::max(n_iter, iterations);
  }

  // With bandwidth 2 the limit is 1: modes 0.9 apart (0.81) share a centre, modes exactly 1 apart
  // do not.
  const double group2 = (bandwidth / 2) * (bandwidth / 2);
  std::vector<std::vector<double>> centres;
  FittedMeanShift fitted;
  fitted.labels.assign(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    const double* mode = &modes(i, 0);
    std::size_t label = centres.size();
    for (std::size_t c = 0; c < centres.size(); ++c) {
      double dist = 0.0;
      for (std::size_t f = 0; f < d; ++f) {
        const double diff = mode[f] - centres[c][f];
        dist += diff * diff;
      }
      if (dist < group2) {
        label = c;
        break;
      }
    }
    // The founding mode stays the reference for later rows; averaging waits until all labels are
    // set, so a centre does not drift during grouping.
    if (label == centres.size()) centres.emplace_back(mode, mode + d);
    fitted.labels[i] = label;
  }
  fitted.cluster_centers = Matrix(centres.size(), d);
  std::vector<std::size_t> members(centres.size(), 0);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t c = fitted.labels[i];
    ++members[c];
    for (std::size_t f = 0; f < d; ++f) fitted.cluster_centers(c, f) += modes(i, f);
  }
  for (std::size_t c = 0; c < centres.size(); ++c) {
    // Each centre has at least its founding row as a member, so the divisor is never 0.
    for (std::size_t f = 0; f < d; ++f) fitted.cluster_centers(c, f) /= static_cast<double>(members[c]);
  }
  fitted.n_clusters = centres.size();
  fitted.bandwidth = bandwidth;
  fitted.n_iter = n_iter;
  return fitted;
}

std::vector<double> MeanShift::predict(const FittedMeanShift& fitted, MatrixView x) {
  return predict_nearest_centre(fitted.cluster_centers.view(), x, 0.0);
}

ParamMap MeanShift::get_params() const {
  return ParamWriter().optional_real("bandwidth", bandwidth).count("max_iter", max_iter).take();
}

MeanShift MeanShift::with_params(const ParamMap& params) const {
  // Starting from a copy keeps tol, which the parameter map does not carry.
  MeanShift next = *this;
  ParamReader(params).optional_real("bandwidth", next.bandwidth).count("max_iter", next.max_iter);
  return next;
}

}  // namespace quorvel::ml::cluster
