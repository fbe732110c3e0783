/*
 * Fits boosted ensembles of decision trees for classification and regression, and predicts with
 * them. Each round draws a resample according to the current row weights, fits a tree to it,
 * measures that tree on the full data, shifts weight towards the rows it got wrong, and stores the
 * tree with its own weight. Row weights and the random generator carry over from one round to the
 * next, so the rounds depend on their order. Prediction combines the stored trees by those
 * weights, as a vote for classes and as a mean for regression.
 */
#include "ml/ensemble/adaboost.hpp"

#include <algorithm>
#include <cmath>

#include "ml/core/checks.hpp"
#include "ml/ensemble/members.hpp"

namespace quorvel::ml::ensemble {
namespace {

struct Resample {
  Matrix x;
  std::vector<double> y;
};

// Draws as many rows as x has, with replacement. A row drawn twice is copied twice, and this is
// how row weights reach a tree fit that takes no weights.
Resample resample(MatrixView x, VectorView y, std::span<const double> w, MlRng& rng) {
  const std::vector<std::size_t> idx = weighted_sample_indices(w, x.rows(), rng);
  Resample out{Matrix(idx.size(), x.cols()), std::vector<double>(idx.size())};
  for (std::size_t i = 0; i < idx.size(); ++i) {
    for (std::size_t j = 0; j < x.cols(); ++j) out.x(i, j) = x(idx[i], j);
    out.y[i] = y[idx[i]];
  }
  return out;
}

// Scales the weights to sum to 1, for example {1, 3} to {0.25, 0.75}. A sum that is zero or NaN
// leaves them as they are, which avoids dividing by it.
void renormalise(std::vector<double>& w) {
  double s = 0.0;
  for (const double v : w) s += v;
  if (s > 0.0) {
    for (double& v : w) v /= s;
  }
}

// Has to run before the callers cast n_estimators to an unsigned type. The minimum of 1 makes the
// boosting loop run at least once.
Result<void, MlError> check_rounds(std::int64_t n_estimators, std::int64_t max_depth, double learning_rate) {
  QV_TRY(check_count<std::size_t>("n_estimators", n_estimators, 1));
  QV_TRY(check_count<std::uint64_t>("max_depth", max_depth, 0));
  return check_not_nan("learning_rate", learning_rate);
}

}  // namespace

std::vector<std::size_t> weighted_sample_indices(std::span<const double> weights, std::size_t count, MlRng& rng) {
  const std::size_t n = weights.size();
  std::vector<std::size_t> out(count, 0);
  if (n == 0) return out;
  std::vector<double> cum(n);
  bool monotone = true;
  double running = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    running = i == 0 ? weights[0] : running + weights[i];
    cum[i] = running;
    // The negated comparison also catches NaN, which a plain test for weights below 0 would let
    // through.
    if (!(weights[i] >= 0.0)) monotone = false;
  }
  const double total = cum[n - 1];
  for (std::size_t k = 0; k < count; ++k) {
    // The shift keeps 53 bits, which a double holds exactly, and scaling by 2^-53 gives a fraction
    // in [0, 1).
    const double target = static_cast<double>(rng.next_u64() >> 11) * 0x1p-53 * total;
    // The last index stands when no running sum reaches the target, as with a NaN total.
    std::size_t i = n - 1;
    if (monotone) {
      // Non-negative weights: the running sums never fall, so the first sum
      // >= target is a binary search away (a NaN target meets none).
      if (!std::isnan(target)) {
        const auto it = std::lower_bound(cum.begin(), cum.end(), target);
        if (it != cum.end()) i = static_cast<std::size_t>(it - cum.begin());
      }
    } else {
      // With a negative or NaN weight the sums need not be sorted, so binary search would be
      // invalid and the first match is found by scanning.
      for (std::size_t j = 0; j < n; ++j) {
        if (cum[j] >= target) {
          i = j;
          break;
        }
      }
    }
    out[k] = i;
  }
  return out;
}

// The regressor passes r as an error divided by the round's largest, so it lies in 0 to 1. For r =
// 0.5 the linear loss is 0.5, the square loss 0.25 and the remaining case about 0.393.
double adaboost_loss(AdaBoostLoss loss, double r) noexcept {
  switch (loss) {
    case AdaBoostLoss::Linear:
      return r;
    case AdaBoostLoss::Square:
      return r * r;
    default:
      return 1.0 - std::exp(-r);
  }
}

