/*
 * Turns a list of tree settings into a weighted ensemble and combines the trees' answers at
 * prediction time. Both fit functions check the data, settle the weights through one shared helper
 * and only then grow trees, so a bad weight list costs no fitting. The fitted structs keep trees
 * and weights as parallel lists, where weight i belongs to tree i. Predicting walks both lists
 * together, one whole-matrix tree prediction at a time, and the first error ends the call with no
 * partial result.
 */
#include "ml/ensemble/voting.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

#include "ml/core/checks.hpp"
#include "ml/ensemble/members.hpp"

namespace quorvel::ml::ensemble {
namespace {

// Returns one weight per member, or the error that stops the fit. Only the sum is checked, so
// single negative weights pass: {2, -1} sums to 1 and is accepted, {1, -1} is refused. A NaN or
// infinite entry makes the sum non-finite and is refused too.
Result<std::vector<double>, MlError> member_weights(std::string_view name, std::size_t members,
                                                    const std::optional<std::vector<double>>& weights) {
  if (members == 0) return Err(MlError::invalid_input(std::string(name) + " requires at least one estimator"));
  if (!weights) return std::vector<double>(members, 1.0);
  if (weights->size() != members) {
    return Err(MlError::invalid_input("weights length (" + std::to_string(weights->size()) +
                                      ") must match estimators length (" + std::to_string(members) + ")"));
  }
  // Negative zero is the exact identity of floating-point addition; the comparison with 0.0 below
  // matches either sign of zero.
  double sum = -0.0;
  for (const double w : *weights) sum += w;
  if (sum == 0.0 || !std::isfinite(sum)) {
    return Err(MlError::invalid_parameter("weights", "must have a non-zero finite sum"));
  }
  return *weights;
}

}  // namespace

Result<std::vector<double>, MlError> FittedVotingRegressor::predict(MatrixView x) const {
  QV_TRY(detail::check_exact_width(n_features, x));
  // Summed in the same order as in member_weights, so for a fitted model the divisor is the value
  // already found finite and non-zero.
  double total = -0.0;
  for (const double w : weights) total += w;
  std::vector<double> acc(x.rows(), 0.0);
  const std::size_t members = std::min(trees.size(), weights.size());
  for (std::size_t i = 0; i < members; ++i) {
    QV_TRY_ASSIGN(const std::vector<double> p, trees[i].predict(x));
    for (std::size_t r = 0; r < acc.size(); ++r) acc[r] += weights[i] * p[r];
  }
  // Dividing once at the end lets the weights have any scale: weights {1, 3} with predictions 2
  // and 4 give 14 / 4 = 3.5.
  for (double& v : acc) v /= total;
  return acc;
}

Result<std::vector<double>, MlError> FittedVotingClassifier::predict(MatrixView x) const {
  QV_TRY(detail::check_exact_width(n_features, x));
  const std::size_t m = x.rows(), k = classes.size();
  // One row-major m x k table, so row r's tallies are the k values from r * k on.
  std::vector<double> votes(m * k, 0.0);
  const std::size_t members = std::min(trees.size(), weights.size());
  for (std::size_t i = 0; i < members; ++i) {
    QV_TRY_ASSIGN(const std::vector<double> p, trees[i].predict(x));
    for (std::size_t r = 0; r < m; ++r) {
      if (const auto c = classes.index_of(p[r])) votes[r * k + *c] += weights[i];
    }
  }
  std::vector<double> out(m);
  for (std::size_t r = 0; r < m; ++r) {
    // The winner is a column position, mapped back to its label here. Weights {1, 1, 2} voting for
    // classes 0, 0 and 1 tie at 2 each, and class 1 wins.
    out[r] = classes.values()[kit::later_wins_argmax(std::span<const double>(votes).subspan(r * k, k))];
  }
  return out;
}

Result<double, MlError> FittedVotingClassifier::score(MatrixView x, VectorView y) const {
  QV_TRY_ASSIGN(const auto predictions, predict(x));
  return kit::accuracy(predictions, y);
}

Result<FittedVotingRegressor, MlError> fit_voting_regressor(const VotingRegressorParams& params, MatrixView x,
                                                            VectorView y) {
  QV_TRY(check_consistent_length(x, y));
  QV_TRY(check_target(y));
  QV_TRY_ASSIGN(std::vector<double> weights, member_weights("VotingRegressor", params.estimators.size(), params.weights));
  FittedVotingRegressor out;
  for (const TreeSpec& spec : params.estimators) {
    QV_TRY_ASSIGN(auto tree,
                  tree::fit_decision_tree_regressor({spec.max_depth, spec.min_samples_split, 1}, x, y));
    out.trees.push_back(std::move(tree));
  }
  out.weights = std::move(weights);
  out.n_features = x.cols();
  return out;
}

Result<FittedVotingClassifier, MlError> fit_voting_classifier(const VotingClassifierParams& params, MatrixView x,
                                                              VectorView y) {
  QV_TRY(check_consistent_length(x, y));
  QV_TRY(check_target(y));
  QV_TRY_ASSIGN(std::vector<double> weights,
                member_weights("VotingClassifier", params.estimators.size(), params.weights));
  FittedVotingClassifier out;
  // Built from the same y the trees are fitted on, since predict looks up each tree's output in
  // this list.
  out.classes = kit::ClassList::of_labels(y);
  for (const TreeSpec& spec : params.estimators) {
    QV_TRY_ASSIGN(auto tree, tree::fit_decision_tree_classifier({spec.max_depth, spec.min_samples_split}, x, y));
    out.trees.push_back(std::move(tree));
  }
  out.weights = std::move(weights);
  out.n_features = x.cols();
  return out;
}

}  // namespace quorvel::ml::ensemble
