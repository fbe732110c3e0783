// Covariance estimators: empirical, Ledoit-Wolf shrinkage, the minimum
// covariance determinant and the graphical lasso. Each fit checks
// check_finite(X) first and bounds its p x p matrices with check_dense_size
// before allocating; every precision is a pseudo-inverse, so a singular
// covariance still gives a finite precision. The p x p sums (D'D, the
// fourth moments of Ledoit-Wolf, the Mahalanobis forms) are Gram matrices
// and quadratic forms on BLAS (linalg/blas.hpp).
//
//   empirical_covariance  location = column means (zeros with assume_centered);
//                         S = D'D / (n - 1) with D = X - location
//   EmpiricalCovariance   n >= 2; S and pinv(S)
//   LedoitWolf            n >= 2; mu = tr S / p, d2 = |S - mu I|^2 / p,
//                         b2 = sum_r |d_r d_r' - S|^2 / (n^2 p), shrinkage
//                         b2 / d2 clamped to [0, 1] (1 when |d2| < 1e-300);
//                         (1 - s) S + s mu I. block_size is only reported.
//   MinCovDet             n >= p + 1; support h = min(n, max(K, p + 1)) with K =
//                         ceil(support_fraction n) (in [0.5, 1]; NaN refused) or
//                         (n + p + 1) / 2; min(n, 10) trials from seeded
//                         shuffles of p + 1 rows, at most 30 C-steps each; the
//                         subset of strictly least determinant wins (ties keep
//                         the earlier). Subset covariances get 1e-10 on the
//                         diagonal. Equal seeds give identical records.
//   GraphicalLasso        n >= 2, alpha >= 0 and not NaN, tol not NaN, max_iter
//                         >= 0 (check_count); alpha below 1e-15: S, pinv(S),
//                         n_iter 0. Otherwise block coordinate descent from W =
//                         S + alpha I, Theta = I, both loops capped at
//                         min(max_iter, 100000), strict tol tests.
//
// Fits may be called from many threads at once; their row passes and Gram
// products split over the shared pool in blocks fixed by the shape, so a
// seed and input give the same record on any thread count. Fitted records
// are immutable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"

namespace quorvel::ml::probabilistic {

// (S, location); the caller gives n >= 2 and bounds p x p first.
std::pair<Matrix, std::vector<double>> empirical_covariance(MatrixView x, bool assume_centered);

struct EmpiricalCovarianceParams {
  bool assume_centered = false;
};

struct FittedEmpiricalCovariance {
  Matrix covariance;
  std::vector<double> location;
  Matrix precision;
  std::size_t n_features = 0;
};

struct LedoitWolfParams {
  bool assume_centered = false;
  std::int64_t block_size = 1000;
  // {assume_centered, block_size}.
  ParamMap get_params() const;
};

struct FittedLedoitWolf {
  Matrix covariance;
  std::vector<double> location;
  Matrix precision;
  double shrinkage = 0.0;
  std::size_t n_features = 0;
};

struct MinCovDetParams {
  std::optional<double> support_fraction;
  std::optional<std::uint64_t> random_state;
  bool assume_centered = false;
};

struct FittedMinCovDet {
  std::vector<double> location;
  Matrix covariance;
  Matrix precision;
  std::vector<bool> support;
  std::size_t n_features = 0;
  friend bool operator==(const FittedMinCovDet&, const FittedMinCovDet&) = default;
};

struct GraphicalLassoParams {
  double alpha = 0.01;
  std::int64_t max_iter = 100;
  double tol = 1e-4;
  bool assume_centered = false;
  // {alpha, assume_centered, max_iter, tol}.
  ParamMap get_params() const;
};

struct FittedGraphicalLasso {
  Matrix covariance;
  Matrix precision;
  std::vector<double> location;
  std::size_t n_iter = 0;
  std::size_t n_features = 0;
};

Result<FittedEmpiricalCovariance, MlError> fit_empirical_covariance(const EmpiricalCovarianceParams& params,
                                                                    MatrixView x);
Result<FittedLedoitWolf, MlError> fit_ledoit_wolf(const LedoitWolfParams& params, MatrixView x);
Result<FittedMinCovDet, MlError> fit_min_cov_det(const MinCovDetParams& params, MatrixView x);
Result<FittedGraphicalLasso, MlError> fit_graphical_lasso(const GraphicalLassoParams& params, MatrixView x);

// sqrt(max(d' P d, 0)) of each row d = x - centre (NaN gives 0).
std::vector<double> mahalanobis_distances(MatrixView x, const std::vector<double>& centre, const Matrix& precision);

}  // namespace quorvel::ml::probabilistic
