#include "ml/ensemble/estimators.hpp"

namespace quorvel::ml::ensemble {

ParamMap get_params(const RandomForestRegressorParams& params) {
  return {{"n_estimators", ParamValue::integer(params.n_estimators)},
          {"oob_score", ParamValue::boolean(params.oob_score)}};
}

ParamMap get_params(const RandomForestClassifierParams& params) {
  return {{"n_estimators", ParamValue::integer(params.n_estimators)},
          {"oob_score", ParamValue::boolean(params.oob_score)}};
}

ParamMap get_params(const ExtraTreesParams& params) {
  return {{"n_estimators", ParamValue::integer(params.n_estimators)}};
}

ParamMap get_params(const BaggingParams& params) {
  return {{"max_features", ParamValue::real(params.max_features)},
          {"max_samples", ParamValue::real(params.max_samples)},
          {"n_estimators", ParamValue::integer(params.n_estimators)}};
}

RandomForestRegressorParams with_params(RandomForestRegressorParams params, const ParamMap& map) {
  ParamReader(map).count("n_estimators", params.n_estimators);
  return params;
}

RandomForestClassifierParams with_params(RandomForestClassifierParams params, const ParamMap& map) {
  ParamReader(map).count("n_estimators", params.n_estimators);
  return params;
}

ExtraTreesParams with_params(ExtraTreesParams params, const ParamMap& map) {
  ParamReader(map).count("n_estimators", params.n_estimators);
  return params;
}

BaggingParams with_params(BaggingParams params, const ParamMap& map) {
  ParamReader(map).count("n_estimators", params.n_estimators);
  return params;
}

}  // namespace quorvel::ml::ensemble
