// The isolation forest, the tree-based outlier detector: random isolation
// trees on small random subsamples, each split a random column cut at a
// uniform threshold between its smallest and largest value in the node.
// Rows isolated after few splits are anomalous: the score of a row is
// -2^(-E[h] / c), E[h] its mean path length over the trees and c the
// average_path_length of the subsample size, so anomalies score near -1
// and ordinary rows near -0.5.
//
// Fit, in order: check_finite(X); no rows: InvalidInput "X has 0 samples";
// no columns: InvalidInput "IsolationForest requires at least 1 feature"
// (a column is drawn from [0, d)); n_estimators >= 1 and a set max_samples
// >= 2 (check_count; max_samples 1 would make c = 0 and every score NaN);
// contamination not NaN; check_dense_size on the trees' node bound and
// on the subsample. Then psi = max_samples or min(n, 256) (not cut to n),
// L = ceil(log2 psi); seeds kit::member_seeds(random_state); tree i, from
// MlRng(seed_i): shuffled_indices(n, psi) picks its rows; a node of r rows
// at depth t is a leaf when r <= 1 or t >= L, else draws a column
// (kit::draw_row), becomes a leaf when that column spans < 1e-15 over its
// rows, else draws u and cuts at lo + (hi - lo) * u (<= goes left); a cut
// that empties a side gives a leaf (the draws are spent). Left subtrees
// are built first. offset = the ascending training scores (NaN last) at
// min(n - 1, ceil(n * contamination)).
// score_samples and predict: DimensionMismatch("{d} features", "{cols}
//   features") unless X has the training column count; predict gives -1.0
//   for a score <= offset and 1.0 otherwise (a NaN score: 1.0).
// A leaf stores its depth plus average_path_length(its row count): the
// path length a row reaching it adds.
//
// Trees are built as tasks on the shared pool and rows are scored in
// chunks there; each row's sum runs over the trees in seed order, so a
// random_state gives the same forest and scores whatever the thread count.
// The seeds, the offset and every comparison run on the calling thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/result.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/tree/nodes.hpp"

namespace quorvel::ml::ensemble {

struct IsolationForestParams {
  // Rows per tree; unset: min(n, 256).
  std::optional<std::int64_t> max_samples = std::nullopt;
  std::optional<std::uint64_t> random_state = std::nullopt;
  std::int64_t n_estimators = 100;
  double contamination = 0.1;
  friend bool operator==(const IsolationForestParams&, const IsolationForestParams&) = default;
};

struct FittedIsolationForest {
  // In seed order; a leaf's value is the path length it adds.
  std::vector<tree::NodeTree> trees;
  double path_normaliser = 0.0;
  double offset = 0.0;
  std::size_t n_features = 0;

  Result<std::vector<double>, MlError> score_samples(MatrixView x) const;
  Result<std::vector<double>, MlError> predict(MatrixView x) const;
};

// 0 for m <= 1, 1 for m = 2, else 2 (ln(m - 1) + 0.5772156649) - 2 (m - 1) / m.
double average_path_length(std::uint64_t m) noexcept;

Result<FittedIsolationForest, MlError> fit_isolation_forest(const IsolationForestParams& params, MatrixView x);

}  // namespace quorvel::ml::ensemble
