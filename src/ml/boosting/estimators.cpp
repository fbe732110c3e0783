/*
 * Translates the boosting parameter records into maps keyed by name and back. get_params lists a
 * few fields of a record; with_params takes its record by value, lets ParamReader overwrite the
 * fields it finds in the map and returns the copy, so a field outside the map keeps the value it
 * came in with. BoostingEstimator builds its own parameter methods on these overloads. Ranges are
 * left to the fits.
 */
#include "ml/boosting/estimators.hpp"

namespace quorvel::ml::boosting {
namespace {

// The keys have to match the names the with_params overloads read; a key spelt differently here
// would be lost on the way back.
ParamMap stage_params(std::int64_t n_estimators, double learning_rate, std::int64_t max_depth) {
  return {{"learning_rate", ParamValue::real(learning_rate)},
          {"max_depth", ParamValue::integer(max_depth)},
          {"n_estimators", ParamValue::integer(n_estimators)}};
}

// Rounds are called max_iter here, not n_estimators, so a map from stage_params would change only
// learning_rate in a histogram record.
ParamMap hist_params(std::int64_t max_iter, double learning_rate, std::int64_t max_bins) {
  return {{"learning_rate", ParamValue::real(learning_rate)},
          {"max_bins", ParamValue::integer(max_bins)},
          {"max_iter", ParamValue::integer(max_iter)}};
}

}  // namespace

ParamMap get_params(const GradientBoostingRegressorParams& p) {
  return stage_params(p.n_estimators, p.learning_rate, p.max_depth);
}

ParamMap get_params(const DartRegressorParams& p) {
  ParamMap out = stage_params(p.n_estimators, p.learning_rate, p.max_depth);
  out.insert_or_assign("drop_rate", ParamValue::real(p.drop_rate));
  out.insert_or_assign("skip_drop", ParamValue::real(p.skip_drop));
  return out;
}

// subsample, min_samples_split, tol, random_state and early_stopping_start are not listed: a
// record rebuilt from the defaults and this map has their default values, while with_params on the
// original record keeps them.
ParamMap get_params(const GradientBoostingClassifierParams& p) {
  return stage_params(p.n_estimators, p.learning_rate, p.max_depth);
}

ParamMap get_params(const HistGradientBoostingRegressorParams& p) {
  return hist_params(p.max_iter, p.learning_rate, p.max_bins);
}

ParamMap get_params(const HistGradientBoostingClassifierParams& p) {
  return hist_params(p.max_iter, p.learning_rate, p.max_bins);
}

// max_depth is reported but not read.
GradientBoostingRegressorParams with_params(GradientBoostingRegressorParams p, const ParamMap& map) {
  ParamReader(map).count("n_estimators", p.n_estimators).real("learning_rate", p.learning_rate);
  return p;
}

DartRegressorParams with_params(DartRegressorParams p, const ParamMap& map) {
  ParamReader(map)
      .count("n_estimators", p.n_estimators)
      .real("learning_rate", p.learning_rate)
      .count("max_depth", p.max_depth)
      .real("drop_rate", p.drop_rate)
      .real("skip_drop", p.skip_drop);
  return p;
}

GradientBoostingClassifierParams with_params(GradientBoostingClassifierParams p, const ParamMap& map) {
  ParamReader(map).count("n_estimators", p.n_estimators).real("learning_rate", p.learning_rate).count("max_depth",
                                                                                                     p.max_depth);
  return p;
}

HistGradientBoostingRegressorParams with_params(HistGradientBoostingRegressorParams p, const ParamMap& map) {
  ParamReader(map).count("max_iter", p.max_iter).real("learning_rate", p.learning_rate).count("max_bins", p.max_bins);
  return p;
}

HistGradientBoostingClassifierParams with_params(HistGradientBoostingClassifierParams p, const ParamMap& map) {
  ParamReader(map).count("max_iter", p.max_iter).real("learning_rate", p.learning_rate).count("max_bins", p.max_bins);
  return p;
}

}  // namespace quorvel::ml::boosting
