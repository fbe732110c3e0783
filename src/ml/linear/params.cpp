/*
 * Translates the parameter records of the linear estimators to and from ParamMap. Each record has
 * an exposed overload that lists its public fields by name; get_params runs that list with a
 * ParamWriter and with_params runs the same list with a ParamReader, so the two directions cannot
 * drift apart. A field missing from the list is neither reported nor settable through a map. The
 * last function turns a Perceptron record into the SGD classifier record it is fitted as.
 */
#include "ml/linear/params.hpp"

namespace quorvel::ml::linear {
namespace {

// One list of exposed fields per record serves both directions.
template <class Io>
void exposed(Io& io, LinearRegressionParams& p) {
  io.flag("fit_intercept", p.fit_intercept);
}
template <class Io>
void exposed(Io& io, RidgeParams& p) {
  io.real("alpha", p.alpha).flag("fit_intercept", p.fit_intercept);
}
template <class Io>
void exposed(Io& io, RidgeClassifierParams& p) {
  io.real("alpha", p.alpha).flag("fit_intercept", p.fit_intercept);
}
// The alphas are left out, so with_params carries the list of the given record over unchanged.
template <class Io>
void exposed(Io& io, RidgeCVParams& p) {
  io.flag("fit_intercept", p.fit_intercept);
}
template <class Io>
void exposed(Io& io, ElasticNetParams& p) {
  io.real("alpha", p.alpha).real("l1_ratio", p.l1_ratio).flag("fit_intercept", p.fit_intercept);
}
template <class Io>
void exposed(Io& io, LogisticRegressionParams& p) {
  io.real("C", p.C).count("max_iter", p.max_iter).real("tol", p.tol).flag("fit_intercept", p.fit_intercept);
  io.real("l1_ratio", p.l1_ratio);
}
template <class Io>
void exposed(Io& io, SGDClassifierParams& p) {
  // The seed, loss, penalty, learning rate, epsilon and power_t are not listed and keep the values
  // of the record passed in.
  io.real("alpha", p.alpha).real("l1_ratio", p.l1_ratio).count("max_iter", p.max_iter).real("tol", p.tol);
  io.real("eta0", p.eta0).flag("fit_intercept", p.fit_intercept);
}
template <class Io>
void exposed(Io& io, SGDRegressorParams& p) {
  // Unlike the classifier's list, this one omits l1_ratio: a map that names it leaves the record's
  // value, 0.15 by default, in place.
  io.real("alpha", p.alpha).count("max_iter", p.max_iter).real("tol", p.tol).real("eta0", p.eta0);
  io.flag("fit_intercept", p.fit_intercept);
}
template <class Io>
void exposed(Io& io, PerceptronParams& p) {
  io.count("max_iter", p.max_iter).real("tol", p.tol).real("eta0", p.eta0).flag("fit_intercept", p.fit_intercept);
}
template <class Io>
void exposed(Io& io, PowerRegressorParams& p) {
  // max_iter and tol exist in the record but are not listed, so a map cannot change them for
  // Poisson or Gamma.
  io.real("alpha", p.alpha).flag("fit_intercept", p.fit_intercept);
}
template <class Io>
void exposed(Io& io, TweedieRegressorParams& p) {
  io.real("power", p.power).real("alpha", p.alpha).flag("fit_intercept", p.fit_intercept);
  io.count("max_iter", p.max_iter);
}
template <class Io>
void exposed(Io& io, HuberRegressorParams& p) {
  io.real("epsilon", p.epsilon).real("alpha", p.alpha).count("max_iter", p.max_iter);
  io.flag("fit_intercept", p.fit_intercept);
}
template <class Io>
void exposed(Io& io, RANSACRegressorParams& p) {
  io.count("max_trials", p.max_trials).flag("fit_intercept", p.fit_intercept);
}
template <class Io>
void exposed(Io& io, TheilSenRegressorParams& p) {
  io.count("max_subpopulation", p.max_subpopulation).flag("fit_intercept", p.fit_intercept);
}
template <class Io>
void exposed(Io& io, BayesianRidgeParams& p) {
  io.count("max_iter", p.max_iter).real("tol", p.tol).flag("fit_intercept", p.fit_intercept);
}
template <class Io>
void exposed(Io& io, ARDRegressionParams& p) {
  io.count("max_iter", p.max_iter).real("tol", p.tol).flag("fit_intercept", p.fit_intercept);
}

template <class Record>
ParamMap written(const Record& params) {
  // The exposed overloads take a mutable reference because the reader assigns through it, so a
  // const record has to be copied even for writing.
  Record copy = params;
  ParamWriter writer;
  exposed(writer, copy);
  return writer.take();
}

template <class Record>
Record read(const Record& params, const ParamMap& map) {
  // Starting from a copy is what preserves unnamed fields: a default Ridge record read with only
  // alpha = 0.5 gives alpha 0.5 and fit_intercept still true.
  Record copy = params;
  ParamReader reader(map);
  exposed(reader, copy);
  return copy;
}

}  // namespace

#define QV_LINEAR_PARAMS_IO(Record)                                                                 \
  ParamMap get_params(const Record& params) { return written(params); }                          \
  Record with_params(const Record& params, const ParamMap& map) { return read(params, map); }
QV_LINEAR_PARAMS_IO(LinearRegressionParams)
QV_LINEAR_PARAMS_IO(RidgeParams)
QV_LINEAR_PARAMS_IO(RidgeClassifierParams)
QV_LINEAR_PARAMS_IO(RidgeCVParams)
QV_LINEAR_PARAMS_IO(ElasticNetParams)
QV_LINEAR_PARAMS_IO(LogisticRegressionParams)
QV_LINEAR_PARAMS_IO(SGDClassifierParams)
QV_LINEAR_PARAMS_IO(SGDRegressorParams)
QV_LINEAR_PARAMS_IO(PerceptronParams)
QV_LINEAR_PARAMS_IO(TweedieRegressorParams)
QV_LINEAR_PARAMS_IO(HuberRegressorParams)
QV_LINEAR_PARAMS_IO(RANSACRegressorParams)
QV_LINEAR_PARAMS_IO(TheilSenRegressorParams)
QV_LINEAR_PARAMS_IO(BayesianRidgeParams)
QV_LINEAR_PARAMS_IO(ARDRegressionParams)
#undef QV_LINEAR_PARAMS_IO

// Poisson and Gamma: one with_params over the shared layout.
ParamMap get_params(const PoissonRegressorParams& params) { return written<PowerRegressorParams>(params); }
ParamMap get_params(const GammaRegressorParams& params) { return written<PowerRegressorParams>(params); }
// The explicit template argument makes read work on the shared base record; the braces then
// rebuild the derived type from it. Nothing is lost, as the derived record adds no fields.
PoissonRegressorParams with_params(const PoissonRegressorParams& params, const ParamMap& map) {
  return {read<PowerRegressorParams>(params, map)};
}
GammaRegressorParams with_params(const GammaRegressorParams& params, const ParamMap& map) {
  return {read<PowerRegressorParams>(params, map)};
}

SGDClassifierParams as_sgd_classifier(const PerceptronParams& params) {
  SGDClassifierParams out;
  // The SGD defaults here are not zero (alpha 0.0001, l1_ratio 0.15, epsilon 0.1), so each must be
  // cleared explicitly.
  out.alpha = 0.0;
  out.l1_ratio = 0.0;
  out.epsilon = 0.0;
  out.max_iter = params.max_iter;
  out.tol = params.tol;
  out.eta0 = params.eta0;
  out.random_state = params.random_state;
  out.fit_intercept = params.fit_intercept;
  out.power_t = 0.5;
  // These three replace the defaults Hinge, L2 and Optimal; leaving one out would silently fit a
  // different model.
  out.loss = SgdClassifierLoss::Perceptron;
  out.penalty = SgdPenalty::None;
  out.learning_rate = LearningRate::Constant;
  return out;
}

}  // namespace quorvel::ml::linear
