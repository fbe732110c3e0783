// The naive Bayes families behind the adapter (adapter.hpp).
//
//   GaussianNB     get_params {"var_smoothing": Float}; with_params takes a
//                  Float var_smoothing
//   MultinomialNB  get_params {"alpha": Float}; with_params takes a Float
//   BernoulliNB    alpha (so fit_prior and BernoulliNB's threshold keep
//                  their values)
//
// with_params never fails (MultinomialNB's fit refuses a negative alpha);
// the kind of all three is classifier.
#pragma once

#include "common/result.hpp"
#include "ml/core/estimator.hpp"
#include "ml/probabilistic/naive_bayes.hpp"

namespace quorvel::ml::probabilistic {

struct GaussianNBFamily {
  using Params = GaussianNBParams;
  using Fitted = FittedGaussianNB;
  static Result<Fitted, MlError> fit(const Params& p, MatrixView x, VectorView y) { return fit_gaussian_nb(p, x, y); }
  static ParamMap get_params(const Params& p);
  static Result<Params, MlError> with_params(Params p, const ParamMap& map);
  static EstimatorKind kind(const Params&) { return EstimatorKind::Classifier; }
};

struct MultinomialNBFamily {
  using Params = MultinomialNBParams;
  using Fitted = FittedMultinomialNB;
  static Result<Fitted, MlError> fit(const Params& p, MatrixView x, VectorView y) {
    return fit_multinomial_nb(p, x, y);
  }
  static ParamMap get_params(const Params& p);
  static Result<Params, MlError> with_params(Params p, const ParamMap& map);
  static EstimatorKind kind(const Params&) { return EstimatorKind::Classifier; }
};

struct BernoulliNBFamily {
  using Params = BernoulliNBParams;
  using Fitted = FittedBernoulliNB;
  static Result<Fitted, MlError> fit(const Params& p, MatrixView x, VectorView y) { return fit_bernoulli_nb(p, x, y); }
  static ParamMap get_params(const Params& p);
  static Result<Params, MlError> with_params(Params p, const ParamMap& map);
  static EstimatorKind kind(const Params&) { return EstimatorKind::Classifier; }
};

}  // namespace quorvel::ml::probabilistic
