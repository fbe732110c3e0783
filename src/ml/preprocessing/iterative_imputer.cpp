/*
 * Imputes by regression in rounds. Fitting gathers the present values of each column, derives a
 * starting fill from them, then repeatedly solves a small linear system per incomplete column and
 * overwrites that column's missing entries with the predictions. Columns share one working matrix,
 * so each model sees what the columns before it have just written, while a mask taken from the
 * input keeps marking which entries may change. Transforming runs the same prediction step with
 * the stored models, so column order and starting fill must match between the two.
 */
#include "ml/preprocessing/iterative_imputer.hpp"

#include <cmath>
#include <string>

#include "ml/core/checks.hpp"
#include "ml/preprocessing/dyn_forms.hpp"
#include "ml/preprocessing/percentile.hpp"

namespace quorvel::ml::preprocessing {
namespace {

// Keeps G solvable when predictors are collinear: two identical columns alone would make it
// singular.
constexpr double kRidge = 1e-8;
constexpr double kTinyPivot = 1e-15;

MlError all_missing(std::size_t j) {
  return MlError::invalid_input("all values in feature " + std::to_string(j) + " are missing");
}

// Needs a non-empty v: an empty one would divide by zero for the mean and wrap c / 2 - 1 for the
// median. An even count averages two positions, so 4 values use positions 1 and 2, while 5 values
// use position 2 alone.
double initial_statistic(std::vector<double>& v, InitialFill fill) {
  const std::size_t c = v.size();
  if (fill == InitialFill::Mean) {
    double s = 0.0;
    for (double x : v) s += x;
    return s / static_cast<double>(c);
  }
  if (c % 2 == 1) return detail::select_positions(v, {c / 2})[0];
  const std::vector<double> mid = detail::select_positions(v, {c / 2 - 1, c / 2});
  return (mid[0] + mid[1]) * 0.5;
}

// The missing mask of x, row-major, and the working copy with the fill in.
struct Working {
  std::vector<unsigned char> missing;
  Matrix w;
};

// The mask is taken from x, since once the fill is written w no longer shows which entries were
// missing.
Working start_from(MatrixView x, const std::vector<double>& fill, double marker) {
  Working s{std::vector<unsigned char>(x.size()), x.to_matrix()};
  const std::size_t n = x.cols();
  for (std::size_t i = 0; i < x.rows(); ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      if (is_missing(x(i, j), marker)) {
        s.missing[i * n + j] = 1;
        s.w(i, j) = fill[j];
      }
    }
  }
  return s;
}

// Solves (Ac^T Ac + ridge I) w = Ac^T yc for the n x p feature rows `a`.
ColumnModel solve_model(const std::vector<double>& a, const std::vector<double>& y, std::size_t n,
                        std::vector<std::size_t> predictors) {
  const std::size_t p = predictors.size();
  const double count = static_cast<double>(n);
  // Centring both sides lets the system leave out the intercept, which therefore escapes the ridge
  // penalty. The caller passes at least two rows, so count is never zero.
  std::vector<double> mean(p, 0.0);
  double y_mean = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t k = 0; k < p; ++k) mean[k] += a[i * p + k];
    y_mean += y[i];
  }
  for (double& m : mean) m /= count;
  y_mean /= count;

  // M = [G | b], p x (p + 1), G's upper triangle summed over rows, then mirrored.
  const std::size_t width = p + 1;
  std::vector<double> m(p * width, 0.0);
  std::vector<double> centred(p);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t k = 0; k < p; ++k) centred[k] = a[i * p + k] - mean[k];
    const double yc = y[i] - y_mean;
    for (std::size_t k = 0; k < p; ++k) {
      const double ck = centred[k];
      double* row = m.data() + k * width;
      for (std::size_t l = k; l < p; ++l) row[l] += ck * centred[l];
      row[p] += ck * yc;
    }
  }
  for (std::size_t k = 0; k < p; ++k) {
    // The mirror must be complete before elimination, which swaps whole rows and reads below the
    // diagonal.
    for (std::size_t l = 0; l < k; ++l) m[k * width + l] = m[l * width + k];
    m[k * width + k] += kRidge;
  }

  auto at = [&](std::size_t r, std::size_t c) -> double& { return m[r * width + c]; };
  // The bound is written c + 1 < p because p - 1 would wrap for an unsigned p of 0.
  for (std::size_t c = 0; c + 1 < p; ++c) {
    std::size_t pivot = c;
    for (std::size_t r = c + 1; r < p; ++r) {
      if (std::fabs(at(r, c)) > std::fabs(at(pivot, c))) pivot = r;
    }
    if (pivot != c) {
      for (std::size_t k = 0; k < width; ++k) std::swap(at(pivot, k), at(c, k));
    }
    if (std::fabs(at(c, c)) < kTinyPivot) continue;
    for (std::size_t r = c + 1; r < p; ++r) {
      const double f = at(r, c) / at(c, c);
      // Runs to width, not p, so the right-hand side b goes through the same row operations as G.
      for (std::size_t k = c; k < width; ++k) at(r, k) -= at(c, k) * f;
    }
  }
  std::vector<double> w(p, 0.0);
  // Back substitution from the last row up; the decrement inside the test lets the unsigned index
  // stop after row 0.
  for (std::size_t i = p; i-- > 0;) {
    double s = at(i, p);
    for (std::size_t k = i + 1; k < p; ++k) s -= at(i, k) * w[k];
    w[i] = std::fabs(at(i, i)) > kTinyPivot ? s / at(i, i) : 0.0;
  }
  double intercept = y_mean;
  // With one predictor 1, 2, 3 and y 2, 4, 6, the means are 2 and 4, G is 2 and b is 4, so the
  // coefficient is about 2 and the intercept about 4 - 2 * 2 = 0.
  for (std::size_t k = 0; k < p; ++k) intercept -= mean[k] * w[k];
  return ColumnModel{std::move(predictors), std::move(w), intercept};
}

