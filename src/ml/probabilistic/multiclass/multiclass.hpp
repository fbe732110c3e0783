// One-vs-rest and one-vs-one lifting of any DynEstimator to a multi-class
// classifier. Not registered; callers pass the estimator to lift.
//
//   one-vs-rest  per class (ascending) a copy of the estimator fitted on all
//                rows with target 1.0 for the class (|y - c| < 1e-10) and 0.0
//                otherwise; predict takes the class of the largest output,
//                the first on ties (all NaN or -inf: the first class)
//   one-vs-one   per pair (i, j), i < j, in that order, a copy fitted on the
//                rows of the two classes (1.0 for the lower, 0.0 for the
//                higher); predict asks every pair once per row: an output >=
//                0.5 votes for the lower class, anything else (NaN too) for
//                the higher; the most votes win, the lowest class on ties
//
// Fit checks, in order: the lengths (DimensionMismatch "{n} samples" / "{m}
// labels"), check_target(y) (a NaN label would be a class of its own), then
// at least two distinct labels ("need at least 2 classes for multi-class
// classification"); the n x k scores and the k (k - 1) / 2 pairs pass
// check_dense_size. A sub-model whose output is shorter than its rows (or
// empty, for a pair's one row) gives DimensionMismatch "{n} samples" / "{m}
// predictions" rather than a read past it. Errors of the estimator's fit and
// of the models' predict pass through unchanged.
//
// Runs on the calling thread (the estimator's own fit may not); fitted
// records own their models.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/result.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"

namespace quorvel::ml::probabilistic {

struct FittedOneVsRest {
  std::vector<double> classes;
  std::vector<std::unique_ptr<DynFittedModel>> models;

  Result<std::vector<double>, MlError> predict(MatrixView x) const;
  // Matches within 1e-10 over the shorter of the prediction and y, divided
  // by y's length.
  Result<double, MlError> score(MatrixView x, VectorView y) const;
};

struct OneVsOnePair {
  std::unique_ptr<DynFittedModel> model;
  double first_class = 0.0;
  double second_class = 0.0;
};

struct FittedOneVsOne {
  std::vector<double> classes;
  std::vector<OneVsOnePair> pairs;

  Result<std::vector<double>, MlError> predict(MatrixView x) const;
  Result<double, MlError> score(MatrixView x, VectorView y) const;
};

Result<FittedOneVsRest, MlError> fit_one_vs_rest(const DynEstimator& estimator, MatrixView x, VectorView y);
Result<FittedOneVsOne, MlError> fit_one_vs_one(const DynEstimator& estimator, MatrixView x, VectorView y);

}  // namespace quorvel::ml::probabilistic
