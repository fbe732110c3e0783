/*
 * Turns a Python object into the engine object that a pipeline fits. Both entry points try the
 * built-in classes first, then look the object's type up in the registry, and raise a TypeError
 * when neither accepts it. An object that a built-in class claims therefore never reaches the
 * registry. Built-ins give an engine object separate from the Python one, while registered classes
 * are wrapped so that the caller's own object does the work.
 */
#include "ml/extract_estimator.hpp"

#include <string>
#include <vector>

#include "frame/frame.hpp"
#include "ml/ensemble/tree_ensemble_classes.hpp"
#include "ml/decomposition/pca.hpp"
#include "ml/estimator_registry.hpp"
#include "ml/preprocessing/preprocessing_classes.hpp"
#include "ml/preprocessing/scalers.hpp"
#include "ml/py_estimator_adapter.hpp"
#include "ml/py_object_transformer.hpp"
#include "ml/supervised/linear_classifier_classes.hpp"
#include "ml/supervised/linear_regressor_classes.hpp"
#include "ml/supervised/svm_classes.hpp"
#include "ml/unsupervised/decomposition_classes.hpp"

namespace quorvel::python::ml {

namespace {

// The built-in supervised estimator classes, in the order objects are
// checked. A commented row is a class whose binding is not built yet, kept
// at its place; its binding adds the row with its class's extraction.
const std::vector<BuiltinEstimatorRow>& builtin_rows() {
  // Built once, on the first call, and shared by later ones. The rows hold only string literals
  // and function pointers, so the table owns no Python reference. Order matters: the first row
  // that answers anything but not_this_class ends the search.
  static const std::vector<BuiltinEstimatorRow> rows = {
      {"LinearRegression", &extract_supervised_row<PyLinearRegression>},
      {"Ridge", &extract_supervised_row<PyRidge>},
      {"Lasso", &extract_supervised_row<PyLasso>},
      {"LogisticRegression", &extract_supervised_row<PyLogisticRegression>},
      {"DecisionTreeClassifier", &extract_supervised_row<PyDecisionTreeClassifier>},
      {"DecisionTreeRegressor", &extract_supervised_row<PyDecisionTreeRegressor>},
      {"RandomForestRegressor", &extract_supervised_row<PyRandomForestRegressor>},
      {"ElasticNet", &extract_supervised_row<PyElasticNet>},
      {"RidgeCV", &extract_supervised_row<PyRidgeCV>},
      {"RidgeClassifier", &extract_supervised_row<PyRidgeClassifier>},
      {"SGDClassifier", &extract_supervised_row<PySGDClassifier>},
      {"SGDRegressor", &extract_supervised_row<PySGDRegressor>},
      {"Perceptron", &extract_supervised_row<PyPerceptron>},
      {"BayesianRidge", &extract_supervised_row<PyBayesianRidge>},
      {"ARDRegression", &extract_supervised_row<PyARDRegression>},
      {"HuberRegressor", &extract_supervised_row<PyHuberRegressor>},
      {"RANSACRegressor", &extract_supervised_row<PyRANSACRegressor>},
      {"TheilSenRegressor", &extract_supervised_row<PyTheilSenRegressor>},
      {"TweedieRegressor", &extract_supervised_row<PyTweedieRegressor>},
      {"PoissonRegressor", &extract_supervised_row<PyPoissonRegressor>},
      {"GammaRegressor", &extract_supervised_row<PyGammaRegressor>},
      {"GradientBoostingClassifier", &extract_supervised_row<PyGradientBoostingClassifier>},
      {"GradientBoostingRegressor", &extract_supervised_row<PyGradientBoostingRegressor>},
      {"DartRegressor", &extract_supervised_row<PyDartRegressor>},
      {"HistGradientBoostingRegressor", &extract_supervised_row<PyHistGradientBoostingRegressor>},
      {"HistGradientBoostingClassifier", &extract_supervised_row<PyHistGradientBoostingClassifier>},
      {"SVC", &extract_supervised_row<PySVC>},
      {"LinearSVC", &extract_supervised_row<PyLinearSVC>},
      {"SVR", &extract_supervised_row<PySVR>},
      {"LinearSVR", &extract_supervised_row<PyLinearSVR>},
      {"NuSVC", &extract_supervised_row<PyNuSVC>},
      {"NuSVR", &extract_supervised_row<PyNuSVR>},
      {"OneClassSVM", &extract_supervised_row<PyOneClassSVM>},
  };
  return rows;
}

// The __name__ of obj's class, or `fallback`; no Python error is left set.
std::string class_name(PyObject* obj, const char* fallback) {
  std::string name = frame::type_name(obj);
  // Clears whatever error is pending, not just one from the name lookup, so call this before
  // raising an error and never after. An empty name then selects the fallback.
  PyErr_Clear();
  return name.empty() ? std::string(fallback) : name;
}

// The settings of a built-in transformer object, copied under a shared
// borrow; nullptr with the borrow error set.
template <class Py, class Params>
bool copy_settings(PyObject* obj, Params& out) {
  // The borrow lasts until the function returns, so it covers the whole copy. On a refusal `out`
  // stays untouched. Callers run Py::check first, because the class of obj is not tested here.
  frame::SharedBorrow borrow;
  if (!borrow.take(Py::of(obj)->borrow)) return false;
  out = Py::of(obj)->value.params;
  return true;
}

}  // namespace

std::unique_ptr<quorvel::ml::DynTransformer> extract_transformer(PyObject* transformer) {
  if (PyStandardScaler::check(transformer)) {
    quorvel::ml::preprocessing::StandardScalerParams params;
    if (!copy_settings<PyStandardScaler>(transformer, params)) return nullptr;
    return std::make_unique<quorvel::ml::preprocessing::StandardScaler>(params);
  }
  if (PyPCA::check(transformer)) {
    // Here the settings type is the engine's PCA itself, which UnfittedTransformer wraps to make
    // the step.
    quorvel::ml::decomposition::PCA params;
    if (!copy_settings<PyPCA>(transformer, params)) return nullptr;
    return std::make_unique<quorvel::ml::decomposition::UnfittedTransformer<quorvel::ml::decomposition::PCA>>(params);
  }
  // An empty result equals neither kind, so an unregistered class, an unreadable __mro__ and a
  // poisoned registry all end in the TypeError below. So does a class registered with only fit and
  // predict, whose kind is Predictor.
  const auto kind = lookup_py_estimator_kind(reinterpret_cast<PyObject*>(Py_TYPE(transformer)));
  if (kind == PyEstimatorKind::Transformer || kind == PyEstimatorKind::PredictorTransformer) {
    return std::make_unique<PyObjectTransformer>(transformer);
  }
  // The name goes into the message twice: a class Foo gives "Got 'Foo'" and the hint
  // "register_estimator(Foo)".
  const std::string name = class_name(transformer, "<unknown>");
  frame::raise(PyExc_TypeError,
               "Pipeline transformer steps must be a built-in transformer (e.g. StandardScaler, PCA) or a class "
               "registered via `quorvel.ml.register_estimator`. Got '" +
                   name + "'. Register a custom class with: `quorvel.ml.register_estimator(" + name +
                   ")` \u2014 the class must define fit(self, X, y=None) and transform(self, X).");
  return nullptr;
}

std::unique_ptr<quorvel::ml::DynEstimator> extract_estimator(PyObject* estimator) {
  for (const BuiltinEstimatorRow& row : builtin_rows()) {
    // Declared inside the loop so that each row starts with an empty result.
    std::unique_ptr<quorvel::ml::DynEstimator> out;
    switch (row.extract(estimator, out)) {
      case Extraction::taken: return out;
      // Stops at once, since the row has already set the Python error; going on would run the
      // registry lookup with it pending and could replace it with the TypeError.
      case Extraction::failed: return nullptr;
      // Leaves only the switch, so the loop moves on to the next row.
      case Extraction::not_this_class: break;
    }
  }
  // Mirror of the transformer case: Predictor is accepted here and a plain Transformer falls
  // through to the TypeError.
  const auto kind = lookup_py_estimator_kind(reinterpret_cast<PyObject*>(Py_TYPE(estimator)));
  if (kind == PyEstimatorKind::Predictor || kind == PyEstimatorKind::PredictorTransformer) {
    // The last argument is true only for a class registered with both predict and transform, which
    // tells the adapter the two accepted kinds apart.
    return std::make_unique<PyEstimatorAdapter>(estimator, class_name(estimator, "<custom>"),
                                                kind == PyEstimatorKind::PredictorTransformer);
  }
  const std::string name = class_name(estimator, "<unknown>");
  frame::raise(PyExc_TypeError,
               "Pipeline final estimator must be a built-in supervised estimator or a class registered via "
               "`quorvel.ml.register_estimator`. Got '" +
                   name + "'. Register a custom class with: `quorvel.ml.register_estimator(" + name +
                   ")` \u2014 the class must define fit(self, X, y) and predict(self, X).");
  return nullptr;
}

}  // namespace quorvel::python::ml
