// TSNE: the t-distributed stochastic neighbour embedding. Row affinities
// come from a 50-step bisection on each row's width to the target
// perplexity, symmetrised; the embedding starts uniform in [0, 1e-4) from
// the seed and follows n_iter gradient steps with gains, momentum 0.5 then
// 0.8, early exaggeration, and the columns re-centred every step. The
// gradient is Barnes-Hut over a quadtree (points merged below depth 50)
// when theta > 0 and there are two output columns, exact otherwise.
//
// Past 1,000 rows, Barnes-Hut mode takes its affinities from each row's
// min(n - 1, floor(3 x perplexity + 1)) nearest rows (ties to the lower
// index): the width is bisected over those alone, P_ij = max((c_ij + c_ji)
// / 2n, 1e-12) on every pair either row chose, and only those pairs
// attract or enter the divergence, so a step costs O(n log n) instead of
// O(n^2). The neighbours come from the distances of a block of rows at a
// time (one BLAS product each, on the shared pool), so no n x n matrix is
// held: the graph is n x k (sized through check_dense_size), and each
// worker's block of distances at most 4 MB or 16 rows of n. Up to 1,000 rows, and in exact mode always,
// P is the dense one of joint_probabilities.
//
// Checks in order: non-finite input, n >= 2, n_components (>= 1),
// perplexity (NaN, > 0, < n), a NaN learning_rate or theta, n_iter and
// early_exaggeration_iters (>= 0). The affinities (n x n dense, n x k as a
// graph) are sized through check_dense_size first.
#pragma once

#include <cstdint>
#include <optional>

#include "common/result.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"

namespace quorvel::ml::decomposition {

struct FittedTSNE {
  Matrix embedding;  // n x n_components, columns centred (after any step)
  double kl_divergence = 0.0;
  std::uint64_t n_iter = 0;
};

// P (n x n, symmetric, zero diagonal, entries >= 1e-12 off it) from the
// distance matrix.
Matrix joint_probabilities(const Matrix& distances, double perplexity);

struct TSNE {
  std::optional<std::uint64_t> random_state = std::nullopt;
  std::int64_t n_components = 2;
  double perplexity = 30.0;
  double learning_rate = 200.0;
  std::int64_t n_iter = 1000;
  double theta = 0.5;  // 0 or less: the exact gradient
  std::int64_t early_exaggeration_iters = 250;
  double early_exaggeration = 12.0;

  static Result<FittedTSNE, MlError> fit_transform(const TSNE& config, MatrixView x);
  ParamMap get_params() const;
};

}  // namespace quorvel::ml::decomposition
