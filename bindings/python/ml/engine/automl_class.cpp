#include "ml/engine/automl_class.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "frame/method_call.hpp"
#include "ml/float64_arrays.hpp"
#include "ml/ml_frame.hpp"

namespace quorvel::python::ml {

namespace engine = quorvel::ml::engine;

namespace {

constexpr frame::Param kParams[] = {{"x"}, {"y"}, {"config", false}};
constexpr frame::Signature kClassifySig{"classify()", kParams, 3};
constexpr frame::Signature kRegressSig{"regress()", kParams, 3};

using Search = Result<engine::AutoMlResult, quorvel::ml::MlError> (*)(quorvel::ml::MatrixView,
                                                                       quorvel::ml::VectorView,
                                                                       const engine::AutoMlConfig&);

PyObject* search(const frame::Signature& sig, Search entry, PyObject* const* args, Py_ssize_t nargs,
                 PyObject* kwnames) {
  frame::Args<3> a;
  if (!a.parse(sig, args, nargs, kwnames)) return nullptr;
  Array2 x;
  Array1 y;
  if (!extract_array2_f64(a[0], a.name(0), x) || !extract_array1_f64(a[1], a.name(1), y)) return nullptr;
  engine::AutoMlConfig config;
  if (frame::given(a[2])) {
    if (!frame::arg_dict(a[2], a.name(2)) || !automl_config_from_py(a[2], config)) return nullptr;
  }
  const quorvel::ml::MatrixView xv = x.view();
  const quorvel::ml::VectorView yv = y.view();
  auto found = bridge::call_released([&] { return entry(xv, yv, config); });
  if (!found) return ml_error_to_py(found.error());
  return automl_result_to_py(*found);
}

PyObject* classify(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return search(kClassifySig, &engine::AutoMl::classify, args, nargs, kwnames);
}

PyObject* regress(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return search(kRegressSig, &engine::AutoMl::regress, args, nargs, kwnames);
}

// Takes over `value` (a new reference or nullptr); false once any failed.
bool put(PyObject* dict, const char* key, PyObject* value) {
  frame::Ref v = frame::Ref::steal(value);
  return v && PyDict_SetItemString(dict, key, v.get()) == 0;
}

PyMethodDef kMethods[] = {
    frame::static_method<&classify>("classify", kClassifySig,
                                    "Auto-selects a classifier; returns the ranked-results dict."),
    frame::static_method<&regress>("regress", kRegressSig,
                                   "Auto-selects a regressor; returns the ranked-results dict."),
    frame::end_of_methods(),
};

PyType_Slot kSlots[] = {{0, nullptr}};

}  // namespace

bool automl_config_from_py(PyObject* dict, engine::AutoMlConfig& out) {
  std::optional<std::uint64_t> cv_folds, max_estimators;
  if (!config_str(dict, "scoring", out.scoring) || !config_u64(dict, "cv_folds", cv_folds) ||
      !config_u64(dict, "max_estimators", max_estimators) || !config_u64(dict, "random_state", out.random_state) ||
      !config_f64(dict, "time_budget_secs", out.time_budget_secs) ||
      !config_u64(dict, "max_trials", out.max_trials)) {
    return false;
  }
  if (cv_folds) out.cv_folds = *cv_folds;
  if (max_estimators) out.max_estimators = static_cast<std::size_t>(*max_estimators);
  return true;
}

PyObject* automl_result_to_py(const engine::AutoMlResult& r) {
  frame::Ref rankings = frame::Ref::steal(PyList_New(static_cast<Py_ssize_t>(r.rankings.size())));
  if (!rankings) return nullptr;
  for (std::size_t i = 0; i < r.rankings.size(); ++i) {
    const engine::EstimatorRanking& e = r.rankings[i];
    frame::Ref d = frame::Ref::steal(PyDict_New());
    if (!d || !put(d.get(), "estimator_name", frame::str(e.estimator_name)) ||
        !put(d.get(), "best_params", params_to_pydict(e.best_params)) ||
        !put(d.get(), "best_score", PyFloat_FromDouble(e.best_score)) ||
        !put(d.get(), "rank", PyLong_FromUnsignedLongLong(e.rank))) {
      return nullptr;
    }
    PyList_SET_ITEM(rankings.get(), static_cast<Py_ssize_t>(i), d.release());
  }
  frame::Ref out = frame::Ref::steal(PyDict_New());
  if (!out || !put(out.get(), "rankings", rankings.release()) ||
      !put(out.get(), "best_estimator_name", frame::str(r.best_estimator_name)) ||
      !put(out.get(), "best_score", PyFloat_FromDouble(r.best_score)) ||
      !put(out.get(), "scoring", frame::str(r.scoring)) ||
      !put(out.get(), "elapsed_secs", PyFloat_FromDouble(r.elapsed_secs)) ||
      !put(out.get(), "early_stop", frame::boolean(r.early_stop))) {
    return nullptr;
  }
  return out.release();
}

frame::ClassSpec AutoMlClass::spec() {
  return {"quorvel.ml.AutoMl",
          "Automated model selection over a curated set of estimators with grid-search cross-validation, "
          "returning ranked results.\n\n"
          "A static-method namespace: call `AutoMl.classify(x, y, config)` or `AutoMl.regress(...)`. "
          "`config` is an optional dict with \"scoring\" (str), \"cv_folds\" (int), \"max_estimators\" "
          "(int), \"random_state\" (int), \"time_budget_secs\" (float) and \"max_trials\" (int). The result "
          "holds \"rankings\", \"best_estimator_name\", \"best_score\", \"scoring\", \"elapsed_secs\" and "
          "\"early_stop\"; each ranking holds \"estimator_name\", \"best_params\", \"best_score\" and "
          "\"rank\" (best first, rank 1 the best). The fitted best model is not returned: GridSearchCV "
          "gives a fitted handle that can predict.",
          kMethods, nullptr, kSlots};
}

}  // namespace quorvel::python::ml