// The model's prediction for the missing entries of column j, in row order.
void predict_column(const ColumnModel& model, std::size_t j, const std::vector<unsigned char>& missing, Matrix& w) {
  // Writing in place is sound because column j is not among its own predictors, so no row's
  // prediction feeds another's.
  const std::size_t n = w.cols();
  for (std::size_t i = 0; i < w.rows(); ++i) {
    if (!missing[i * n + j]) continue;
    double v = model.intercept;
    for (std::size_t k = 0; k < model.predictors.size(); ++k) v += model.coefficients[k] * w(i, model.predictors[k]);
    w(i, j) = v;
  }
}

}  // namespace

double max_abs_change(MatrixView a, MatrixView b) noexcept {
  double largest = 0.0;
  for (std::size_t i = 0; i < a.rows(); ++i) {
    for (std::size_t j = 0; j < a.cols(); ++j) {
      const double d = std::fabs(a(i, j) - b(i, j));
      if (d > largest) largest = d;  // a NaN difference never compares greater
    }
  }
  return largest;
}

Result<FittedIterativeImputer, MlError> IterativeImputer::fit(MatrixView x) const {
  QV_TRY_ASSIGN(const std::size_t max_iter, check_count<std::size_t>("max_iter", params_.max_iter, 0));
  const double marker = params_.missing_marker;
  const std::size_t rows = x.rows(), n = x.cols();
  std::vector<std::vector<double>> present(n);
  for (std::size_t i = 0; i < rows; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      if (!is_missing(x(i, j), marker)) present[j].push_back(x(i, j));
    }
  }
  std::vector<double> fill(n);
  std::vector<std::size_t> targets;
  for (std::size_t j = 0; j < n; ++j) {
    std::vector<double>& v = present[j];
    if (v.empty()) return Err(all_missing(j));
    if (!std::isnan(marker)) QV_TRY(check_no_nan(*VectorView::over(v, 0, v.size(), 1)));
    // Fewer present values than rows means at least one entry is missing, so only such columns get
    // a model.
    if (v.size() < rows) targets.push_back(j);
    fill[j] = initial_statistic(v, params_.initial_fill);
    // Swapping with an empty vector releases the column's memory, which clear() need not do.
    std::vector<double>().swap(v);
  }
  std::vector<std::optional<ColumnModel>> models(n);
  std::size_t rounds = 0;
  if (!targets.empty() && max_iter > 0) {
    Working s = start_from(x, fill, marker);
    std::vector<double> a, y;
    for (rounds = 1; rounds <= max_iter; ++rounds) {
      // Snapshot for the convergence test, taken before any column of this round is rewritten.
      const Matrix before = s.w;
      for (std::size_t j : targets) {
        if (n < 2) continue;
        std::vector<std::size_t> predictors;
        for (std::size_t k = 0; k < n; ++k) {
          if (k != j) predictors.push_back(k);
        }
        a.clear();
        y.clear();
        for (std::size_t i = 0; i < rows; ++i) {
          if (s.missing[i * n + j]) continue;
          // Predictors come from the working matrix, so they include current estimates, whereas y
          // comes from x and holds observed values only.
          for (std::size_t k : predictors) a.push_back(s.w(i, k));
          y.push_back(x(i, j));
        }
        // The mask is fixed, so a column skipped here is skipped in each round, keeps its initial
        // fill and ends without a model.
        if (y.size() < 2) continue;
        ColumnModel model = solve_model(a, y, y.size(), std::move(predictors));
        predict_column(model, j, s.missing, s.w);
        // Each round replaces the previous model, so the one from the last round run is what
        // transform receives.
        models[j] = std::move(model);
      }
      // The comparison is strict, so a tol of 0 runs all max_iter rounds even when nothing changes
      // any more.
      if (max_abs_change(s.w, before) < params_.tol) break;
    }
    // A loop that ends without the break leaves the counter one too high: with max_iter 10 it
    // stands at 11.
    if (rounds > max_iter) rounds = max_iter;
  }
  return FittedIterativeImputer(std::move(models), std::move(fill), marker, max_iter, params_.tol, rounds);
}

// The output is a fresh replay of the final models from the initial fill, not fit's own working
// matrix, so it matches a later transform of the same x.
Result<FitTransformed<FittedIterativeImputer>, MlError> IterativeImputer::fit_transform(MatrixView x) const {
  QV_TRY_ASSIGN(FittedIterativeImputer fitted, fit(x));
  QV_TRY_ASSIGN(Matrix out, fitted.transform(x));
  return FitTransformed<FittedIterativeImputer>{std::move(fitted), std::move(out)};
}

Result<Matrix, MlError> FittedIterativeImputer::transform(MatrixView x) const {
  QV_TRY(detail::check_features(n_features(), x.cols()));
  Working s = start_from(x, fill_values_, missing_marker_);
  for (std::size_t round = 0; round < max_iter_; ++round) {
    const Matrix before = s.w;
    for (std::size_t j = 0; j < models_.size(); ++j) {
      // A column that was complete during fit has no model, so entries missing from it here keep
      // the fitted fill value.
      if (models_[j]) predict_column(*models_[j], j, s.missing, s.w);
    }
    if (max_abs_change(s.w, before) < tol_) break;
  }
  return std::move(s.w);
}

QV_ML_DEFINE_SLOTS(IterativeImputer, FittedIterativeImputer, detail::Names::Kept)

}  // namespace quorvel::ml::preprocessing
