/*
 * Solves the least-squares family through singular value decompositions: the targets are projected
 * on the left singular vectors, each term is scaled by a factor that depends on its singular
 * value, and from_spectrum maps the result back to coefficients. The fits differ mainly in that
 * factor, 1 / s for the plain fit and shrunk for the ridge ones. Intercepts come last, from the
 * means and the finished coefficients, so the ridge penalty never touches them. The classifier is
 * a loop over fit_ridge with targets of +1 and -1.
 */
#include "ml/linear/least_squares.hpp"

#include <cmath>
#include <limits>
#include <utility>

#include "ml/core/checks.hpp"
#include "ml/linalg/decompositions.hpp"
#include "ml/linear/numerics.hpp"

namespace quorvel::ml::linear {
namespace {

// Absolute, unlike the relative rank threshold below, so the two can disagree. With singular
// values 1 and 1e-12 both terms enter the coefficients, yet the rank is 1.
constexpr double kSingularCutoff = 1e-15;
constexpr double kRankThreshold = 1e-10;
constexpr double kLeverageClamp = 0.999999999999999;
constexpr double kSameClass = 1e-15;

// Vt^T d: the p coefficients from the k-term spectral form (k < p leaves the
// missing terms at zero).
std::vector<double> from_spectrum(const Matrix& vt, const std::vector<double>& d) {
  // Row i of vt is a direction in feature space and d[i] its amount, so the loop adds up scaled
  // rows. Rows with a zero amount are skipped, which is how dropped singular values leave no
  // trace.
  std::vector<double> coef(vt.cols(), 0.0);
  for (std::size_t i = 0; i < vt.rows(); ++i) {
    if (d[i] == 0.0) continue;
    for (std::size_t j = 0; j < vt.cols(); ++j) coef[j] += vt(i, j) * d[i];
  }
  return coef;
}

// The ridge shrinkage s / (s^2 + alpha). A singular value at or below the
// least-squares cut-off contributes nothing: at alpha 0 a rank-deficient
// design has values of rounding size (1e-16) rather than exact zeros, and
// 1 / s would turn them into coefficients of 1e12; an exact 0 with alpha 0
// would be 0 / 0.
double shrunk(double s, double alpha) {
  if (std::fabs(s) <= kSingularCutoff) return 0.0;
  // With s 2 and alpha 1 the factor is 0.4, against 0.5 unpenalised. Past the cut-off s * s is
  // positive, so the sum can reach zero only for a negative alpha, which RidgeCV lets through: s 2
  // with alpha -4.
  const double denominator = s * s + alpha;
  return denominator == 0.0 ? 0.0 : s / denominator;
}

// A null pointer in a successful result means no weights. Otherwise the pointer refers into
// options, which must outlive its use.
Result<const std::vector<double>*, MlError> weights_of(const FitOptions& options, std::size_t n) {
  if (!options.sample_weight) return nullptr;
  QV_TRY(check_sample_weight(*options.sample_weight, n, /*allow_single=*/true));
  return &*options.sample_weight;
}

}  // namespace

Result<FittedLinearRegression, MlError> fit_linear_regression(const LinearRegressionParams& params, MatrixView x,
                                                              VectorView y, const FitOptions& options) {
  QV_TRY(check_fit_inputs(x, y));
  QV_TRY_ASSIGN(const std::vector<double>* weights, weights_of(options, x.rows()));
  const CentredDesign problem = centre_design(x, y, weights, params.fit_intercept);
  // x is passed unchanged, and the adjustment carries the weighting and centring, while problem.y
  // is the target already prepared. Both must come from the same centre_design call.
  QV_TRY_ASSIGN(linalg::ProjectedSvd f, linalg::projected_svd(x, problem.y, problem.adjustment()));

  std::vector<double> d(f.s.size(), 0.0);
  double largest = 0.0;
  for (std::size_t i = 0; i < f.s.size(); ++i) {
    // A value at or below the cut-off keeps its d[i] of 0.0, which gives the solution of least
    // norm.
    if (std::fabs(f.s[i]) > kSingularCutoff) d[i] = f.utb[i] / f.s[i];
    if (f.s[i] > largest) largest = f.s[i];  // NaN never wins
  }
  FittedLinearRegression out;
  out.coef = from_spectrum(f.vt, d);
  const double threshold = kRankThreshold * largest;
  // The comparison is strict, so when all singular values are zero the threshold is 0 and the rank
  // stays 0.
  for (double s : f.s) out.rank += s > threshold ? 1 : 0;
  out.intercept = intercept_from_means(problem, out.coef, params.fit_intercept);
  // The move comes after the last read of f.s, in the rank count above.
  out.singular_values = std::move(f.s);
  out.n_features = x.cols();
  return out;
}

Result<std::vector<double>, MlError> ridge_svd_solve(MatrixView x, VectorView y, double alpha,
                                                     const linalg::RowAdjustment& adjust) {
  QV_TRY_ASSIGN(linalg::ProjectedSvd f, linalg::projected_svd(x, y, adjust));
  std::vector<double> d(f.s.size());
  // The same form as the plain fit with 1 / s replaced by the shrinkage, so alpha moves each term
  // towards zero, the small singular values most.
  for (std::size_t i = 0; i < d.size(); ++i) d[i] = f.utb[i] * shrunk(f.s[i], alpha);
  return from_spectrum(f.vt, d);
}

Result<FittedRidge, MlError> fit_ridge(const RidgeParams& params, MatrixView x, VectorView y,
                                       const FitOptions& options) {
  QV_TRY(check_fit_inputs(x, y));
  QV_TRY(check_param_range("alpha", params.alpha, 0.0));
  QV_TRY_ASSIGN(const std::vector<double>* weights, weights_of(options, x.rows()));
  const CentredDesign problem = centre_design(x, y, weights, params.fit_intercept);
  FittedRidge out;
  QV_TRY_ASSIGN(out.coef, ridge_svd_solve(x, problem.y, params.alpha, problem.adjustment()));
  out.intercept = intercept_from_means(problem, out.coef, params.fit_intercept);
  out.n_features = x.cols();
  return out;
}

Result<FittedRidgeCV, MlError> fit_ridge_cv(const RidgeCVParams& params, MatrixView x, VectorView y) {
  QV_TRY(check_fit_inputs(x, y));
  if (params.alphas.empty()) return Err(MlError::invalid_parameter("alphas", "must have at least one alpha"));
  PreparedProblem problem = prepare_least_squares(x, y, nullptr, params.fit_intercept);
  // The leverages need U itself, so this is the plain thin decomposition.
  QV_TRY_ASSIGN(linalg::SvdResult f, linalg::thin_svd(problem.x));
  const std::size_t n = problem.x.rows();
  const std::size_t k = f.s.size();
  // u becomes U^T y. It does not depend on alpha, so it is computed once and serves both the
  // search and the final coefficients.
  std::vector<double> u(k, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < k; ++j) u[j] += f.u(i, j) * problem.y[i];
  }

