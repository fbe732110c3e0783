/*
 * Fits two Gaussian classifiers, one pooling a single covariance over the classes and one keeping
 * a covariance per class, and scores new rows with them. Both fits group row indices by integer
 * label, take class means and scatter matrices, and store what the pseudo-inverses give, so
 * prediction needs no further factorisation. Score columns follow the ascending class order set by
 * the grouping, and both predict methods map the winning column back to a label through that
 * order.
 */
#include "ml/probabilistic/discriminant/discriminant.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>
#include <span>
#include <string>
#include <utility>

#include "ml/core/checks.hpp"
#include "ml/core/pool.hpp"
#include "ml/linalg/blas.hpp"
#include "ml/linalg/decompositions.hpp"
#include "ml/linalg/determinant.hpp"
#include "ml/linalg/solvers.hpp"

namespace quorvel::ml::probabilistic {
namespace {

// The natural logarithm of 2 pi, used once per feature in the Gaussian log density.
constexpr double kLn2Pi = 1.8378770664093453;
constexpr double kNegInf = -std::numeric_limits<double>::infinity();

// The two vectors run in parallel. Each row list holds at least one index, because a class exists
// only once a row has named it; class_mean relies on this when it divides by the count.
struct Groups {
  std::vector<std::int64_t> classes;
  std::vector<std::vector<std::size_t>> rows;  // per class, ascending
};

Groups group_labels(VectorView y) {
  // The ordered map gives ascending classes whatever the row order. Labels that convert to the
  // same integer share a class.
  std::map<std::int64_t, std::vector<std::size_t>> by_key;
  for (std::size_t i = 0; i < y.size(); ++i) by_key[saturating_to_int64(y[i])].push_back(i);
  Groups g;
  for (auto& [key, rows] : by_key) {
    g.classes.push_back(key);
    g.rows.push_back(std::move(rows));
  }
  return g;
}

Result<void, MlError> check_inputs(MatrixView x, VectorView y) {
  // Lengths come first, so a mismatched pair is reported as such even when X also holds a NaN.
  QV_TRY(check_consistent_length(x, y));
  QV_TRY(check_finite(x));
  QV_TRY(check_target(y));
  return {};
}

Result<void, MlError> check_columns(std::size_t fitted, MatrixView x) {
  if (x.cols() == fitted) return {};
  return Err(MlError::dimension_mismatch(std::to_string(fitted) + " features", std::to_string(x.cols()) + " features"));
}

std::vector<double> class_mean(MatrixView x, const std::vector<std::size_t>& rows) {
  std::vector<double> m(x.cols(), 0.0);
  for (std::size_t i : rows) {
    for (std::size_t j = 0; j < x.cols(); ++j) m[j] += x(i, j);
  }
  for (double& v : m) v /= static_cast<double>(rows.size());
  return m;
}

// The rows of X (all, or those listed) less `mean`, as BLAS reads them.
Matrix centred_rows(MatrixView x, const std::vector<std::size_t>* rows, std::span<const double> mean) {
  const std::size_t n = rows == nullptr ? x.rows() : rows->size();
  Matrix d(n, x.cols());
  for (std::size_t r = 0; r < n; ++r) {
    const std::size_t i = rows == nullptr ? r : (*rows)[r];
    for (std::size_t j = 0; j < x.cols(); ++j) d(r, j) = x(i, j) - mean[j];
  }
  return d;
}

// Adds C'C for the rows of a class less its mean.
void add_scatter(Matrix& s, MatrixView x, const std::vector<std::size_t>& rows, const std::vector<double>& mean) {
  // The product is added to what s already holds. fit_lda uses that to pool all classes in one
  // matrix, while fit_qda passes a fresh matrix for each class.
  linalg::blas::rank_k_update(s, centred_rows(x, &rows, mean), 1.0);
}

Matrix product(const Matrix& a, const Matrix& b) { return linalg::blas::product(a, b); }

double trace(const Matrix& s) {
  // Negative zero is the exact identity of floating-point addition: a sum of negative zeros keeps
  // its sign, which a start at 0.0 would lose.
  double t = -0.0;
  for (std::size_t j = 0; j < s.rows(); ++j) t += s(j, j);
  return t;
}

// Later columns win unless the running best is strictly greater.
std::size_t best_column(const Matrix& scores, std::size_t i) {
  // For scores (2, 2, 1) the tie moves best to column 1, and 2 > 1 then keeps it there.
  // Comparisons with NaN are false, so a row of NaN ends on the last column.
  std::size_t best = 0;
  for (std::size_t j = 1; j < scores.cols(); ++j) {
    if (!(scores(i, best) > scores(i, j))) best = j;
  }
  return best;
}

}  // namespace

ParamMap LdaParams::get_params() const {
  return ParamWriter().optional_count("n_components", n_components).optional_real("shrinkage", shrinkage).take();
}

LdaParams LdaParams::with_params(const ParamMap& map) const {
  LdaParams p = *this;
  ParamReader(map).optional_count("n_components", p.n_components).optional_real("shrinkage", p.shrinkage);
  return p;
}

ParamMap QdaParams::get_params() const { return ParamWriter().real("reg_param", reg_param).take(); }

QdaParams QdaParams::with_params(const ParamMap& map) const {
  QdaParams p = *this;
  ParamReader(map).real("reg_param", p.reg_param);
  return p;
}

Result<FittedLinearDiscriminantAnalysis, MlError> fit_lda(const LdaParams& params, MatrixView x, VectorView y) {
  QV_TRY(check_inputs(x, y));
  std::optional<std::size_t> wanted;
  if (params.n_components) {
    QV_TRY_ASSIGN(wanted, check_count<std::size_t>("n_components", *params.n_components, 0));
  }
  if (params.shrinkage) {
    QV_TRY(check_not_nan("shrinkage", *params.shrinkage));
  }
  const Groups g = group_labels(y);
  const std::size_t n = x.rows();
  const std::size_t p = x.cols();
  const std::size_t k_count = g.classes.size();
  if (k_count < 2) return Err(MlError::invalid_input("LDA requires at least 2 classes"));
  // Besides refusing too few rows, this keeps the unsigned n - k_count used as a divisor below at
  // 1 or more.
  if (n <= k_count) {
    return Err(MlError::invalid_input("LDA requires more samples than classes (got " + std::to_string(n) +
                                      " samples for " + std::to_string(k_count) + " classes)"));
  }
  QV_TRY(check_dense_size(p, p));
  QV_TRY(check_dense_size(k_count, p));

  FittedLinearDiscriminantAnalysis m;
  m.classes = g.classes;
  m.n_features = p;
  m.xbar.assign(p, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < p; ++j) m.xbar[j] += x(i, j);
  }
  for (double& v : m.xbar) v /= static_cast<double>(n);
  // The prior-weighted deviations of the class means sum to zero, so they span at most k_count - 1
  // directions. Three classes with ten features give 2; a request for 5 still gives 2, and a
  // request for 0 leaves scalings without rows.
  std::size_t directions = std::min(p, k_count - 1);
  if (wanted && *wanted < directions) directions = *wanted;
  m.means = Matrix(k_count, p);
  m.priors.resize(k_count);
  Matrix s(p, p);
  for (std::size_t k = 0; k < k_count; ++k) {
    m.priors[k] = static_cast<double>(g.rows[k].size()) / static_cast<double>(n);
    const std::vector<double> mean = class_mean(x, g.rows[k]);
    for (std::size_t j = 0; j < p; ++j) m.means(k, j) = mean[j];
    add_scatter(s, x, g.rows[k], mean);
  }
  // Each class mean uses up one degree of freedom, so 10 rows in 3 classes divide by 7.
  for (double& v : s.values()) v /= static_cast<double>(n - k_count);
  if (params.shrinkage) {
    const double sh = *params.shrinkage;
    // The mean of the diagonal, taken before the loop overwrites s. With s = diag(1, 3) and sh =
    // 0.5, mu is 2 and the diagonal becomes 1.5 and 2.5: the trace is kept, while off-diagonal
    // entries are halved.
    const double mu = trace(s) / static_cast<double>(p);
    for (std::size_t a = 0; a < p; ++a) {
      for (std::size_t b = 0; b < p; ++b) s(a, b) = s(a, b) * (1.0 - sh) + (a == b ? mu : 0.0) * sh;
    }
  }
  Matrix between(p, p);
  for (std::size_t k = 0; k < k_count; ++k) {
    for (std::size_t a = 0; a < p; ++a) {
      const double da = (m.means(k, a) - m.xbar[a]) * m.priors[k];
      for (std::size_t b = 0; b < p; ++b) between(a, b) += da * (m.means(k, b) - m.xbar[b]);
    }
  }
  // Needed even when no directions are wanted, since coef is built from it. Scalings are a
  // separate product of the fit that decision_function does not read.
  QV_TRY_ASSIGN(const Matrix precision, linalg::pinv(s));
  m.scalings = Matrix(directions, p);
  if (directions > 0) {
    QV_TRY_ASSIGN(const linalg::SvdResult dec, linalg::svd(product(precision, between)));
    std::vector<std::size_t> order(dec.s.size());
    std::iota(order.begin(), order.end(), 0);
    // Orders the directions by falling singular value; the stable sort keeps equal values in the
    // order the decomposition gave them.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return dec.s[a] > dec.s[b]; });
    for (std::size_t l = 0; l < directions && l < order.size(); ++l) {
      for (std::size_t j = 0; j < p; ++j) m.scalings(l, j) = dec.u(j, order[l]);
    }
  }
  m.coef = product(m.means, precision);
  m.intercept.resize(k_count);
  // The term quadratic in x is the same for every class under a shared covariance, so it is
  // dropped and the score stays linear. With one feature, mean 2, precision 1 and prior 0.5, coef
  // is 2 and the intercept is -2 + ln 0.5, about -2.69. The logarithm is finite because every
  // class has a row.
  for (std::size_t k = 0; k < k_count; ++k) {
    double d = 0.0;
    for (std::size_t j = 0; j < p; ++j) d += m.coef(k, j) * m.means(k, j);
    m.intercept[k] = -0.5 * d + std::log(m.priors[k]);
  }
  return m;
}

