// Voting ensembles: a short list of CART trees that differ only in their
// depth limit and minimum split size, each fitted on all rows and columns
// in list order on the calling thread. The regressor predicts the weighted
// mean of its trees, the classifier the class collecting the largest total
// weight of the trees voting for it.
//
// Fit, in order: check_consistent_length(X, y), check_target(y); an empty
// member list: InvalidInput "VotingRegressor requires at least one
// estimator" ("VotingClassifier ..."); weights of another count than the
// members: InvalidInput "weights length ({w}) must match estimators length
// ({m})"; weights whose sum is 0 or not finite: InvalidParameter(weights,
// "must have a non-zero finite sum") (their mean would be inf or NaN, their
// vote a vote on nothing); the classifier's classes (kit::ClassList); then
// one tree per member (the tree's own count checks; its first error is
// returned unchanged). Unset weights are 1.0 each.
// Predict: DimensionMismatch("{d} features", "{cols} features") unless X
//   has the training column count. Regressor: sum of weight * prediction
//   over the weights' sum. Classifier: each tree's weight goes to the class
//   of exactly its predicted bits (none when it matches no class); the
//   later-wins argmax, so ties go to the later class.
//
// TreeSpec is also the member record of the stacking ensembles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/result.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/ensemble/kit/labels.hpp"
#include "ml/tree/cart.hpp"

namespace quorvel::ml::ensemble {

// One member tree's configuration.
struct TreeSpec {
  // Unset: the trees' limit of 100.
  std::optional<std::int64_t> max_depth = std::nullopt;
  std::int64_t min_samples_split = 2;
  friend bool operator==(const TreeSpec&, const TreeSpec&) = default;
};

struct VotingRegressorParams {
  std::vector<TreeSpec> estimators{{2, 2}, {3, 2}, {5, 2}};
  std::optional<std::vector<double>> weights = std::nullopt;
  friend bool operator==(const VotingRegressorParams&, const VotingRegressorParams&) = default;
};

struct VotingClassifierParams {
  std::vector<TreeSpec> estimators{{1, 2}, {3, 2}, {5, 2}};
  std::optional<std::vector<double>> weights = std::nullopt;
  friend bool operator==(const VotingClassifierParams&, const VotingClassifierParams&) = default;
};

struct FittedVotingRegressor {
  std::vector<tree::FittedDecisionTreeRegressor> trees;
  std::vector<double> weights;
  std::size_t n_features = 0;

  Result<std::vector<double>, MlError> predict(MatrixView x) const;
};

struct FittedVotingClassifier {
  std::vector<tree::FittedDecisionTreeClassifier> trees;
  std::vector<double> weights;
  kit::ClassList classes;
  std::size_t n_features = 0;

  std::size_t n_classes() const noexcept { return classes.size(); }
  Result<std::vector<double>, MlError> predict(MatrixView x) const;
  // kit::accuracy of predict(x) against y.
  Result<double, MlError> score(MatrixView x, VectorView y) const;
};

Result<FittedVotingRegressor, MlError> fit_voting_regressor(const VotingRegressorParams& params, MatrixView x,
                                                            VectorView y);
Result<FittedVotingClassifier, MlError> fit_voting_classifier(const VotingClassifierParams& params, MatrixView x,
                                                              VectorView y);

}  // namespace quorvel::ml::ensemble
