#include "ml/cluster/dbscan.hpp"

#include <utility>
#include <vector>

#include "ml/cluster/frame.hpp"
#include "ml/cluster/pairwise_distance.hpp"
#include "ml/core/checks.hpp"
#include "ml/core/pool.hpp"

namespace quorvel::ml::cluster {

Result<FittedDBSCAN, MlError> DBSCAN::fit(const DBSCAN& config, MatrixView x) {
  QV_TRY(check_finite(x));
  QV_TRY(check_not_nan("eps", config.eps));
  if (config.eps <= 0.0) return Err(MlError::invalid_parameter("eps", "must be > 0"));
  QV_TRY_ASSIGN(const std::size_t min_samples, check_count<std::size_t>("min_samples", config.min_samples, 1));
  const std::size_t n = x.rows();
  // The neighbourhoods need each distance once and in no order, so they are
  // read off distance rows computed on the fly rather than off a stored
  // n x n matrix; the limit on that matrix still applies, as before.
  QV_TRY(check_dense_size(n, n));
  QV_TRY_ASSIGN(const DistanceRows rows, DistanceRows::of(x));

  // Each row's neighbour list is its own task's result, kept by row index.
  std::vector<std::vector<std::size_t>> neighbours(n);
  for_each_range(n, 1, [&](std::size_t lo, std::size_t hi) {
    std::vector<double> row(n);
    for (std::size_t i = lo; i != hi; ++i) {
      rows.distances(i, 0, n, row.data());
      for (std::size_t j = 0; j < n; ++j) {
        if (row[j] <= config.eps) neighbours[i].push_back(j);
      }
    }
  });
  std::vector<char> core(n, 0);
  FittedDBSCAN fitted;
  for (std::size_t i = 0; i < n; ++i) {
    if (neighbours[i].size() >= min_samples) {
      core[i] = 1;
      fitted.core_sample_indices.push_back(i);
    }
  }

  fitted.labels.assign(n, kNoiseLabel);
  std::vector<std::size_t> queue;
  std::int64_t next = 0;
  for (const std::size_t start : fitted.core_sample_indices) {
    if (fitted.labels[start] != kNoiseLabel) continue;
    fitted.labels[start] = next;
    queue.assign(1, start);
    for (std::size_t head = 0; head < queue.size(); ++head) {
      for (const std::size_t j : neighbours[queue[head]]) {
        if (fitted.labels[j] != kNoiseLabel) continue;
        fitted.labels[j] = next;
        if (core[j]) queue.push_back(j);
      }
    }
    ++next;
  }
  fitted.n_clusters = static_cast<std::size_t>(next);
  return fitted;
}

ParamMap DBSCAN::get_params() const { return ParamWriter().real("eps", eps).count("min_samples", min_samples).take(); }

}  // namespace quorvel::ml::cluster