Result<Matrix, MlError> FittedLinearDiscriminantAnalysis::decision_function(MatrixView x) const {
  QV_TRY(check_columns(n_features, x));
  // Fixed blocks of rows on the pool, each its own product: the blocks
  // depend on the row count alone, so the scores not on the thread count.
  constexpr std::size_t kBlock = 2048;
  const std::size_t n = x.rows();
  const std::size_t p = x.cols();
  const std::size_t k_count = classes.size();
  Matrix scores(n, k_count);
  const auto block = [&](std::size_t b) {
    const std::size_t i0 = b * kBlock;
    const std::size_t rows = std::min(kBlock, n - i0);
    // Each block writes only its own slice of scores, so blocks can run at the same time without a
    // lock.
    const std::span<double> into = scores.values().subspan(i0 * k_count, rows * k_count);
    // The intercepts must be in place before the product, which adds to the slice instead of
    // replacing it.
    for (std::size_t r = 0; r < rows; ++r) std::copy(intercept.begin(), intercept.end(), into.begin() + r * k_count);
    // Contiguous rows are read in place, others copied.
    Matrix copied;
    MatrixView part;
    if (x.is_contiguous_row_major()) {
      part = MatrixView::row_major(std::span<const double>(x.data() + i0 * p, rows * p), rows, p).value();
    } else {
      copied = Matrix(rows, p);
      for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t j = 0; j < p; ++j) copied(r, j) = x(i0 + r, j);
      }
      part = copied.view();
    }
    linalg::blas::gemm_into(part, coef.view().transposed(), 1.0, 1.0, into);
  };
  // Rounds up: 5000 rows make 3 blocks of 2048, 2048 and 904. Zero rows make no block, and a
  // single block runs on the calling thread.
  const std::size_t blocks = (n + kBlock - 1) / kBlock;
  if (blocks == 1) {
    block(0);
  } else {
    for_each_index(blocks, block);
  }
  return scores;
}

