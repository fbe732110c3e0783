/*
 * Carries the naive Bayes parameters to and from a ParamMap: get_params writes one real per
 * family, and with_params reads it into its own copy of the parameters, leaving the other fields
 * alone.
 */
#include "ml/probabilistic/naive_bayes_estimators.hpp"

namespace quorvel::ml::probabilistic {

ParamMap GaussianNBFamily::get_params(const Params& p) {
  return {{"var_smoothing", ParamValue::real(p.var_smoothing)}};
}

Result<GaussianNBParams, MlError> GaussianNBFamily::with_params(Params p, const ParamMap& map) {
  // The key must match the one get_params writes, or a round trip would lose the value.
  ParamReader(map).real("var_smoothing", p.var_smoothing);
  return p;
}

ParamMap MultinomialNBFamily::get_params(const Params& p) { return {{"alpha", ParamValue::real(p.alpha)}}; }

Result<MultinomialNBParams, MlError> MultinomialNBFamily::with_params(Params p, const ParamMap& map) {
  ParamReader(map).real("alpha", p.alpha);
  return p;
}

ParamMap BernoulliNBFamily::get_params(const Params& p) { return {{"alpha", ParamValue::real(p.alpha)}}; }

Result<BernoulliNBParams, MlError> BernoulliNBFamily::with_params(Params p, const ParamMap& map) {
  ParamReader(map).real("alpha", p.alpha);
  return p;
}

}  // namespace quorvel::ml::probabilistic