Result<std::vector<double>, MlError> FittedAdaBoostClassifier::predict(MatrixView x) const {
  QV_TRY(detail::check_exact_width(n_features, x));
  const std::size_t m = x.rows(), k = classes.size();
  // One row of k class scores per sample, stored row after row.
  std::vector<double> scores(m * k, 0.0);
  // Taking the shorter length keeps t valid for both vectors.
  const std::size_t rounds = std::min(estimators.size(), estimator_weights.size());
  for (std::size_t t = 0; t < rounds; ++t) {
    QV_TRY_ASSIGN(const std::vector<double> p, estimators[t].predict(x));
    for (std::size_t r = 0; r < m; ++r) {
      // A predicted value that is not among the classes adds no vote.
      if (const auto c = classes.index_of(p[r])) scores[r * k + *c] += estimator_weights[t];
    }
  }
  std::vector<double> out(m);
  for (std::size_t r = 0; r < m; ++r) {
    out[r] = classes.values()[kit::later_wins_argmax(std::span<const double>(scores).subspan(r * k, k))];
  }
  return out;
}

Result<std::vector<double>, MlError> FittedAdaBoostRegressor::predict(MatrixView x) const {
  QV_TRY(detail::check_exact_width(n_features, x));
  const std::size_t m = x.rows();
  const std::size_t rounds = std::min(estimators.size(), estimator_weights.size());
  std::vector<double> out(m, 0.0);
  if (rounds == 0) return out;
  // Minus zero is the exact identity of addition, and it still compares equal to 0.0 in the test
  // below.
  double total = -0.0;
  for (std::size_t t = 0; t < rounds; ++t) total += estimator_weights[t];
  // Weights summing to 0 (a lone tree kept with weight 0) give the trees'
  // plain mean instead of 0 / 0.
  const bool plain = total == 0.0;
  for (std::size_t t = 0; t < rounds; ++t) {
    QV_TRY_ASSIGN(const std::vector<double> p, estimators[t].predict(x));
    // Tree weights {2, 1} with predictions 3 and 6 give (6 + 6) / 3 = 4. In the plain case every
    // factor is 1 and the divisor is the number of trees.
    const double a = plain ? 1.0 : estimator_weights[t];
    for (std::size_t r = 0; r < m; ++r) out[r] += a * p[r];
  }
  const double divisor = plain ? static_cast<double>(rounds) : total;
  for (double& v : out) v /= divisor;
  return out;
}

Result<FittedAdaBoostClassifier, MlError> fit_adaboost_classifier(const AdaBoostClassifierParams& params,
                                                                  MatrixView x, VectorView y) {
  QV_TRY(check_consistent_length(x, y));
  QV_TRY(check_target(y));
  kit::ClassList classes = kit::ClassList::of_labels(y);
  if (classes.size() < 2) return Err(MlError::invalid_input("AdaBoost requires at least 2 classes"));
  QV_TRY(check_rounds(params.n_estimators, params.max_depth, params.learning_rate));
  const std::size_t n = x.rows(), rounds = static_cast<std::size_t>(params.n_estimators);
  const double k = static_cast<double>(classes.size());
  // stop is the error rate of uniform guessing among k classes, and shift offsets the tree weight
  // accordingly. Two classes give 0.5 and 0; three give about 0.667 and 0.693.
  const double stop = 1.0 - 1.0 / k, shift = std::log(k - 1.0);
  std::vector<double> w(n, 1.0 / static_cast<double>(n));
  MlRng rng = make_rng(params.random_state);
  const tree::DecisionTreeClassifierParams member{params.max_depth, 2};
  FittedAdaBoostClassifier out;
  std::vector<char> wrong(n);
  for (std::size_t round = 0; round < rounds; ++round) {
    const Resample s = resample(x, y, w, rng);
    QV_TRY_ASSIGN(auto tree, tree::fit_decision_tree_classifier(member, s.x, s.y));
    // The tree is judged on all original rows, not on its resample, because the weights in w
    // belong to the original rows.
    QV_TRY_ASSIGN(const std::vector<double> p, tree.predict(x));
    double err = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      // Labels are doubles, so a match is tested with a tolerance.
      wrong[i] = std::abs(p[i] - y[i]) > 1e-10;
      if (wrong[i]) err += w[i];
    }
    // Keeps the logarithm below finite. An error of 0 becomes 1e-10, so at learning rate 1 with
    // two classes the tree weight is about 23.03. A perfect tree does not end the loop.
    err = std::min(0.9999999999, std::max(1e-10, err));
    // A tree no better than guessing ends the boosting and is dropped. Only in the first round is
    // it kept, with weight 0, so that the ensemble has a member.
    if (err >= stop) {
      if (out.estimators.empty()) {
        out.estimators.push_back(std::move(tree));
        out.estimator_weights.push_back(0.0);
      }
      break;
    }
    // With two classes, learning rate 1 and err 0.2, alpha is ln 4, about 1.386, and boost is 4.
    // If one of five equally weighted rows is wrong, its weight goes from 0.2 to 0.8 and is 0.5
    // after renormalising, while the others fall to 0.125.
    const double alpha = params.learning_rate * std::log((1.0 - err) / err) + shift;
    const double boost = std::exp(alpha);
    for (std::size_t i = 0; i < n; ++i) {
      if (wrong[i]) w[i] *= boost;
    }
    renormalise(w);
    out.estimators.push_back(std::move(tree));
    out.estimator_weights.push_back(alpha);
  }
  out.classes = std::move(classes);
  out.n_features = x.cols();
  return out;
}

