/*
 * Fits least squares on many small random row samples, keeps the model that the most rows agree
 * with, and refits on those rows. The agreement threshold is fixed from y before any trial, so
 * inlier counts are comparable between trials. Sampling and the choice of the winner run serially
 * around a parallel step in which each trial writes only its own slots. The loop has no early
 * exit: all requested trials are run, and failed ones count too.
 */
#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

#include "ml/core/checks.hpp"
#include "ml/core/pool.hpp"
#include "ml/core/rng.hpp"
#include "ml/linear/least_squares.hpp"
#include "ml/linear/numerics.hpp"
#include "ml/linear/predict.hpp"
#include "ml/linear/robust/robust.hpp"
#include "ml/linear/robust/robust_support.hpp"

namespace quorvel::ml::linear {
namespace {

constexpr double kThresholdFloor = 1e-10;
constexpr double kThresholdFactor = 3.0;
// Trials drawn, then fitted together on the pool, per round: the draws stay
// in order on this thread and only one chunk's samples are held at once.
constexpr std::size_t kTrialChunk = 64;

// The rows of X and y at `rows`, in that order, as a small problem.
struct Subset {
  Matrix x;
  std::vector<double> y;
};
Subset gather(MatrixView x, VectorView y, std::span<const std::size_t> rows) {
  Subset out{Matrix(rows.size(), x.cols()), std::vector<double>(rows.size())};
  for (std::size_t k = 0; k < rows.size(); ++k) {
    for (std::size_t j = 0; j < x.cols(); ++j) out.x(k, j) = x(rows[k], j);
    out.y[k] = y[rows[k]];
  }
  return out;
}

Result<FittedLinearRegression, MlError> least_squares_on(MatrixView x, VectorView y,
                                                         std::span<const std::size_t> rows, bool fit_intercept) {
  // `subset` owns the copied rows, so it has to stay alive until the fit below has returned.
  const Subset subset = gather(x, y, rows);
  return fit_linear_regression({fit_intercept}, subset.x, subset.y, {});
}

// Inliers of a model: |y - prediction| <= threshold; none when it fails.
Result<std::vector<bool>, MlError> inliers_of(MatrixView x, VectorView y, const FittedLinearRegression& model,
                                              double threshold) {
  QV_TRY_ASSIGN(const std::vector<double> predicted, linear_predict(x, model.coef, model.intercept));
  std::vector<bool> mask(predicted.size());
  // A NaN prediction compares false here, so that row is counted as an outlier.
  for (std::size_t i = 0; i < predicted.size(); ++i) mask[i] = std::fabs(y[i] - predicted[i]) <= threshold;
  return mask;
}

}  // namespace

Result<FittedRANSACRegressor, MlError> fit_ransac(const RANSACRegressorParams& params, MatrixView x, VectorView y,
                                                 const FitOptions& options) {
  QV_TRY_ASSIGN(const std::uint64_t max_trials,
                robust_detail::open_fit(x, y, "max_trials", params.max_trials, options));
  const std::size_t n = x.rows();
  // One row per coefficient plus one for the intercept: 3 features ask for 4 rows, but only 2 when
  // the data has 2. The same value is later the smallest consensus that is accepted.
  const std::size_t min_samples = std::clamp<std::size_t>(x.cols() + 1, 1, n);

  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) sum += y[i];
  const double mean = sum / static_cast<double>(n);
  std::vector<double> deviations(n);
  for (std::size_t i = 0; i < n; ++i) deviations[i] = std::fabs(y[i] - mean);
  // Deviations of 1, 2, 5 and 7 have upper middle 5 and give a threshold of 15. The floor keeps
  // the threshold above zero when at least half the targets equal the mean exactly.
  const double threshold = kThresholdFactor * std::max(robust_detail::upper_middle(deviations), kThresholdFloor);

  MlRng rng = make_rng(params.random_state);
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::uint64_t trials = 0;
  std::size_t best_count = 0;
  std::optional<FittedLinearRegression> best_model;

  // One flat buffer holds a round's samples, trial t owning the min_samples entries from t *
  // min_samples. It and the two result vectors are reused by each round; 150 trials run as rounds
  // of 64, 64 and 22.
  std::vector<std::size_t> samples(kTrialChunk * min_samples);
  std::vector<std::optional<FittedLinearRegression>> models(kTrialChunk);
  std::vector<std::size_t> counts(kTrialChunk);
  while (trials < max_trials) {
    const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(kTrialChunk, max_trials - trials));
    for (std::size_t t = 0; t < chunk; ++t) {
      // `order` is not reset between trials, so each sample depends on the shuffles before it.
      // Moving this into the parallel step would make the draws depend on scheduling.
      shuffle_indices(rng, order);
      std::copy_n(order.begin(), min_samples, samples.begin() + static_cast<std::ptrdiff_t>(t * min_samples));
    }
    auto trial = [&](std::size_t t) {
      // The slots still hold the previous round's results. Without this reset, a trial that fails
      // could enter the comparison with an old model.
      models[t].reset();
      counts[t] = 0;
      auto model = least_squares_on(x, y, std::span(samples).subspan(t * min_samples, min_samples),
                                    params.fit_intercept);
      if (!model) return;  // a failed trial only reduces the candidates
      auto mask = inliers_of(x, y, *model, threshold);
      if (!mask) return;
      counts[t] = static_cast<std::size_t>(std::count(mask->begin(), mask->end(), true));
      models[t] = std::move(*model);
    };
    for_each_index(chunk, trial);
    // In trial order, and only a strictly larger count replaces the best,
    // so the earliest of equal consensus sets wins as in a serial run.
    for (std::size_t t = 0; t < chunk; ++t) {
      if (models[t] && counts[t] > best_count) {
        best_count = counts[t];
        best_model = std::move(models[t]);
      }
    }
    trials += chunk;
  }
  // With no trials run, best_count is 0 and min_samples is at least 1, so this also covers a trial
  // count of zero.
  if (best_count < min_samples || !best_model) {
    return Err(MlError::convergence_failed(trials, "RANSAC could not find a valid consensus set"));
  }

  FittedRANSACRegressor out;
  // Trials keep only their counts, so the winner's mask is computed again here. It describes the
  // winning trial's model and is not updated after the refit below.
  QV_TRY_ASSIGN(out.inlier_mask, inliers_of(x, y, *best_model, threshold));
  std::vector<std::size_t> inliers;
  inliers.reserve(best_count);
  for (std::size_t i = 0; i < n; ++i) {
    if (out.inlier_mask[i]) inliers.push_back(i);
  }
  QV_TRY_ASSIGN(FittedLinearRegression refit, least_squares_on(x, y, inliers, params.fit_intercept));
  QV_TRY(check_finite_model(refit.coef, trials));
  QV_TRY(check_finite_model(std::span<const double>(&refit.intercept, 1), trials));
  out.coef = std::move(refit.coef);
  out.intercept = refit.intercept;
  out.n_trials = trials;
  out.n_features = x.cols();
  return out;
}

Result<std::vector<double>, MlError> predict(const FittedRANSACRegressor& model, MatrixView x) {
  return linear_predict(x, model.coef, model.intercept);
}

}  // namespace quorvel::ml::linear
