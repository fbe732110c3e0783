// PCA: the rows centred on their column means and decomposed by an SVD; the
// leading right singular vectors are the principal axes. Not registered;
// its boxed form (UnfittedTransformer<PCA>) is a pipeline step, and the
// fitted box (FittedTransformer<PCA>) projects with the fit it holds.
//
// Solvers: Full takes the thin SVD of the centred rows (s and Vt only, the
// tall case reduced by a QR first), Randomized linalg::randomized_svd with
// make_rng(random_state); Auto picks Randomized when min(n, p) >= 51 and
// n_components < floor(min(n, p) / 2), else Full. Components keep the
// decomposition's signs. The full solver serves min(n_components, n, p)
// components, like the randomized one, so n < k <= p never reads past the
// decomposition. The total variance of the full solver is the sum of all
// s^2 / (n - 1) of the same decomposition; of the randomized solver the
// column sums of squares / (n - 1) in column order.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "common/result.hpp"
#include "ml/core/dataset.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/decomposition/frame.hpp"

namespace quorvel::ml::decomposition {

enum class SvdSolver : std::uint8_t { Full = 0, Randomized = 1, Auto = 2 };

struct FittedPCA {
  Matrix components;  // k x n_features
  std::vector<double> explained_variance;
  std::vector<double> explained_variance_ratio;
  std::vector<double> mean;
  std::size_t n_features = 0;
};

struct PCA {
  using Fitted = FittedPCA;
  std::optional<std::uint64_t> random_state = std::nullopt;
  std::int64_t n_components = 2;
  std::int64_t n_oversamples = 10;
  std::int64_t n_iter = 2;
  SvdSolver svd_solver = SvdSolver::Auto;

  // The solver Auto resolves to for an n x p fit.
  static SvdSolver resolve_solver(SvdSolver solver, std::size_t n, std::size_t p, std::size_t n_components);

  static Result<FittedPCA, MlError> fit(const PCA& config, MatrixView x);
  static Result<Matrix, MlError> transform(const FittedPCA& fitted, MatrixView x);
  static Result<Fitting<FittedPCA>, MlError> fit_transform(const PCA& config, MatrixView x);
  static Result<std::pair<FittedPCA, DataSet>, MlError> fit_transform_dataset(const PCA& config, const DataSet& x);
  ParamMap get_params() const;
};

}  // namespace quorvel::ml::decomposition
