/*
 * Defines the constructors and class specs of the tree, forest, bagging and boosting estimators of
 * the Python module. A constructor template parses the call against its signature, writes the
 * given arguments into a default-built parameter record, and passes that record to make, which
 * boxes it in the engine table of the class. Each spec() picks a constructor instantiation and
 * joins it with the names, signature and help text through spec_of. Nothing is trained here, and
 * parameter values are converted but not checked for sensible ranges. The signature in the
 * template arguments and the one given to spec_of should be the same object.
 */
#include "ml/ensemble/tree_ensemble_classes.hpp"

#include <memory>
#include <string>
#include <utility>

#include "frame/method_call.hpp"
#include "ml/arg_reader.hpp"
#include "ml/ensemble/forest_arguments.hpp"
#include "ml/ensemble/tree_tables.hpp"

namespace quorvel::python::ml {

namespace {

namespace qml = quorvel::ml;

// Last step shared by the constructors: the record is taken by value and moved into a new Table,
// whose ownership passes to the Python object through the unique_ptr. Table must therefore be
// constructible from Params.
template <class Table, class Params>
PyObject* make(PyTypeObject* type, Params params) {
  return new_supervised(type, std::make_unique<Table>(std::move(params)));
}

// ---------------------------------------------------------------------------
// Constructors

constexpr frame::Param kTreeParams[] = {{"max_depth", false, nullptr}, {"min_samples_split", false, "2"}};
// The final number is the length of the parameter array and has to match both it and the ArgReader
// size in the constructor. The two classes share one array but need a signature each, since the
// text carries the class name.
constexpr frame::Signature kTreeRegressorSig{"DecisionTreeRegressor.__new__()", kTreeParams, 2};
constexpr frame::Signature kTreeClassifierSig{"DecisionTreeClassifier.__new__()", kTreeParams, 2};

// One function per combination of table and signature. Sig can be a template argument because the
// signatures have static storage, and this lets a plain function pointer carry its own signature
// without any runtime lookup.
template <class Table, class Params, const frame::Signature& Sig>
PyObject* tree_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  ArgReader<2> k;
  Params p;
  // opt_count accepts None for max_depth, meaning unlimited, while count needs an actual number
  // for min_samples_split. DecisionTreeRegressor(5) sets max_depth to 5 and leaves
  // min_samples_split at 2; DecisionTreeRegressor(None, 4) leaves the depth unlimited and sets the
  // split size to 4.
  if (!k.parse(Sig, args, nargs, kw) || !k.opt_count(0, p.max_depth).count(1, p.min_samples_split).ok()) {
    return nullptr;
  }
  return make<Table>(type, p);
}

constexpr frame::Signature kRandomForestRegressorSig{"RandomForestRegressor.__new__()", kForestParams, 4};
constexpr frame::Signature kExtraTreesRegressorSig{"ExtraTreesRegressor.__new__()", kForestParams, 4};

// Reads its arguments through the shared forest reader instead of an ArgReader of its own, so
// kForestParams and read_forest_arguments must agree on the order. The record type comes from the
// table, which keeps the two from drifting apart.
template <class Table, const frame::Signature& Sig>
PyObject* forest_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  typename Table::Params p;
  // p is used only when the reader returns true; on false the Python error is already set and the
  // null return passes it on.
  if (!read_forest_arguments(Sig, args, nargs, kw, p)) return nullptr;
  return make<Table>(type, p);
}

// The default texts have to be kept equal to the defaults of the bagging records, because an
// argument that is not given leaves its record field untouched.
constexpr frame::Param kBaggingParams[] = {{"n_estimators", false, "10"},
                                           {"max_samples", false, "1.0"},
                                           {"max_features", false, "1.0"},
                                           {"max_depth", false, nullptr},
                                           {"random_state", false, nullptr}};
constexpr frame::Signature kBaggingRegressorSig{"BaggingRegressor.__new__()", kBaggingParams, 5};
constexpr frame::Signature kBaggingClassifierSig{"BaggingClassifier.__new__()", kBaggingParams, 5};

