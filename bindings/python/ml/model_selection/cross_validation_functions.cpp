/*
 * Turns Python arguments into float64 views, runs the engine's split or cross-validation over
 * them, and returns the results as numpy arrays. Both functions take the same path: parse against
 * a signature, convert in a fixed order, call the engine, then translate its error or its result.
 * Scoring also matches the estimator against a class table and uses it in place, under its shared
 * borrow and its state mutex. The method table is searched by name, so callers get one entry at a
 * time.
 */
#include "ml/model_selection/cross_validation_functions.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "frame/method_call.hpp"
#include "ml/ensemble/combined_tree_classes.hpp"
#include "ml/ensemble/tree_ensemble_classes.hpp"
#include "ml/float64_arrays.hpp"
#include "ml/ml_frame.hpp"
#include "ml/model_selection/cross_validate.hpp"
#include "ml/model_selection/splitters.hpp"
#include "ml/supervised/linear_classifier_classes.hpp"
#include "ml/supervised/linear_regressor_classes.hpp"
#include "ml/supervised/supervised_frame.hpp"
#include "ml/supervised/svm_classes.hpp"

namespace quorvel::python::ml {

namespace {

namespace ms = quorvel::ml::model_selection;

// Builds the name and the check from one token, so the two cannot drift apart: QV_ROW(Ridge)
// becomes {"Ridge", &PyRidge::check}.
#define QV_ROW(Name) {#Name, &Py##Name::check}
// A row is also a promise about memory layout: after a match, cross_val_score casts the object to
// SupervisedPy without another test. A class with a different layout must not be added.
constexpr CrossValidationRow kRows[] = {
    QV_ROW(LinearRegression),
    QV_ROW(Ridge),
    QV_ROW(Lasso),
    QV_ROW(LogisticRegression),
    QV_ROW(ElasticNet),
    QV_ROW(RidgeCV),
    QV_ROW(RidgeClassifier),
    QV_ROW(SGDClassifier),
    QV_ROW(SGDRegressor),
    QV_ROW(Perceptron),
    QV_ROW(BayesianRidge),
    QV_ROW(ARDRegression),
    QV_ROW(DecisionTreeClassifier),
    QV_ROW(DecisionTreeRegressor),
    QV_ROW(RandomForestRegressor),
    QV_ROW(AdaBoostClassifier),
    QV_ROW(AdaBoostRegressor),
    QV_ROW(GradientBoostingClassifier),
    QV_ROW(GradientBoostingRegressor),
    QV_ROW(HuberRegressor),
    QV_ROW(RANSACRegressor),
    QV_ROW(TheilSenRegressor),
    QV_ROW(TweedieRegressor),
    QV_ROW(PoissonRegressor),
    QV_ROW(GammaRegressor),
    QV_ROW(HistGradientBoostingRegressor),
    QV_ROW(HistGradientBoostingClassifier),
    QV_ROW(DartRegressor),
    QV_ROW(SVC),
    QV_ROW(LinearSVC),
    QV_ROW(SVR),
    QV_ROW(LinearSVR),
    QV_ROW(BaggingClassifier),
    QV_ROW(BaggingRegressor),
    QV_ROW(ExtraTreesRegressor),
    QV_ROW(StackingRegressor),
    QV_ROW(VotingRegressor),
};
#undef QV_ROW

// The default texts do not set values. An omitted argument arrives as null and the local in
// train_test_split keeps its initial value, so a changed default must be changed in both places.
constexpr frame::Param kSplitParams[] = {{"x"},
                                         {"y"},
                                         {"test_size", false, "0.2"},
                                         {"random_state", false, nullptr},
                                         {"shuffle", false, "True"}};
constexpr frame::Signature kSplitSig{"train_test_split()", kSplitParams, 5};

constexpr frame::Param kCvParams[] = {
    {"estimator"}, {"x"}, {"y"}, {"cv", false, "5"}, {"scoring", false, "\"accuracy\""}};
constexpr frame::Signature kCvSig{"cross_val_score()", kCvParams, 5};

PyObject* train_test_split(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<5> a;
  if (!a.parse(kSplitSig, args, nargs, kwnames)) return nullptr;
  Array2 x;
  Array1 y;
  double test_size = 0.2;
  std::optional<std::uint64_t> seed;
  bool shuffle = true;
  // The || chain stops at the first failed conversion, so with several bad arguments the earliest
  // in the order x, y, test_size is the one reported.
  if (!extract_array2_f64(a[0], a.name(0), x) || !extract_array1_f64(a[1], a.name(1), y) ||
      (a[2] != nullptr && !frame::arg_f64(a[2], a.name(2), test_size))) {
    return nullptr;
  }
  // Omitted and None both leave the optional empty. A seed of 0 is still a seed: it reaches the
  // engine as an optional holding 0, not as an empty one.
  if (a[3] != nullptr && a[3] != Py_None) {
    std::uint64_t s = 0;
    if (!frame::arg_u64(a[3], a.name(3), s)) return nullptr;
    seed = s;
  }
  if (a[4] != nullptr && !frame::arg_flag(a[4], a.name(4), shuffle)) return nullptr;
  const quorvel::ml::MatrixView xv = x.view();
  const quorvel::ml::VectorView yv = y.view();
  auto split = engine_call(xv.size() + yv.size(),
                           [&] { return ms::train_test_split(xv, yv, test_size, shuffle, seed); });
  if (!split) return ml_error_to_py(split.error());
  // Each new reference gets an owner before any is tested, so if one array cannot be made, the
  // early return below still releases the others. The order here is the order of the returned
  // tuple.
  frame::Ref parts[] = {frame::Ref::steal(owned_array(std::move(split->x_train))),
                        frame::Ref::steal(owned_array(std::move(split->x_test))),
                        frame::Ref::steal(owned_array(std::move(split->y_train))),
                        frame::Ref::steal(owned_array(std::move(split->y_test)))};
  for (const frame::Ref& p : parts) {
    if (!p) return nullptr;
  }
  // PyTuple_Pack takes its own references. The Refs drop theirs on return, which leaves the tuple
  // as the owner of the arrays.
  return PyTuple_Pack(4, parts[0].get(), parts[1].get(), parts[2].get(), parts[3].get());
}

PyObject* cross_val_score(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<5> a;
  if (!a.parse(kCvSig, args, nargs, kwnames)) return nullptr;
  Array2 x;
  Array1 y;
  std::uint64_t cv = 5;
  std::string_view scoring = "accuracy";
  if (!extract_array2_f64(a[1], a.name(1), x) || !extract_array1_f64(a[2], a.name(2), y) ||
      (a[3] != nullptr && !frame::arg_u64(a[3], a.name(3), cv)) ||
      (a[4] != nullptr && !frame::arg_str(a[4], a.name(4), scoring))) {
    return nullptr;
  }
  PyObject* estimator = a[0];
  bool accepted = false;
  // The scan runs after the conversions, so a malformed array or cv is reported before an
  // unsupported estimator.
  for (const CrossValidationRow& row : kRows) {
    if (row.check(estimator)) {
      accepted = true;
      break;
    }
  }
  if (!accepted) {
    frame::raise(PyExc_TypeError,
                 "cross_val_score requires a supervised estimator with Mutex<SupervisedState> inner field");
    return nullptr;
  }
  // Every accepted class is a supervised-frame class, one layout for all.
  frame::SharedBorrow borrow;
  // The borrow lasts until the function returns, which covers the whole time the reference `inner`
  // is in use.
  if (!borrow.take(SupervisedPy::of(estimator)->borrow)) return nullptr;
  SupervisedInner& inner = *SupervisedPy::of(estimator)->value.inner;
  const ms::KFold splitter(ms::KFoldConfig{.random_state = 0, .n_splits = cv, .shuffle = true});
  const quorvel::ml::MatrixView xv = x.view();
  const quorvel::ml::VectorView yv = y.view();
  // Two results are nested here. The outer one is empty when the locked call itself failed, with
  // the Python error already set; the inner one carries an engine error that still has to be
  // translated.
  auto scores = locked_released(
      inner.mutex, [&] { return ms::cross_val_score(*inner.state.estimator, xv, yv, splitter, scoring); });
  if (!scores) return nullptr;
  if (!*scores) return ml_error_to_py(scores->error());
  // The first * unwraps the outer result and the second the engine's, leaving the scores to be
  // moved out.
  return owned_array(std::move(**scores));
}

// There is no end marker, because the table is only walked by its known length. Handing it to
// PyModule_AddFunctions as it stands would read past its end.
PyMethodDef kFunctions[] = {
    frame::function<&train_test_split>(
        "train_test_split", kSplitSig,
        "Split arrays into random train and test subsets.\n\n"
        "Args:\n"
        "    X: Feature matrix of shape (n_samples, n_features).\n"
        "    y: Target vector of shape (n_samples,).\n"
        "    test_size: Fraction of data to use for testing (default 0.2).\n"
        "    random_state: Optional random seed for reproducibility.\n"
        "    shuffle: Whether to shuffle before splitting (default True).\n\n"
        "Returns:\n"
        "    Tuple of (X_train, X_test, y_train, y_test) as numpy arrays."),
    frame::function<&cross_val_score>(
        "cross_val_score", kCvSig,
        "Cross-validation score: evaluate an estimator with cross-validation.\n\n"
        "Args:\n"
        "    estimator: An unfitted estimator object (must support fit/predict).\n"
        "    X: Feature matrix.\n"
        "    y: Target vector.\n"
        "    cv: Number of folds (default 5).\n"
        "    scoring: Scoring metric name (default \"accuracy\"). Supported: \"accuracy\", \"r2\",\n"
        "        \"neg_mean_squared_error\", \"neg_mean_absolute_error\", \"precision\", \"recall\", \"f1\".\n\n"
        "Returns:\n"
        "    numpy array of scores, shape (n_folds,)."),
};

}  // namespace

// The pointer leads into the static table, not to a copy. Python function objects keep the address
// of their PyMethodDef, so an entry has to outlive every function made from it.
PyMethodDef* cross_validation_function(std::string_view name) {
  for (PyMethodDef& def : kFunctions) {
    if (name == def.ml_name) return &def;
  }
  return nullptr;
}

std::span<const CrossValidationRow> cross_validation_rows() { return kRows; }

}  // namespace quorvel::python::ml
