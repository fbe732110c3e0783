// AgglomerativeClustering with Ward linkage: every row starts as a cluster
// of its own (IDs 0 .. n-1) and the closest pair of live clusters merges,
// one pair at a time, into the next free ID (n, n+1, ...) until n_clusters
// remain. Distances start as the Euclidean ones and follow the
// Lance-Williams Ward update. Not registered.
//
// The closest pair is found as the plain scan over all live pairs would
// find it (strictly smaller wins, so ties go to the lowest lower ID, then
// the lowest higher ID), but from a cached minimum per live cluster over
// the live clusters of higher ID: a merge refreshes only the rows whose
// cached partner was one of the merged pair, and a new cluster (the highest
// ID) replaces a cached minimum only when strictly closer. The distance
// table has one row per sample (a new cluster takes its lower ID's slot) and
// is sized through check_dense_size first.
//
// Labels: the final live clusters in ascending ID order are 0, 1, ...: rows
// never merged come first, then the merged clusters in creation order.
#pragma once

#include <cstdint>
#include <vector>

#include "common/result.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"

namespace quorvel::ml::cluster {

struct MergeStep {
  std::uint64_t left = 0;   // the lower ID of the pair
  std::uint64_t right = 0;  // the higher ID
  double distance = 0.0;
  std::uint64_t size = 0;   // members of the new cluster
  friend bool operator==(const MergeStep&, const MergeStep&) = default;
};

struct FittedAgglomerativeClustering {
  std::vector<MergeStep> children;  // n - n_clusters merges; entry i made ID n + i
  std::vector<std::uint64_t> labels;
  std::size_t n_clusters = 0;
  std::size_t n_samples = 0;
};

struct AgglomerativeClustering {
  std::int64_t n_clusters = 2;

  static Result<FittedAgglomerativeClustering, MlError> fit(const AgglomerativeClustering& config, MatrixView x);
};

}  // namespace quorvel::ml::cluster
