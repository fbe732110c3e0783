// The outlier-resistant linear regressors: HuberRegressor, RANSACRegressor
// and TheilSenRegressor. Each fit takes X (any strides) and y and gives a
// fitted linear model whose predict is linear_predict (with its column-count
// check).
//
// Common start: check_fit_inputs (a NaN or infinite target is refused, so
// no median of NaN residuals ever becomes a model), then the count check
// (max_iter, max_trials, max_subpopulation: check_count, least 0, so -1 is
// "must be >= 0, got -1"), then sample_weight, when given, by
// check_sample_weight (n values, non-negative); the three fits weight no
// samples. Every median, MAD and sort uses the NaN-last order. A model
// whose coefficients end non-finite fails with ConvergenceFailed rather
// than being returned.
//
// HuberRegressor: iteratively reweighted least squares. epsilon must be
//   > 1.0 ("must be > 1.0"; NaN "must not be NaN", as alpha and tol). From
//   coef 0, intercept mean(y), scale 1.0: scale = max(m / 0.6745, 1e-10),
//   m the element floor(n/2) of the sorted |residuals|; weights 1 inside
//   epsilon * scale, epsilon / (|r| / scale) outside; the square-root
//   weighted, centred rows give (Xc^T Xc + alpha I) c = Xc^T yc; stop when
//   the largest coefficient change is below tol. outliers_ flags
//   |r| / scale > epsilon with the final model. max_iter 0 is the starting
//   model (n_iter 0, scale 1.0).
// RANSACRegressor: min_samples = n_features + 1 (clamped to 1 .. n);
//   threshold 3 * max(d, 1e-10), d the element floor(n/2) of the sorted
//   |y - mean(y)|; max_trials trials, each shuffling the whole index list
//   in place (make_rng(random_state), continuing from the last order) and
//   fitting ordinary least squares on its first min_samples rows; the
//   first trial with the most inliers (|y - prediction| <= threshold)
//   wins, and least squares is refitted on its inliers in row order. Fewer
//   inliers than min_samples (always so at max_trials 0):
//   ConvergenceFailed(trials, "RANSAC could not find a valid consensus set").
// TheilSenRegressor: at least 2 rows ("TheilSen requires at least 2
//   samples"); d = min(n, n_features + 1). With d = 2 and n <= 50 every
//   pair i < j gives a candidate (pairs with |dx|^2 <= 1e-15 skipped);
//   otherwise max_subpopulation random subsets of d rows (the same in-place
//   shuffles) each give a least-squares candidate. coef and intercept are
//   the coordinate-wise medians of the candidates (the mean of the middle
//   two for an even count). No candidate: ConvergenceFailed(0, "TheilSen
//   could not compute any slopes"). The candidate store is sized by checked
//   arithmetic (check_dense_size), so no pair list or subset count can
//   overflow or outgrow memory unnoticed.
//
// The draws of RANSAC and Theil-Sen are made in order on the calling
// thread; the trials' fits go by fixed chunks to the shared pool and are
// combined in trial order, so results never depend on the thread count and
// one seed gives one model. Records and fitted models are plain values.
#pragma once

#include <cstdint>
#include <vector>

#include "common/result.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/linear/params.hpp"

namespace quorvel::ml::linear {

struct FittedHuberRegressor {
  std::vector<bool> outliers;  // one per training row
  std::vector<double> coef;
  double intercept = 0.0;
  double scale = 1.0;
  std::uint64_t n_iter = 0;
  std::uint64_t n_features = 0;
};

struct FittedRANSACRegressor {
  std::vector<bool> inlier_mask;  // one per training row
  std::vector<double> coef;
  double intercept = 0.0;
  std::uint64_t n_trials = 0;
  std::uint64_t n_features = 0;
};

struct FittedTheilSenRegressor {
  std::vector<double> coef;
  double intercept = 0.0;
  std::uint64_t n_features = 0;
};

Result<FittedHuberRegressor, MlError> fit_huber(const HuberRegressorParams& params, MatrixView x, VectorView y,
                                               const FitOptions& options);
Result<FittedRANSACRegressor, MlError> fit_ransac(const RANSACRegressorParams& params, MatrixView x, VectorView y,
                                                 const FitOptions& options);
Result<FittedTheilSenRegressor, MlError> fit_theil_sen(const TheilSenRegressorParams& params, MatrixView x,
                                                      VectorView y, const FitOptions& options);

Result<std::vector<double>, MlError> predict(const FittedHuberRegressor& model, MatrixView x);
Result<std::vector<double>, MlError> predict(const FittedRANSACRegressor& model, MatrixView x);
Result<std::vector<double>, MlError> predict(const FittedTheilSenRegressor& model, MatrixView x);

// The middle element of an ascending list, the mean of the middle two for an
// even length, 0.0 for none.
double median_of_sorted(const std::vector<double>& sorted);

}  // namespace quorvel::ml::linear
