// AdaBoost over CART trees (ml/tree/cart.hpp): each round fits one tree to
// a weighted resample of the rows, scores it on all of them, gives it a
// weight and shifts the sample weights toward the rows it got wrong. The
// classifier predicts a weighted vote, the regressor the weighted mean of
// its trees (a mean, not the weighted median of the textbook method).
//
// Fit, in order: check_consistent_length(X, y), check_target(y); the
// classifier's classes (kit::ClassList: the truncated labels its trees
// predict), fewer than 2 giving InvalidInput "AdaBoost requires at least 2
// classes"; n_estimators >= 1 and max_depth >= 0 (check_count),
// learning_rate not NaN. Then, from one make_rng(random_state), for at
// most n_estimators rounds: n rows drawn with probabilities proportional
// to the weights (weighted_sample_indices), a tree of max_depth fitted on
// them (min_samples_split 2), its predictions p on X:
//   classifier: err = sum of w over rows with |p - y| > 1e-10, clamped to
//     [1e-10, 0.9999999999]; err >= 1 - 1/K stops (the tree is kept with
//     weight 0 only when none is kept yet); otherwise alpha =
//     learning_rate * ln((1 - err) / err) + ln(K - 1), the wrong rows' w
//     times e^alpha, w renormalised when its sum is > 0.
//   regressor: e = |p - y|, E = max(e) (NaN passed over); E < 1e-15 keeps
//     the tree with weight 1 and stops; the loss of r = e / E (linear r,
//     square r^2, exponential 1 - e^-r), L = sum of loss * w; L >= 0.5
//     stops as the classifier's err does; beta = L / (1 - L), w times
//     beta^(1 - loss), renormalised; weight = learning_rate * |ln beta|.
// Predict: DimensionMismatch("{d} features", "{cols} features") unless X
//   has the training column count. Classifier: each tree's weight goes to
//   the class of exactly its predicted bits; the later-wins argmax. The
//   regressor: sum of weight * prediction over the weights' sum, or the
//   plain mean of the trees when the weights sum to 0.
//
// Fits and predicts run on the calling thread (rounds depend on each
// other); a random_state gives the same model every time. Records and
// fitted models are immutable values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/result.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/core/rng.hpp"
#include "ml/ensemble/kit/labels.hpp"
#include "ml/tree/cart.hpp"

namespace quorvel::ml::ensemble {

enum class AdaBoostLoss : std::uint8_t { Linear = 0, Square = 1, Exponential = 2 };

struct AdaBoostClassifierParams {
  std::optional<std::uint64_t> random_state = std::nullopt;
  std::int64_t n_estimators = 50;
  double learning_rate = 1.0;
  std::int64_t max_depth = 1;
  friend bool operator==(const AdaBoostClassifierParams&, const AdaBoostClassifierParams&) = default;
};

struct AdaBoostRegressorParams {
  std::optional<std::uint64_t> random_state = std::nullopt;
  std::int64_t n_estimators = 50;
  double learning_rate = 1.0;
  std::int64_t max_depth = 3;
  // Set only through the record; the parameter maps never read it.
  AdaBoostLoss loss = AdaBoostLoss::Linear;
  friend bool operator==(const AdaBoostRegressorParams&, const AdaBoostRegressorParams&) = default;
};

struct FittedAdaBoostClassifier {
  std::vector<double> estimator_weights;
  kit::ClassList classes;
  std::vector<tree::FittedDecisionTreeClassifier> estimators;
  std::size_t n_features = 0;

  std::size_t n_classes() const noexcept { return classes.size(); }
  Result<std::vector<double>, MlError> predict(MatrixView x) const;
};

struct FittedAdaBoostRegressor {
  std::vector<double> estimator_weights;
  std::vector<tree::FittedDecisionTreeRegressor> estimators;
  std::size_t n_features = 0;

  Result<std::vector<double>, MlError> predict(MatrixView x) const;
};

// `count` rows drawn with replacement, row i with probability w[i] / sum(w):
// per draw u = (next_u64 >> 11) * 2^-53, the first i whose running sum is
// >= u * total, or the last row when none is (a NaN sum).
std::vector<std::size_t> weighted_sample_indices(std::span<const double> weights, std::size_t count, MlRng& rng);

// The sample loss of a relative error r in [0, 1].
double adaboost_loss(AdaBoostLoss loss, double r) noexcept;

Result<FittedAdaBoostClassifier, MlError> fit_adaboost_classifier(const AdaBoostClassifierParams& params,
                                                                  MatrixView x, VectorView y);
Result<FittedAdaBoostRegressor, MlError> fit_adaboost_regressor(const AdaBoostRegressorParams& params, MatrixView x,
                                                                VectorView y);

}  // namespace quorvel::ml::ensemble
