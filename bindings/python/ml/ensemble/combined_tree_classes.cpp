/*
 * Builds the Python constructors and class descriptions of four estimators that combine several
 * decision trees. A constructor fills an engine parameter record through one of two shared readers
 * and then moves it into the new object. The classifiers store the record itself, while the
 * regressors wrap it in an engine estimator first, which is why they use different creation and
 * spec helpers. Argument values are converted here but not judged, so unsuitable combinations
 * surface only at fit.
 */
#include "ml/ensemble/combined_tree_classes.hpp"

#include <memory>
#include <string>
#include <utility>

#include "ml/arg_reader.hpp"

namespace quorvel::python::ml {

namespace {

namespace ens = quorvel::ml::ensemble;

// Positions matter: the reader takes estimators at index 0 and weights at index 1. Both voting
// classes share this array, so a change affects both constructors.
constexpr frame::Param kVotingParams[] = {{"estimators", false, nullptr}, {"weights", false, nullptr}};
constexpr frame::Signature kVotingClassifierSig{"VotingClassifier.__new__()", kVotingParams, 2};
constexpr frame::Signature kVotingRegressorSig{"VotingRegressor.__new__()", kVotingParams, 2};

// The indices 0 to 3 used in read_stacking follow this order. The defaults are given as text, so
// the cv and passthrough entries have to be kept in step with the record's own defaults and the
// argument text below.
constexpr frame::Param kStackingParams[] = {{"estimators", false, nullptr},
                                            {"final_estimator", false, nullptr},
                                            {"cv", false, "5"},
                                            {"passthrough", false, "False"}};
constexpr frame::Signature kStackingClassifierSig{"StackingClassifier.__new__()", kStackingParams, 4};
constexpr frame::Signature kStackingRegressorSig{"StackingRegressor.__new__()", kStackingParams, 4};

// Templated on the record because the two voting classes have distinct parameter types with the
// same two fields. The converters run only after parse succeeds, and ok() turns the outcome of the
// chain into the result.
template <class Params, const frame::Signature& Sig>
bool read_voting(PyObject* const* args, Py_ssize_t nargs, PyObject* kw, Params& p) {
  ArgReader<2> k;
  return k.parse(Sig, args, nargs, kw) && k.tree_specs(0, p.estimators).opt_float_list(1, p.weights).ok();
}

// Both stacking classes use the same StackingParams, so only the signature varies here.
// final_estimator is a single tree tuple, hence tree_spec where the list uses tree_specs.
template <const frame::Signature& Sig>
bool read_stacking(PyObject* const* args, Py_ssize_t nargs, PyObject* kw, ens::StackingParams& p) {
  ArgReader<4> k;
  return k.parse(Sig, args, nargs, kw) &&
         k.tree_specs(0, p.estimators).tree_spec(1, p.final_estimator).count(2, p.cv).flag(3, p.passthrough).ok();
}

// Returning before new_record means a bad argument never creates a Python object. The record is
// moved because its estimator list is not needed here again.
PyObject* voting_classifier_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  ens::VotingClassifierParams p;
  if (!read_voting<ens::VotingClassifierParams, kVotingClassifierSig>(args, nargs, kw, p)) return nullptr;
  return new_record<VotingClassifierModel>(type, std::move(p));
}

PyObject* voting_regressor_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  ens::VotingRegressorParams p;
  if (!read_voting<ens::VotingRegressorParams, kVotingRegressorSig>(args, nargs, kw, p)) return nullptr;
  // The estimator is built from the moved record, and its unique_ptr hands sole ownership to the
  // new Python object.
  return new_supervised(type, std::make_unique<ens::VotingRegressor>(std::move(p)));
}

PyObject* stacking_classifier_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  ens::StackingParams p;
  if (!read_stacking<kStackingClassifierSig>(args, nargs, kw, p)) return nullptr;
  return new_record<StackingClassifierModel>(type, std::move(p));
}

PyObject* stacking_regressor_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  ens::StackingParams p;
  if (!read_stacking<kStackingRegressorSig>(args, nargs, kw, p)) return nullptr;
  return new_supervised(type, std::make_unique<ens::StackingRegressor>(std::move(p)));
}

// Starts with a blank line so that it can be appended directly to the one-line description of
// either voting class.
constexpr const char kVotingArgsDoc[] =
    "\n\nArgs:\n"
    "    estimators: List of (max_depth, min_samples_split) tuples for base trees.\n"
    "    weights: Optional per-estimator weights (None = equal).";

constexpr const char kStackingArgsDoc[] =
    "\n\nArgs:\n"
    "    estimators: List of (max_depth, min_samples_split) tuples for base trees.\n"
    "    final_estimator: (max_depth, min_samples_split) tuple for the meta-learner.\n"
    "    cv: Number of cross-validation folds (default 5).\n"
    "    passthrough: Include original features alongside meta-features (default False).";

}  // namespace

frame::ClassSpec VotingClassifierClass::spec() {
  // A function-local static is built on the first call and lives until the program ends, so the
  // pointer from c_str() stays valid after spec() returns.
  static const std::string doc =
      std::string("Voting classifier: combines predictions from multiple tree configs via majority vote.") +
      kVotingArgsDoc;
  return record_spec<Model, &voting_classifier_new>("quorvel.ml.VotingClassifier", kVotingClassifierSig,
                                                    doc.c_str());
}

frame::ClassSpec VotingRegressorClass::spec() {
  static const std::string doc =
      std::string("Voting regressor: averages predictions from multiple tree configs.") + kVotingArgsDoc;
  // The supervised helper is not given a Model type, so the bare class name is passed as an
  // argument beside the qualified one.
  return supervised_spec<&voting_regressor_new>("quorvel.ml.VotingRegressor", "VotingRegressor",
                                                kVotingRegressorSig, doc.c_str());
}

frame::ClassSpec StackingClassifierClass::spec() {
  static const std::string doc =
      std::string("Stacking classifier: combines base decision tree classifiers via a meta-learner.") +
      kStackingArgsDoc;
  return record_spec<Model, &stacking_classifier_new>("quorvel.ml.StackingClassifier", kStackingClassifierSig,
                                                      doc.c_str());
}

frame::ClassSpec StackingRegressorClass::spec() {
  static const std::string doc =
      std::string("Stacking regressor: combines base decision tree regressors via a meta-learner.") +
      kStackingArgsDoc;
  return supervised_spec<&stacking_regressor_new>("quorvel.ml.StackingRegressor", "StackingRegressor",
                                                  kStackingRegressorSig, doc.c_str());
}

}  // namespace quorvel::python::ml
