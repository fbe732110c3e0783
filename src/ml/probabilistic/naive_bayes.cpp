/*
 * Fits Gaussian, multinomial and Bernoulli naive Bayes models and scores new rows with them. A fit
 * checks its input, gathers the row indices of each class and turns them into tables whose row c
 * belongs to classes[c]; the log priors follow the same order, so these must stay aligned. At
 * prediction joint_log_likelihood does the scoring. predict takes the best class from its matrix,
 * while predict_log_proba normalises that matrix and predict_proba exponentiates the result.
 */
#include "ml/probabilistic/naive_bayes.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <utility>

#include "ml/core/checks.hpp"

namespace quorvel::ml::probabilistic {
namespace {

constexpr double kLn2Pi = 1.8378770664093453;
constexpr double kMinusInf = -std::numeric_limits<double>::infinity();

// The classes ascending, each with its rows in input order.
struct ClassGroups {
  std::vector<std::int64_t> classes;
  std::vector<std::vector<std::size_t>> rows;
};

// The map sorts the labels, and a label enters it only together with a row, so no group is empty
// and later divisions by a group's size are never by zero. For y = {2, 0, 2} the classes are {0,
// 2} and the rows {{1}, {0, 2}}.
ClassGroups group_by_class(VectorView y) {
  std::map<std::int64_t, std::vector<std::size_t>> by_class;
  for (std::size_t i = 0; i < y.size(); ++i) by_class[saturating_to_int64(y[i])].push_back(i);
  ClassGroups groups;
  groups.classes.reserve(by_class.size());
  groups.rows.reserve(by_class.size());
  for (auto& [label, rows] : by_class) {
    groups.classes.push_back(label);
    groups.rows.push_back(std::move(rows));
  }
  return groups;
}

// Has to pass before scoring starts, because the row buffers and tables there are sized by the
// fitted count while read_row goes by x.cols().
Result<void, MlError> check_features(std::size_t fitted, MatrixView x) {
  if (x.cols() == fitted) return {};
  return Err(MlError::dimension_mismatch(std::to_string(fitted) + " features", std::to_string(x.cols()) + " features"));
}

// Row i of X into `out` (contiguous, so the per-feature loops vectorise).
void read_row(MatrixView x, std::size_t i, std::vector<double>& out) {
  // A block copy is right only when a row's neighbours are adjacent in memory; other strides go
  // element by element. Neither path resizes `out`, so the caller must pass it with at least
  // x.cols() entries.
  if (x.col_stride() == 1 && x.cols() > 0) {
    const double* src = x.data() + static_cast<std::ptrdiff_t>(i) * x.row_stride();
    std::copy(src, src + x.cols(), out.begin());
    return;
  }
  for (std::size_t j = 0; j < x.cols(); ++j) out[j] = x(i, j);
}

// Row r's first entry; with no columns a pointer never read (not a
// reference into an empty buffer).
const double* row_of(const Matrix& m, std::size_t r) { return m.values().data() + r * m.cols(); }
double* row_of(Matrix& m, std::size_t r) { return m.values().data() + r * m.cols(); }

// The comparison is strict, so a value equal to the threshold gives 0.
double binarized(double v, double threshold) { return v > threshold ? 1.0 : 0.0; }

// Column c of `jll` must stand for classes[c]. Scores {-3, -1, -1} pick index 1, since the later
// equal score does not replace it.
std::vector<double> arg_max(const Matrix& jll, const std::vector<std::int64_t>& classes) {
  std::vector<double> out(jll.rows());
  for (std::size_t i = 0; i < jll.rows(); ++i) {
    std::size_t best = 0;
    double best_score = kMinusInf;
    for (std::size_t c = 0; c < jll.cols(); ++c) {
      if (jll(i, c) > best_score) {
        best_score = jll(i, c);
        best = c;
      }
    }
    out[i] = static_cast<double>(classes[best]);
  }
  return out;
}

// Each row less its log-sum-exp (shifted by the row maximum). A row whose
// scores are all -inf or NaN stays NaN: it has no distribution.
Matrix log_normalise(Matrix jll) {
  for (std::size_t i = 0; i < jll.rows(); ++i) {
    double top = kMinusInf;
    for (std::size_t c = 0; c < jll.cols(); ++c) top = std::max(top, jll(i, c));
    double sum = 0.0;
    // Shifting by the maximum keeps the largest exponent at 0, so very low scores do not all
    // underflow. For {-1000, -1001} the sum is 1 + 0.368, the log-sum-exp about -999.687 and the
    // row becomes about {-0.313, -1.313}.
    for (std::size_t c = 0; c < jll.cols(); ++c) sum += std::exp(jll(i, c) - top);
    const double lse = std::isfinite(top) ? top + std::log(sum) : std::numeric_limits<double>::quiet_NaN();
    for (std::size_t c = 0; c < jll.cols(); ++c) jll(i, c) -= lse;
  }
  return jll;
}

Matrix exp_all(Matrix m) {
  for (double& v : m.values()) v = std::exp(v);
  return m;
}

// Groups of 3 and 1 rows out of n = 4 give ln 0.75 = -0.288 and ln 0.25 = -1.386; without
// fit_prior both get -ln 2 = -0.693.
std::vector<double> log_priors(const std::vector<std::vector<std::size_t>>& rows, std::size_t n, bool fit_prior) {
  std::vector<double> out;
  out.reserve(rows.size());
  for (const auto& r : rows) {
    out.push_back(fit_prior ? std::log(static_cast<double>(r.size()) / static_cast<double>(n))
                            : -std::log(static_cast<double>(rows.size())));
  }
  return out;
}

}  // namespace

// Works class by class in two passes over the class's rows, first the means and then the squared
// deviations from them. Both accumulate directly in the result matrices, which therefore have to
// start at zero. The smoothing waits until all classes are done, as it depends on the largest
// variance among them.
Result<FittedGaussianNB, MlError> fit_gaussian_nb(const GaussianNBParams& params, MatrixView x, VectorView y) {
  QV_TRY(check_consistent_length(x, y));
  QV_TRY(check_finite(x));
  QV_TRY(check_target(y));
  ClassGroups groups = group_by_class(y);
  const std::size_t d = x.cols();
  const std::size_t k = groups.classes.size();
  FittedGaussianNB fitted;
  fitted.theta = Matrix(k, d);
  fitted.var = Matrix(k, d);
  std::vector<double> row(d);
  for (std::size_t c = 0; c < k; ++c) {
    const auto& rows = groups.rows[c];
    const double count = static_cast<double>(rows.size());
    double* mean = row_of(fitted.theta, c);
    double* var = row_of(fitted.var, c);
    for (std::size_t i : rows) {
      read_row(x, i, row);
      for (std::size_t j = 0; j < d; ++j) mean[j] += row[j];
    }
    for (std::size_t j = 0; j < d; ++j) mean[j] /= count;
    for (std::size_t i : rows) {
      read_row(x, i, row);
      for (std::size_t j = 0; j < d; ++j) {
        const double dev = row[j] - mean[j];
        var[j] += dev * dev;
      }
    }
    // Dividing by the count, not count - 1, leaves a class with a single row at variance 0 instead
    // of 0 / 0. Values 1, 2, 3 give 2 / 3.
    for (std::size_t j = 0; j < d; ++j) var[j] /= count;
  }
  fitted.class_log_prior = log_priors(groups.rows, x.rows(), true);
  double largest = 0.0;
  for (double v : fitted.var.values()) {
    if (v > largest) largest = v;
  }
  // With var_smoothing 1e-9 and a largest variance of 4, 4e-9 is added everywhere. If all
  // variances are 0, the floor still leaves about 1e-309, so scoring a value equal to the mean
  // divides 0 by a positive number and not by 0.
  const double epsilon = params.var_smoothing * std::max(largest, 1e-300);
  for (double& v : fitted.var.values()) v += epsilon;
  fitted.classes = std::move(groups.classes);
  fitted.n_features = d;
  return fitted;
}

Result<Matrix, MlError> FittedGaussianNB::joint_log_likelihood(MatrixView x) const {
  QV_TRY(check_features(n_features, x));
  const std::size_t k = classes.size();
  const std::size_t d = n_features;
  // The logarithms depend only on class and feature, so they are taken once here and not again for
  // each row.
  Matrix log_var(k, d);
  for (std::size_t c = 0; c < k; ++c) {
    for (std::size_t j = 0; j < d; ++j) log_var(c, j) = std::log(var(c, j));
  }
  Matrix jll(x.rows(), k);
  std::vector<double> row(d);
  for (std::size_t i = 0; i < x.rows(); ++i) {
    read_row(x, i, row);
    for (std::size_t c = 0; c < k; ++c) {
      const double* mean = row_of(theta, c);
      const double* v = row_of(var, c);
      const double* lv = row_of(log_var, c);
      double score = class_log_prior[c];
      for (std::size_t j = 0; j < d; ++j) {
        const double dev = row[j] - mean[j];
        // This is the log of the normal density. A variance of 1 and a deviation of 2 add -0.5 *
        // (0 + 4 + 1.838) = -2.919.
        score += (lv[j] + dev * dev / v[j] + kLn2Pi) * -0.5;
      }
      jll(i, c) = score;
    }
  }
  return jll;
}

// Uses the unnormalised scores: normalising subtracts one constant from a whole row and would not
// change which class leads.
Result<std::vector<double>, MlError> FittedGaussianNB::predict(MatrixView x) const {
  QV_TRY_ASSIGN(Matrix jll, joint_log_likelihood(x));
  return arg_max(jll, classes);
}

Result<Matrix, MlError> FittedGaussianNB::predict_log_proba(MatrixView x) const {
  QV_TRY_ASSIGN(Matrix jll, joint_log_likelihood(x));
  return log_normalise(std::move(jll));
}

// Goes through the normalised logs, since exponentiating the raw scores could underflow a whole
// row to 0.
Result<Matrix, MlError> FittedGaussianNB::predict_proba(MatrixView x) const {
  QV_TRY_ASSIGN(Matrix log_proba, predict_log_proba(x));
  return exp_all(std::move(log_proba));
}

namespace {

// The shared counting of both discrete fits, on X as read through `value`.
template <class Value>
FittedDiscreteNB count_by_class(MatrixView x, VectorView y, bool fit_prior, Value value) {
  // Fills the counts, priors and classes but leaves feature_log_prob for the caller, because the
  // two fits divide by different totals. `value` maps each entry before it is summed, so with
  // binarising feature_count holds the number of rows above the threshold.
  ClassGroups groups = group_by_class(y);
  const std::size_t d = x.cols();
  const std::size_t k = groups.classes.size();
  FittedDiscreteNB fitted;
  fitted.feature_count = Matrix(k, d);
  fitted.feature_log_prob = Matrix(k, d);
  std::vector<double> row(d);
  for (std::size_t c = 0; c < k; ++c) {
    double* sums = row_of(fitted.feature_count, c);
    for (std::size_t i : groups.rows[c]) {
      for (std::size_t j = 0; j < d; ++j) row[j] = value(x(i, j));
      for (std::size_t j = 0; j < d; ++j) sums[j] += row[j];
    }
    fitted.class_count.push_back(static_cast<double>(groups.rows[c].size()));
  }
  fitted.class_log_prior = log_priors(groups.rows, x.rows(), fit_prior);
  fitted.classes = std::move(groups.classes);
  fitted.n_features = d;
  return fitted;
}

}  // namespace

// Turns each class's feature sums into log shares of the class total. Sums {3, 1} with alpha 1
// give a total of 4 + 2 = 6 and the logs of 4/6 and 2/6, about -0.405 and -1.099.
Result<FittedMultinomialNB, MlError> fit_multinomial_nb(const MultinomialNBParams& params, MatrixView x,
                                                        VectorView y) {
  QV_TRY(check_consistent_length(x, y));
  if (params.alpha < 0) return Err(MlError::invalid_parameter("alpha", "must be >= 0"));
  QV_TRY(check_finite(x));
  QV_TRY(check_target(y));
  FittedDiscreteNB fitted = count_by_class(x, y, params.fit_prior, [](double v) { return v; });
  const std::size_t d = fitted.n_features;
  for (std::size_t c = 0; c < fitted.classes.size(); ++c) {
    double total = 0.0;
    for (std::size_t j = 0; j < d; ++j) total += fitted.feature_count(c, j);
    // Alpha is added once per feature in the numerators, so the total needs it d times for the
    // shares to add up to 1.
    total += params.alpha * static_cast<double>(d);
    for (std::size_t j = 0; j < d; ++j) {
      fitted.feature_log_prob(c, j) = std::log((fitted.feature_count(c, j) + params.alpha) / total);
    }
  }
  fitted.alpha = params.alpha;
  return fitted;
}

Result<FittedBernoulliNB, MlError> fit_bernoulli_nb(const BernoulliNBParams& params, MatrixView x, VectorView y) {
  QV_TRY(check_consistent_length(x, y));
  // With a threshold an infinity still reads as 1 or 0, but a NaN would be
  // silently read as 0.
  if (params.binarize) {
    QV_TRY(check_no_nan(x));
  } else {
    QV_TRY(check_finite(x));
  }
  QV_TRY(check_target(y));
  FittedDiscreteNB fitted =
      params.binarize ? count_by_class(x, y, params.fit_prior,
                                       [t = *params.binarize](double v) { return binarized(v, t); })
                      : count_by_class(x, y, params.fit_prior, [](double v) { return v; });
  for (std::size_t c = 0; c < fitted.classes.size(); ++c) {
    // Alpha counts twice because a binary feature has two outcomes, present and absent. With 4
    // rows, 3 of them having the feature, and alpha 1, present gets 4/6 and absent the remaining
    // 2/6.
    const double denominator = fitted.class_count[c] + (params.alpha + params.alpha);
    for (std::size_t j = 0; j < fitted.n_features; ++j) {
      fitted.feature_log_prob(c, j) = std::log((fitted.feature_count(c, j) + params.alpha) / denominator);
    }
  }
  fitted.bernoulli = true;
  // Scoring must apply the same threshold as the counting did, so it is kept with the model.
  fitted.binarize = params.binarize;
  fitted.alpha = params.alpha;
  return fitted;
}

// Scores for both discrete models. A row's score starts at the class's log prior, and `bernoulli`
// decides whether absent features contribute too.
Result<Matrix, MlError> FittedDiscreteNB::joint_log_likelihood(MatrixView x) const {
  QV_TRY(check_features(n_features, x));
  const std::size_t k = classes.size();
  const std::size_t d = n_features;
  // The complement ln(1 - e^p) of each Bernoulli log probability, floored
  // at ln(1e-300) (a NaN difference too) so an absent certain feature costs
  // a finite amount rather than -inf.
  Matrix complement(bernoulli ? k : 0, bernoulli ? d : 0);
  // The matrix has no rows for a multinomial model, which skips this loop. A log probability of 0
  // leaves rest = 0 and is stored as ln(1e-300), about -690.8.
  for (std::size_t c = 0; c < complement.rows(); ++c) {
    for (std::size_t j = 0; j < d; ++j) {
      const double rest = 1.0 - std::exp(feature_log_prob(c, j));
      complement(c, j) = std::log(rest > 1e-300 ? rest : 1e-300);
    }
  }
  // Rows are scored in blocks held feature-major (feature j of the block's
  // rows side by side), so each class's pass runs the block's sums as
  // independent chains in vector lanes; every sum still adds its features
  // in column order.
  constexpr std::size_t kBlock = 8;
  Matrix jll(x.rows(), k);
  // Entry j * kBlock + r holds feature j of the block's row r, so feature 2 of row 3 sits at index
  // 19.
  std::vector<double> block(kBlock * d, 0.0);
  std::vector<double> row(d);
  std::array<double, kBlock> acc{};
  for (std::size_t first = 0; first < x.rows(); first += kBlock) {
    // The last block may be short: 10 rows make blocks of 8 and 2. Its unused lanes keep zeros or
    // values of the block before; they are summed along with the rest, but only the first `count`
    // sums are copied out.
    const std::size_t count = std::min(kBlock, x.rows() - first);
    for (std::size_t r = 0; r < count; ++r) {
      read_row(x, first + r, row);
      if (binarize) {
        for (std::size_t j = 0; j < d; ++j) block[j * kBlock + r] = binarized(row[j], *binarize);
      } else {
        for (std::size_t j = 0; j < d; ++j) block[j * kBlock + r] = row[j];
      }
    }
    for (std::size_t c = 0; c < k; ++c) {
      acc.fill(class_log_prior[c]);
      const double* p = row_of(feature_log_prob, c);
      if (bernoulli) {
        const double* q = row_of(complement, c);
        for (std::size_t j = 0; j < d; ++j) {
          const double pj = p[j];
          const double qj = q[j];
          const double* xs = &block[j * kBlock];
          // An entry of 1 adds pj and an entry of 0 adds qj. The floor on the complement keeps qj
          // finite, so (1 - 1) * qj is 0 and not NaN.
          for (std::size_t r = 0; r < kBlock; ++r) acc[r] += (1.0 - xs[r]) * qj + pj * xs[r];
        }
      } else {
        for (std::size_t j = 0; j < d; ++j) {
          const double pj = p[j];
          const double* xs = &block[j * kBlock];
          // The multinomial coefficient is left out: it depends on the row alone, so it changes
          // neither the ranking nor the normalised probabilities.
          for (std::size_t r = 0; r < kBlock; ++r) acc[r] += xs[r] * pj;
        }
      }
      for (std::size_t r = 0; r < count; ++r) jll(first + r, c) = acc[r];
    }
  }
  return jll;
}

Result<std::vector<double>, MlError> FittedDiscreteNB::predict(MatrixView x) const {
  QV_TRY_ASSIGN(Matrix jll, joint_log_likelihood(x));
  return arg_max(jll, classes);
}

// Takes over the score matrix by move and normalises it in place, row by row.
Result<Matrix, MlError> FittedDiscreteNB::predict_log_proba(MatrixView x) const {
  QV_TRY_ASSIGN(Matrix jll, joint_log_likelihood(x));
  return log_normalise(std::move(jll));
}

Result<Matrix, MlError> FittedDiscreteNB::predict_proba(MatrixView x) const {
  QV_TRY_ASSIGN(Matrix log_proba, predict_log_proba(x));
  return exp_all(std::move(log_proba));
}

}  // namespace quorvel::ml::probabilistic