Result<FittedAdaBoostRegressor, MlError> fit_adaboost_regressor(const AdaBoostRegressorParams& params, MatrixView x,
                                                                VectorView y) {
  QV_TRY(check_consistent_length(x, y));
  QV_TRY(check_target(y));
  QV_TRY(check_rounds(params.n_estimators, params.max_depth, params.learning_rate));
  const std::size_t n = x.rows(), rounds = static_cast<std::size_t>(params.n_estimators);
  std::vector<double> w(n, 1.0 / static_cast<double>(n)), e(n), loss(n);
  MlRng rng = make_rng(params.random_state);
  const tree::DecisionTreeRegressorParams member{params.max_depth, 2, 1};
  FittedAdaBoostRegressor out;
  for (std::size_t round = 0; round < rounds; ++round) {
    const Resample s = resample(x, y, w, rng);
    QV_TRY_ASSIGN(auto tree, tree::fit_decision_tree_regressor(member, s.x, s.y));
    QV_TRY_ASSIGN(const std::vector<double> p, tree.predict(x));
    double largest = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      e[i] = std::abs(p[i] - y[i]);
      if (e[i] > largest) largest = e[i];
    }
    // A tree that fits every row almost exactly would make the division by largest below
    // meaningless. It is kept with weight 1 and ends the boosting, since no errors remain to
    // reweight.
    if (largest < 1e-15) {
      out.estimators.push_back(std::move(tree));
      out.estimator_weights.push_back(1.0);
      break;
    }
    double total = -0.0;
    for (std::size_t i = 0; i < n; ++i) {
      loss[i] = adaboost_loss(params.loss, e[i] / largest);
      // The row weights sum to about 1, so total is the weighted mean loss of this tree.
      total += loss[i] * w[i];
    }
    // Past this test total is below 0.5 and beta below 1, which the update needs in order to
    // shrink well-fitted rows. A failing first tree is kept with weight 0, as in the classifier.
    if (total >= 0.5) {
      if (out.estimators.empty()) {
        out.estimators.push_back(std::move(tree));
        out.estimator_weights.push_back(0.0);
      }
      break;
    }
    const double beta = total / (1.0 - total);
    // A total of 0.2 gives beta 0.25: a row with loss 0 is multiplied by 0.25, and the worst row,
    // with loss 1, by 1. Renormalising then raises the worst row's share. At learning rate 1 the
    // tree weight is ln 4, about 1.386.
    for (std::size_t i = 0; i < n; ++i) w[i] *= std::pow(beta, 1.0 - loss[i]);
    renormalise(w);
    out.estimators.push_back(std::move(tree));
    out.estimator_weights.push_back(params.learning_rate * std::abs(std::log(beta)));
  }
  // Recorded for the width check at the start of predict.
  out.n_features = x.cols();
  return out;
}

}  // namespace quorvel::ml::ensemble