template <class Table, const frame::Signature& Sig>
PyObject* bagging_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  ArgReader<5> k;
  typename Table::Params p;
  // The indices follow kBaggingParams. max_samples and max_features are read as reals because they
  // are fractions: BaggingRegressor(20, 0.5) asks for 20 estimators, each on half of the samples,
  // and leaves max_features at 1.0. No upper limit is applied here, so a fraction above 1 is not
  // refused at this point.
  if (!k.parse(Sig, args, nargs, kw) || !k.count(0, p.n_estimators)
                                             .real(1, p.max_samples)
                                             .real(2, p.max_features)
                                             .opt_count(3, p.max_depth)
                                             .seed(4, p.random_state)
                                             .ok()) {
    return nullptr;
  }
  return make<Table>(type, p);
}

// The boosting records' defaults are the classes' (stages, rate, depth 3,
// no seed, subsample 1.0, squared error, DART's skip_drop 0.5).
constexpr frame::Param kBoostingParams[] = {
    {"n_estimators", false, "100"}, {"learning_rate", false, "0.1"}, {"max_depth", false, "3"}};
// Classifier and regressor share the parameter list, so a change to kBoostingParams reaches both,
// along with boosting_new and the argument help they have in common.
constexpr frame::Signature kGradientBoostingClassifierSig{"GradientBoostingClassifier.__new__()", kBoostingParams, 3};
constexpr frame::Signature kGradientBoostingRegressorSig{"GradientBoostingRegressor.__new__()", kBoostingParams, 3};

// Serves the two gradient boosting classes, whose records must both offer n_estimators,
// learning_rate and max_depth under these names. Record fields without an argument cannot be set
// from Python through this constructor.
template <class Table, const frame::Signature& Sig>
PyObject* boosting_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  ArgReader<3> k;
  typename Table::Params p;
  // max_depth goes through count and not opt_count, so None is refused here, unlike for the single
  // trees and bagging.
  if (!k.parse(Sig, args, nargs, kw) ||
      !k.count(0, p.n_estimators).real(1, p.learning_rate).count(2, p.max_depth).ok()) {
    return nullptr;
  }
  return make<Table>(type, std::move(p));
}

// The first three entries repeat kBoostingParams and drop_rate comes last, so positional calls
// written for the other boosting regressor mean the same here.
constexpr frame::Param kDartParams[] = {{"n_estimators", false, "100"},
                                        {"learning_rate", false, "0.1"},
                                        {"max_depth", false, "3"},
                                        {"drop_rate", false, "0.1"}};
constexpr frame::Signature kDartSig{"DartRegressor.__new__()", kDartParams, 4};

// Not a template, as a single class uses it: it differs from boosting_new by the fourth argument,
// drop_rate, and by naming its table and signature directly.
PyObject* dart_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  ArgReader<4> k;
  tables::DartRegressorTable::Params p;
  if (!k.parse(kDartSig, args, nargs, kw) ||
      !k.count(0, p.n_estimators).real(1, p.learning_rate).count(2, p.max_depth).real(3, p.drop_rate).ok()) {
    return nullptr;
  }
  return make<tables::DartRegressorTable>(type, std::move(p));
}

// The histogram records' other defaults are the classes' (20 rows per
// leaf, no L2, quantile bins; the regressor without sampling, seed or
// constraints).
constexpr frame::Param kHistParams[] = {
    {"max_iter", false, "100"}, {"learning_rate", false, "0.1"}, {"max_depth", false, "6"}, {"max_bins", false, "255"}};
constexpr frame::Signature kHistRegressorSig{"HistGradientBoostingRegressor.__new__()", kHistParams, 4};
constexpr frame::Signature kHistClassifierSig{"HistGradientBoostingClassifier.__new__()", kHistParams, 4};

// Serves both histogram classes. The first argument is max_iter, not n_estimators, so both records
// must have a field of that name.
template <class Table, const frame::Signature& Sig>
PyObject* hist_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  ArgReader<4> k;
  typename Table::Params p;
  // byte_count limits max_bins to 0 .. 255, which makes the default of 255 also the largest
  // accepted value; 256 fails here, before any fit. max_depth must be a number, as in
  // boosting_new.
  if (!k.parse(Sig, args, nargs, kw) ||
      !k.count(0, p.max_iter).real(1, p.learning_rate).count(2, p.max_depth).byte_count(3, p.max_bins).ok()) {
    return nullptr;
  }
  return make<Table>(type, std::move(p));
}