Result<std::vector<double>, MlError> FittedLinearDiscriminantAnalysis::predict(MatrixView x) const {
  QV_TRY_ASSIGN(const Matrix scores, decision_function(x));
  std::vector<double> labels(scores.rows());
  for (std::size_t i = 0; i < scores.rows(); ++i) labels[i] = static_cast<double>(classes[best_column(scores, i)]);
  return labels;
}

Result<FittedQuadraticDiscriminantAnalysis, MlError> fit_qda(const QdaParams& params, MatrixView x, VectorView y) {
  QV_TRY(check_inputs(x, y));
  QV_TRY(check_not_nan("reg_param", params.reg_param));
  const Groups g = group_labels(y);
  const std::size_t n = x.rows();
  const std::size_t p = x.cols();
  const std::size_t k_count = g.classes.size();
  if (k_count < 2) return Err(MlError::invalid_input("QDA requires at least 2 classes"));
  QV_TRY(check_dense_size(p, p));
  // Every class keeps its own p x p matrices, so the bound covers all of them together. The check
  // on p x p comes first, before p * p is formed here.
  QV_TRY(check_dense_size(k_count, p * p));

  FittedQuadraticDiscriminantAnalysis m;
  m.classes = g.classes;
  m.n_features = p;
  m.means = Matrix(k_count, p);
  for (std::size_t k = 0; k < k_count; ++k) {
    const std::size_t c = g.rows[k].size();
    m.priors.push_back(static_cast<double>(c) / static_cast<double>(n));
    const std::vector<double> mean = class_mean(x, g.rows[k]);
    for (std::size_t j = 0; j < p; ++j) m.means(k, j) = mean[j];
    Matrix cov(p, p);
    add_scatter(cov, x, g.rows[k], mean);
    // A class of one row has zero scatter. Dividing by 1 keeps it zero where c - 1 would give NaN,
    // and the determinant test below then refuses it.
    const double divisor = c >= 2 ? static_cast<double>(c - 1) : 1.0;
    for (double& v : cov.values()) v /= divisor;
    // The ridge is scaled by the mean variance, so it follows the units of the data: diag(1, 3)
    // with reg_param 0.1 becomes diag(1.2, 3.2). The trace is read before the diagonal changes.
    if (params.reg_param > 0.0 && p > 0) {
      const double t = trace(cov);
      for (std::size_t j = 0; j < p; ++j) cov(j, j) += (t / static_cast<double>(p)) * params.reg_param;
    }
    QV_TRY_ASSIGN(Matrix precision, linalg::pinv(cov));
    // The pseudo-inverse exists for a singular matrix too, so it is the sign that detects one; the
    // negated test also catches NaN. The logarithm avoids underflow: 200 independent features of
    // variance 0.01 have determinant 1e-400, below the range of a double, but log determinant
    // about -921.
    const auto [sign, log_abs] = linalg::slogdet(cov);
    if (!(sign > 0.0)) {
      return Err(MlError::invalid_input("QDA covariance of class " + std::to_string(g.classes[k]) +
                                        " is singular \u2014 use reg_param > 0 or more samples per class"));
    }
    m.log_dets.push_back(log_abs);
    m.covariances.push_back(std::move(cov));
    m.precisions.push_back(std::move(precision));
  }
  return m;
}