  FittedRidgeCV out;
  out.cv_mse.reserve(params.alphas.size());
  // Starting from infinity with a strict comparison, an error that is NaN or infinite never wins.
  // If no alpha has a finite error, the first one in the list stays chosen.
  double best = std::numeric_limits<double>::infinity();
  out.chosen_alpha = params.alphas.front();
  std::vector<double> d(k);
  std::vector<double> du(k);
  for (double alpha : params.alphas) {
    for (std::size_t j = 0; j < k; ++j) {
      // This is s^2 / (s^2 + alpha), the share of each direction that the fit keeps: s 2 gives 0.8
      // at alpha 1 and 0.5 at alpha 4. The same shares weight the squared entries of U in the
      // leverage below.
      d[j] = f.s[j] * shrunk(f.s[j], alpha);
      du[j] = d[j] * u[j];
    }
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      double fitted = 0.0;
      double leverage = 0.0;
      for (std::size_t j = 0; j < k; ++j) {
        const double uij = f.u(i, j);
        fitted += uij * du[j];
        leverage += uij * uij * d[j];
      }
      // A leverage of 1 (or NaN) is held just below it, so the error stays
      // finite, if very large.
      const double h = leverage < kLeverageClamp ? leverage : kLeverageClamp;
      // Dividing by 1 - h gives the leave-one-out residual of the centred problem without a refit:
      // a residual of 0.3 at leverage 0.4 becomes 0.5.
      const double e = (problem.y[i] - fitted) / (1.0 - h);
      sum += e * e;
    }
    const double mse = sum / static_cast<double>(n);
    out.cv_mse.push_back(mse);
    if (mse < best) {
      best = mse;
      out.chosen_alpha = alpha;
    }
  }
  std::vector<double> coef_terms(k);
  // The coefficients need s / (s^2 + alpha), without the extra s that d carries for fitted values,
  // so d cannot be reused. It would also hold the last alpha's values, not the chosen one's.
  for (std::size_t j = 0; j < k; ++j) coef_terms[j] = u[j] * shrunk(f.s[j], out.chosen_alpha);
  out.coef = from_spectrum(f.vt, coef_terms);
  out.intercept = intercept_from_means(problem, out.coef, params.fit_intercept);
  out.n_features = x.cols();
  return out;
}

Result<FittedRidgeClassifier, MlError> fit_ridge_classifier(const RidgeClassifierParams& params, MatrixView x,
                                                            VectorView y, const FitOptions& options) {
  QV_TRY(check_fit_inputs(x, y));
  QV_TRY_ASSIGN(std::vector<double> classes, extract_classes(y));
  const RidgeParams inner{params.alpha, params.fit_intercept};
  // Two classes need only the larger label's regression.
  const std::size_t first = classes.size() == 2 ? 1 : 0;
  FittedRidgeClassifier out;
  // Labels 3 and 7 give one row, trained with 7 as +1; three labels give three rows. Row c - first
  // and the intercept pushed in the same turn belong together.
  out.coef = Matrix(classes.size() - first, x.cols());
  std::vector<double> targets(y.size());
  for (std::size_t c = first; c < classes.size(); ++c) {
    for (std::size_t i = 0; i < y.size(); ++i) targets[i] = std::fabs(y[i] - classes[c]) < kSameClass ? 1.0 : -1.0;
    // An error for one class ends the whole fit, and the rows already filled are discarded.
    QV_TRY_ASSIGN(FittedRidge fitted, fit_ridge(inner, x, targets, options));
    for (std::size_t j = 0; j < x.cols(); ++j) out.coef(c - first, j) = fitted.coef[j];
    out.intercept.push_back(fitted.intercept);
  }
  out.classes = std::move(classes);
  out.n_features = x.cols();
  return out;
}

}  // namespace quorvel::ml::linear