// Two arrays are needed because the default depth differs: AdaBoostRegressor() shows trees of
// depth 3 and AdaBoostClassifier() depth 1. Names and order are the same, which is what allows one
// adaboost_new to read both.
constexpr frame::Param kAdaRegressorParams[] = {{"n_estimators", false, "50"},
                                                {"learning_rate", false, "1.0"},
                                                {"max_depth", false, "3"},
                                                {"random_state", false, nullptr}};
constexpr frame::Param kAdaClassifierParams[] = {{"n_estimators", false, "50"},
                                                 {"learning_rate", false, "1.0"},
                                                 {"max_depth", false, "1"},
                                                 {"random_state", false, nullptr}};
constexpr frame::Signature kAdaRegressorSig{"AdaBoostRegressor.__new__()", kAdaRegressorParams, 4};
constexpr frame::Signature kAdaClassifierSig{"AdaBoostClassifier.__new__()", kAdaClassifierParams, 4};

// The regressor's record keeps the linear loss.
template <class Table, const frame::Signature& Sig>
PyObject* adaboost_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  ArgReader<4> k;
  typename Table::Params p;
  // seed leaves random_state unset for None. The depth in p comes from the record of the table in
  // use, so the same code yields the differing defaults of the two classes.
  if (!k.parse(Sig, args, nargs, kw) ||
      !k.count(0, p.n_estimators).real(1, p.learning_rate).count(2, p.max_depth).seed(3, p.random_state).ok()) {
    return nullptr;
  }
  return make<Table>(type, p);
}

// ---------------------------------------------------------------------------
// Types

// Every method text is its signature alone, and an unfitted score names
// "Estimator"; the class text is made of the description and an argument
// block.
template <frame::NewFn New>
frame::ClassSpec spec_of(const char* full_name, const char* name, const frame::Signature& sig, const std::string& doc) {
  // The pointer from doc.c_str() lasts only as long as the string the caller passes, and that is
  // often a temporary that dies at the end of the caller's return statement. supervised_spec must
  // not be given a text it would need to keep by address.
  return supervised_spec<New>(full_name, name, sig, doc.c_str());
}

// The argument blocks start with a blank line because they are appended to a one-line description.
// Their stated defaults repeat the parameter tables by hand, so a changed default has to be edited
// in both places.
constexpr const char kTreeArgsDoc[] =
    "\n\nArgs:\n"
    "    max_depth: Maximum depth (None = unlimited).\n"
    "    min_samples_split: Minimum samples to split a node (default 2).";

// Ends without a newline, which lets DartRegressorClass::spec() append one more argument line by
// starting it with a newline.
constexpr const char kBoostingArgsDoc[] =
    "\n\nArgs:\n"
    "    n_estimators: Number of boosting stages (default 100).\n"
    "    learning_rate: Shrinkage factor (default 0.1).\n"
    "    max_depth: Maximum depth per tree (default 3).";

constexpr const char kHistArgsDoc[] =
    "\n\nArgs:\n"
    "    max_iter: Number of boosting iterations (default 100).\n"
    "    learning_rate: Shrinkage factor (default 0.1).\n"
    "    max_depth: Maximum tree depth (default 6).\n"
    "    max_bins: Maximum number of histogram bins (default 255).";

}  // namespace

// The template argument fixes which table and record the constructor builds, while the strings
// only name the class. The two are not checked against each other, so a copied spec needs each of
// them changed.
frame::ClassSpec DecisionTreeRegressorClass::spec() {
  return spec_of<
      &tree_new<tables::DecisionTreeRegressorTable, qml::tree::DecisionTreeRegressorParams, kTreeRegressorSig>>(
      "quorvel.ml.DecisionTreeRegressor", "DecisionTreeRegressor", kTreeRegressorSig,
      std::string("Decision tree regressor.") + kTreeArgsDoc);
}

frame::ClassSpec DecisionTreeClassifierClass::spec() {
  return spec_of<
      &tree_new<tables::DecisionTreeClassifierTable, qml::tree::DecisionTreeClassifierParams, kTreeClassifierSig>>(
      "quorvel.ml.DecisionTreeClassifier", "DecisionTreeClassifier", kTreeClassifierSig,
      std::string("Decision tree classifier.") + kTreeArgsDoc);
}

frame::ClassSpec RandomForestRegressorClass::spec() {
  return spec_of<&forest_new<tables::RandomForestRegressorTable, kRandomForestRegressorSig>>(
      "quorvel.ml.RandomForestRegressor", "RandomForestRegressor", kRandomForestRegressorSig,
      std::string("Random forest regressor.") + kForestArgsDoc);
}