Result<Matrix, MlError> FittedQuadraticDiscriminantAnalysis::predict_proba(MatrixView x) const {
  QV_TRY(check_columns(n_features, x));
  const std::size_t p = n_features;
  const std::size_t k_count = classes.size();
  Matrix out(x.rows(), k_count);
  for (std::size_t k = 0; k < k_count; ++k) {
    const std::span<const double> mean = means.values().subspan(k * p, p);
    const std::vector<double> q = linalg::blas::quadratic_forms(x, precisions[k], mean);
    for (std::size_t i = 0; i < x.rows(); ++i) {
      // Log prior plus Gaussian log density, where q is the squared Mahalanobis distance to the
      // class mean. The row is normalised only once every class has filled its column.
      out(i, k) = std::log(priors[k]) + -0.5 * ((q[i] + log_dets[k]) + static_cast<double>(p) * kLn2Pi);
    }
  }
  for (std::size_t i = 0; i < x.rows(); ++i) {
    // Subtracting the largest score before exp avoids dividing zero by zero. Scores -1000 and
    // -1001 would both underflow; shifted to 0 and -1 they give 1 and 0.368, hence 0.731 and
    // 0.269.
    double top = kNegInf;
    for (std::size_t k = 0; k < k_count; ++k) {
      if (!std::isnan(out(i, k)) && out(i, k) > top) top = out(i, k);
    }
    double sum = -0.0;
    for (std::size_t k = 0; k < k_count; ++k) {
      out(i, k) = std::exp(out(i, k) - top);
      sum += out(i, k);
    }
    // A NaN score makes the sum NaN and with it the whole row, for which predict settles on the
    // last class.
    for (std::size_t k = 0; k < k_count; ++k) out(i, k) /= sum;
  }
  return out;
}

Result<std::vector<double>, MlError> FittedQuadraticDiscriminantAnalysis::predict(MatrixView x) const {
  QV_TRY_ASSIGN(const Matrix proba, predict_proba(x));
  std::vector<double> labels(proba.rows());
  for (std::size_t i = 0; i < proba.rows(); ++i) labels[i] = static_cast<double>(classes[best_column(proba, i)]);
  return labels;
}

}  // namespace quorvel::ml::probabilistic
