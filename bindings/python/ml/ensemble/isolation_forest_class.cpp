/*
 * Exposes the isolation forest to Python through its argument tables, constructor, methods and
 * class spec. An instance holds its parameters and an optional fitted forest, which the state
 * mutex guards. The methods that take x go through begin to parse the call and borrow the array.
 * fit and fit_predict then train a forest of their own and hand it to store, while evaluate works
 * on the stored forest under the mutex. Evaluation before a successful fit raises RuntimeError.
 */
#include "ml/ensemble/isolation_forest_class.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "frame/method_call.hpp"
#include "ml/arg_reader.hpp"
#include "ml/float64_arrays.hpp"
#include "ml/ml_frame.hpp"

namespace quorvel::python::ml {

namespace {

namespace ens = quorvel::ml::ensemble;
using M = IsolationForestModel;
using Py = record_frame::Py<M>;
using Call = frame::MethodCall<Py, 1>;

// The position of an entry is the index isolation_forest_new reads it by, so reordering this table
// means changing the numbers there too. The default texts must agree with the defaults of
// ens::IsolationForestParams, which are what an omitted argument leaves in place.
constexpr frame::Param kNewParams[] = {{"n_estimators", false, "100"},
                                       {"contamination", false, "0.1"},
                                       {"max_samples", false, nullptr},
                                       {"random_state", false, nullptr}};
constexpr frame::Signature kNewSig{"IsolationForest.__new__()", kNewParams, 4};
constexpr frame::Signature kIfFitSig{"fit()", kXParams, 1};
constexpr frame::Signature kScoreSamplesSig{"score_samples()", kXParams, 1};
constexpr frame::Signature kDecisionSig{"decision_function()", kXParams, 1};
constexpr frame::Signature kFitPredictSig{"fit_predict()", kXParams, 1};

PyObject* isolation_forest_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  ArgReader<4> k;
  ens::IsolationForestParams p;
  // The conversions run only once parse has accepted the call, and ok() at the end of the chain
  // gives one verdict for the four of them. IsolationForest(50, random_state=7) thus sets
  // n_estimators and the seed and leaves contamination and max_samples as p was built.
  if (!k.parse(kNewSig, args, nargs, kw) ||
      !k.count(0, p.n_estimators).real(1, p.contamination).opt_count(2, p.max_samples).seed(3, p.random_state).ok()) {
    return nullptr;
  }
  return new_record<M>(type, p);
}

// The call's arguments accepted and x borrowed; false with a Python error.
bool begin(Call& call, const frame::Signature& sig, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
           PyObject* kwnames, Array2& x) {
  // The array is looked at only after the call itself is accepted, and call.name(0) lets a type
  // error name the argument. x is borrowed, so call has to outlive each use of it.
  return call.begin(sig, self, args, nargs, kwnames) && extract_array2_f64(call[0], call.name(0), x);
}

// Swaps `fitted` in under the state mutex; the forest it replaces goes once
// the mutex is let go.
bool store(RecordInner<M>& inner, ens::FittedIsolationForest&& fitted) {
  // Declared before the lock so that it is destroyed after it: locals go in reverse order, and
  // freeing a large forest would otherwise keep other callers waiting on the mutex.
  std::optional<ens::FittedIsolationForest> replaced;
  StateLock held = lock_state_or_raise(inner.mutex);
  if (!held) return false;
  replaced = std::exchange(inner.fitted, std::move(fitted));
  return true;
}

PyObject* fit(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Call call;
  Array2 x;
  if (!begin(call, kIfFitSig, self, args, nargs, kwnames, x)) return nullptr;
  const quorvel::ml::MatrixView xv = x.view();
  const ens::IsolationForestParams& config = call.value().config;
  // Training writes only to a local result, so a failed fit returns below without touching the
  // forest already stored. The lambda may run without the interpreter lock and must not use the
  // Python API.
  auto fitted = engine_call(xv.size(), [&] { return ens::fit_isolation_forest(config, xv); });
  if (!fitted) return ml_error_to_py(fitted.error());
  if (!store(*call.value().inner, std::move(*fitted))) return nullptr;
  return frame::none();
}

// predict (labels) or the scores, from the stored forest under the mutex.
template <bool Labels>
PyObject* evaluate(const frame::Signature& sig, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                   PyObject* kwnames) {
  Call call;
  Array2 x;
  if (!begin(call, sig, self, args, nargs, kwnames, x)) return nullptr;
  RecordInner<M>& inner = *call.value().inner;
  // Held until the method returns, because forest below is a reference into inner and a concurrent
  // store would replace the object under it.
  StateLock held = lock_state_or_raise(inner.mutex);
  if (!held) return nullptr;
  if (!inner.fitted) {
    frame::raise(PyExc_RuntimeError, "IsolationForest is not fitted yet -- call fit() first");
    return nullptr;
  }
  const quorvel::ml::MatrixView xv = x.view();
  const ens::FittedIsolationForest& forest = *inner.fitted;
  auto out = engine_call(xv.size(), [&] { return Labels ? forest.predict(xv) : forest.score_samples(xv); });
  if (!out) return ml_error_to_py(out.error());
  return owned_array(std::move(*out));
}

PyObject* predict(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return evaluate<true>(kPredictSig, self, args, nargs, kwnames);
}
PyObject* score_samples(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return evaluate<false>(kScoreSamplesSig, self, args, nargs, kwnames);
}
PyObject* decision_function(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // Same instantiation as score_samples; only the signature, and so the name in argument errors,
  // differs.
  return evaluate<false>(kDecisionSig, self, args, nargs, kwnames);
}

PyObject* fit_predict(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Call call;
  Array2 x;
  if (!begin(call, kFitPredictSig, self, args, nargs, kwnames, x)) return nullptr;
  const quorvel::ml::MatrixView xv = x.view();
  const ens::IsolationForestParams& config = call.value().config;
  // Filled inside the engine call only when prediction succeeded as well, so a non-error labels
  // guarantees that the dereference in the store call has a value.
  std::optional<ens::FittedIsolationForest> forest;
  auto labels = engine_call(xv.size(), [&]() -> Result<std::vector<double>, quorvel::ml::MlError> {
    auto fitted = ens::fit_isolation_forest(config, xv);
    if (!fitted) return Err(std::move(fitted).error());
    auto predicted = fitted->predict(xv);
    if (predicted) forest = std::move(*fitted);
    return predicted;
  });
  if (!labels) return ml_error_to_py(labels.error());
  // The labels are returned only if the forest was stored; a failed lock discards both and leaves
  // the earlier forest in place.
  if (!store(*call.value().inner, std::move(*forest))) return nullptr;
  return owned_array(std::move(*labels));
}

PyMethodDef* methods() {
  static PyMethodDef defs[] = {
      frame::method<&fit>("fit", kIfFitSig, "Fit on data (unsupervised)."),
      frame::method<&predict>("predict", kPredictSig, "Predict anomaly labels: -1.0 for anomalies, 1.0 for normal."),
      frame::method<&score_samples>("score_samples", kScoreSamplesSig,
                                    "Return anomaly scores (more negative = more anomalous)."),
      frame::method<&decision_function>("decision_function", kDecisionSig,
                                        "Return the decision function (raw anomaly scores)."),
      frame::method<&fit_predict>("fit_predict", kFitPredictSig, "Convenience: fit and predict in one call."),
      frame::method<&record_frame::get_params<M>>("get_params", kGetParamsSig, ""),
      frame::end_of_methods(),
  };
  return defs;
}

}  // namespace

frame::ClassSpec IsolationForestClass::spec() {
  static PyType_Slot slots[] = {
      {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&isolation_forest_new>)},
      {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&record_frame::repr<M>>)},
      {0, nullptr},
  };
  return {"quorvel.ml.IsolationForest",
          frame::class_doc(kName, kNewSig,
                           "Isolation Forest for anomaly detection.\n\n"
                           "Args:\n"
                           "    n_estimators: Number of isolation trees (default 100).\n"
                           "    contamination: Expected proportion of outliers (default 0.1).\n"
                           "    max_samples: Number of samples per tree (None = min(256, n_samples)).\n"
                           "    random_state: Random seed (None = non-deterministic)."),
          methods(), nullptr, slots};
}

}  // namespace quorvel::python::ml