frame::ClassSpec ExtraTreesRegressorClass::spec() {
  return spec_of<&forest_new<tables::ExtraTreesRegressorTable, kExtraTreesRegressorSig>>(
      "quorvel.ml.ExtraTreesRegressor", "ExtraTreesRegressor", kExtraTreesRegressorSig,
      std::string("Extra-Trees regressor.") + kForestArgsDoc);
}

frame::ClassSpec BaggingRegressorClass::spec() {
  return spec_of<&bagging_new<tables::BaggingRegressorTable, kBaggingRegressorSig>>(
      "quorvel.ml.BaggingRegressor", "BaggingRegressor", kBaggingRegressorSig,
      "Args:\n"
      "    n_estimators: Number of base estimators (default 10).\n"
      "    max_samples: Fraction of samples per bootstrap (default 1.0).\n"
      "    max_features: Fraction of features per estimator (default 1.0).\n"
      "    max_depth: Max tree depth (None = unlimited).\n"
      "    random_state: Random seed (None = non-deterministic).");
}

frame::ClassSpec BaggingClassifierClass::spec() {
  return spec_of<&bagging_new<tables::BaggingClassifierTable, kBaggingClassifierSig>>(
      "quorvel.ml.BaggingClassifier", "BaggingClassifier", kBaggingClassifierSig, "");
}

frame::ClassSpec GradientBoostingClassifierClass::spec() {
  return spec_of<&boosting_new<tables::GradientBoostingClassifierTable, kGradientBoostingClassifierSig>>(
      "quorvel.ml.GradientBoostingClassifier", "GradientBoostingClassifier", kGradientBoostingClassifierSig,
      std::string("Gradient Boosting Classifier.") + kBoostingArgsDoc);
}

frame::ClassSpec GradientBoostingRegressorClass::spec() {
  return spec_of<&boosting_new<tables::GradientBoostingRegressorTable, kGradientBoostingRegressorSig>>(
      "quorvel.ml.GradientBoostingRegressor", "GradientBoostingRegressor", kGradientBoostingRegressorSig,
      std::string("Gradient Boosting Regressor.") + kBoostingArgsDoc);
}

// Reuses the boosting argument block and adds the drop_rate line with the same four-space indent,
// so the help lists the arguments in the order of kDartParams.
frame::ClassSpec DartRegressorClass::spec() {
  return spec_of<&dart_new>("quorvel.ml.DartRegressor", "DartRegressor", kDartSig,
                            std::string("DART (Dropouts meet Multiple Additive Regression Trees) regressor.") +
                                kBoostingArgsDoc +
                                "\n    drop_rate: Fraction of trees to drop per iteration (default 0.1).");
}

frame::ClassSpec HistGradientBoostingRegressorClass::spec() {
  return spec_of<&hist_new<tables::HistGradientBoostingRegressorTable, kHistRegressorSig>>(
      "quorvel.ml.HistGradientBoostingRegressor", "HistGradientBoostingRegressor", kHistRegressorSig,
      std::string("Histogram-based Gradient Boosting Regressor (LightGBM-style).") + kHistArgsDoc);
}

frame::ClassSpec HistGradientBoostingClassifierClass::spec() {
  return spec_of<&hist_new<tables::HistGradientBoostingClassifierTable, kHistClassifierSig>>(
      "quorvel.ml.HistGradientBoostingClassifier", "HistGradientBoostingClassifier", kHistClassifierSig,
      std::string("Histogram-based Gradient Boosting Classifier (LightGBM-style).") + kHistArgsDoc);
}

frame::ClassSpec AdaBoostRegressorClass::spec() {
  return spec_of<&adaboost_new<tables::AdaBoostRegressorTable, kAdaRegressorSig>>(
      "quorvel.ml.AdaBoostRegressor", "AdaBoostRegressor", kAdaRegressorSig, "");
}

frame::ClassSpec AdaBoostClassifierClass::spec() {
  return spec_of<&adaboost_new<tables::AdaBoostClassifierTable, kAdaClassifierSig>>(
      "quorvel.ml.AdaBoostClassifier", "AdaBoostClassifier", kAdaClassifierSig, "");
}

}  // namespace quorvel::python::ml
