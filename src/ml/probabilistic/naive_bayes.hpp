// The naive Bayes classifiers: GaussianNB for continuous features,
// MultinomialNB for counts and BernoulliNB for binary features (with a
// binarising threshold).
//
// Labels: each y value becomes its class by saturating_to_int64 (truncation
// toward zero, so 1.0 and 1.7 are both class 1); classes are ascending and a
// prediction gives the class back as a float. Fits check, in order: the
// lengths (check_consistent_length), MultinomialNB's alpha ("must be >= 0";
// NaN passes), X with check_finite (GaussianNB, MultinomialNB, and
// BernoulliNB without a threshold: a NaN there would make every score NaN;
// with one, check_no_nan, since a NaN would silently binarise to 0 while an
// infinity is still read rightly), then check_target (a NaN label is refused
// rather than made a class). BernoulliNB's predict reads NaN as absent, as
// every value not strictly above the threshold.
//
//   GaussianNB     per class the feature means and population variances and
//                  ln(count / n); eps = var_smoothing * max(M, 1e-300), with M
//                  the largest per-class variance (NaN skipped), added to every
//                  variance. var_smoothing is not validated.
//   MultinomialNB  feature_log_prob = ln((count + alpha) / (row sum + alpha * d))
//   BernoulliNB    feature_log_prob = ln((count + alpha) / (class count + 2 alpha));
//                  a prediction adds (1 - x) ln(max(1 - e^p, 1e-300)) + p x
//
// The joint log-likelihood of a row is the class's log prior plus its feature
// terms in column order. Prediction takes the arg-max starting from the first
// class: a class wins only with a strictly greater score, so ties go to the
// smaller class and a row whose every score is NaN or -inf is given the first
// class (always one of the classes). Log-probabilities are the joint
// log-likelihoods less their log-sum-exp per row; probabilities their exp.
// A predict whose X has another column count than the fit gives
// DimensionMismatch("{d} features", "{got} features").
//
// Fits and predicts run on the calling thread; fitted records are immutable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/result.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"

namespace quorvel::ml::probabilistic {

struct GaussianNBParams {
  double var_smoothing = 1e-9;
  friend bool operator==(const GaussianNBParams&, const GaussianNBParams&) = default;
};

struct MultinomialNBParams {
  double alpha = 1.0;
  // No parameter name sets it; false gives every class -ln(classes).
  bool fit_prior = true;
  friend bool operator==(const MultinomialNBParams&, const MultinomialNBParams&) = default;
};

struct BernoulliNBParams {
  // A value strictly above it is 1, any other (NaN too) 0; none: X as given.
  std::optional<double> binarize = 0.0;
  double alpha = 1.0;
  bool fit_prior = true;
  friend bool operator==(const BernoulliNBParams&, const BernoulliNBParams&) = default;
};

struct FittedGaussianNB {
  std::vector<double> class_log_prior;
  std::vector<std::int64_t> classes;
  Matrix theta;  // classes x features
  Matrix var;    // classes x features, smoothing added
  std::size_t n_features = 0;

  Result<std::vector<double>, MlError> predict(MatrixView x) const;
  // rows x classes.
  Result<Matrix, MlError> joint_log_likelihood(MatrixView x) const;
  Result<Matrix, MlError> predict_log_proba(MatrixView x) const;
  Result<Matrix, MlError> predict_proba(MatrixView x) const;
};

// The record of both discrete classifiers; `binarize` is BernoulliNB's
// threshold, applied again at prediction, and `bernoulli` picks the scoring.
struct FittedDiscreteNB {
  std::vector<double> class_log_prior;
  std::vector<std::int64_t> classes;
  std::vector<double> class_count;
  Matrix feature_log_prob;  // classes x features
  Matrix feature_count;     // classes x features
  std::size_t n_features = 0;
  bool bernoulli = false;
  std::optional<double> binarize;
  double alpha = 1.0;

  Result<std::vector<double>, MlError> predict(MatrixView x) const;
  Result<Matrix, MlError> joint_log_likelihood(MatrixView x) const;
  Result<Matrix, MlError> predict_log_proba(MatrixView x) const;
  Result<Matrix, MlError> predict_proba(MatrixView x) const;
};

using FittedMultinomialNB = FittedDiscreteNB;
using FittedBernoulliNB = FittedDiscreteNB;

Result<FittedGaussianNB, MlError> fit_gaussian_nb(const GaussianNBParams& params, MatrixView x, VectorView y);
Result<FittedMultinomialNB, MlError> fit_multinomial_nb(const MultinomialNBParams& params, MatrixView x,
                                                        VectorView y);
Result<FittedBernoulliNB, MlError> fit_bernoulli_nb(const BernoulliNBParams& params, MatrixView x, VectorView y);

}  // namespace quorvel::ml::probabilistic
