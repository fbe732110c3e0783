/*
 * Translates between the ensembles' typed parameter records and the generic name-to-value maps.
 * The overloads are chosen by record type, which lets the EnsembleEstimator template call
 * get_params and with_params without knowing which ensemble it holds. Reading builds a fresh map
 * from a record; writing takes the record by value, lets ParamReader overwrite fields of that copy
 * and returns it. Values are not range-checked here.
 */
#include "ml/ensemble/estimators.hpp"

namespace quorvel::ml::ensemble {

// Fields left out of the map cannot be seen through it, but with_params carries them over because
// it starts from the existing record.
ParamMap get_params(const RandomForestRegressorParams& params) {
  return {{"n_estimators", ParamValue::integer(params.n_estimators)},
          {"oob_score", ParamValue::boolean(params.oob_score)}};
}

ParamMap get_params(const RandomForestClassifierParams& params) {
  return {{"n_estimators", ParamValue::integer(params.n_estimators)},
          {"oob_score", ParamValue::boolean(params.oob_score)}};
}

// One overload serves both extra-trees estimators, as they share this record.
ParamMap get_params(const ExtraTreesParams& params) {
  return {{"n_estimators", ParamValue::integer(params.n_estimators)}};
}

ParamMap get_params(const BaggingParams& params) {
  return {{"max_features", ParamValue::real(params.max_features)},
          {"max_samples", ParamValue::real(params.max_samples)},
          {"n_estimators", ParamValue::integer(params.n_estimators)}};
}

// Given a record with 10 trees, an integer n_estimators of 25 yields 25, while a real 25.0 or a
// missing name leaves 10.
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

// The two fractions keep the record's values even when the map holds them, so a map from
// get_params does not carry them to another record.
BaggingParams with_params(BaggingParams params, const ParamMap& map) {
  ParamReader(map).count("n_estimators", params.n_estimators);
  return params;
}

namespace {
// Shared by both AdaBoost records, which keeps their reported names and kinds the same.
ParamMap rounds(std::int64_t n_estimators, double learning_rate) {
  return {{"learning_rate", ParamValue::real(learning_rate)}, {"n_estimators", ParamValue::integer(n_estimators)}};
}
// Voting and stacking hold a list of members rather than a count, so the number is derived from
// its length: three members report 3.
ParamMap member_count(std::size_t members) {
  return {{"n_estimators", ParamValue::integer(static_cast<std::int64_t>(members))}};
}
}  // namespace

ParamMap get_params(const AdaBoostRegressorParams& params) {
  return rounds(params.n_estimators, params.learning_rate);
}
ParamMap get_params(const AdaBoostClassifierParams& params) {
  return rounds(params.n_estimators, params.learning_rate);
}
ParamMap get_params(const VotingRegressorParams& params) { return member_count(params.estimators.size()); }
ParamMap get_params(const VotingClassifierParams& params) { return member_count(params.estimators.size()); }

// Starts from the derived member count and adds the record's own two settings to that map.
ParamMap get_params(const StackingParams& params) {
  ParamMap out = member_count(params.estimators.size());
  out.insert_or_assign("cv", ParamValue::integer(params.cv));
  out.insert_or_assign("passthrough", ParamValue::boolean(params.passthrough));
  return out;
}

ParamMap get_params(const IsolationForestParams& params) {
  return {{"contamination", ParamValue::real(params.contamination)},
          {"n_estimators", ParamValue::integer(params.n_estimators)}};
}

// The regressor reads no learning_rate, though get_params reports it.
AdaBoostRegressorParams with_params(AdaBoostRegressorParams params, const ParamMap& map) {
  ParamReader(map).count("n_estimators", params.n_estimators);
  return params;
}

// The reader calls chain, and a name missing from the map leaves its field alone, so either
// setting can be changed by itself.
AdaBoostClassifierParams with_params(AdaBoostClassifierParams params, const ParamMap& map) {
  ParamReader(map).count("n_estimators", params.n_estimators).real("learning_rate", params.learning_rate);
  return params;
}

// The reported n_estimators is the length of the member list, and a bare number could not say
// which members to add or drop, so the record comes back unchanged.
VotingRegressorParams with_params(VotingRegressorParams params, const ParamMap& /*map*/) { return params; }
VotingClassifierParams with_params(VotingClassifierParams params, const ParamMap& /*map*/) { return params; }

// n_estimators is passed over for the same reason: the base trees come from the record's list.
StackingParams with_params(StackingParams params, const ParamMap& map) {
  ParamReader(map).count("cv", params.cv).flag("passthrough", params.passthrough);
  return params;
}

IsolationForestParams with_params(IsolationForestParams params, const ParamMap& map) {
  ParamReader(map).count("n_estimators", params.n_estimators).real("contamination", params.contamination);
  return params;
}

}  // namespace quorvel::ml::ensemble
