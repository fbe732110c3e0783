/*
 * Runs fit, predict, score and get_params for Python estimator objects that share one instance
 * layout. Arguments become array views before the state lock is taken, the engine works on those
 * views, and its result or error is turned into a Python value. fit swaps in the model that
 * predict and score then read through predict_locked, so both need an earlier successful fit.
 * get_params, supervised_repr and extract_supervised read the same locked state without changing
 * it.
 */
#include "ml/supervised/supervised_frame.hpp"

#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "frame/method_call.hpp"
#include "ml/float64_arrays.hpp"
#include "ml/ml_frame.hpp"

namespace quorvel::python::ml {

namespace {

namespace qml = quorvel::ml;

using SupervisedCall2 = frame::MethodCall<SupervisedPy, 2>;

// The reference stays good while the call object lives, because the instance owns the
// SupervisedInner through a unique_ptr that new_supervised fills before the object is handed out.
SupervisedInner& inner_of(const frame::MethodCall<SupervisedPy, 2>& call) { return *call.value().inner; }

// Clears whatever error the name lookup leaves. predict asks for the name before it knows whether
// it will need it, and a method must not return a value with an error still pending.
std::string class_name_of(PyObject* self) {
  std::string name = frame::type_name(self);
  PyErr_Clear();
  return name;
}

PyObject* raise_unfitted(const std::string& who) {
  frame::raise(PyExc_RuntimeError, who + " is not fitted yet -- call fit() first");
  return nullptr;
}

PyObject* fit(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  SupervisedCall2 call;
  if (!call.begin(kFitSig, self, args, nargs, kwnames)) return nullptr;
  Array2 x;
  Array1 y;
  if (!extract_array2_f64(call[0], call.name(0), x) || !extract_array1_f64(call[1], call.name(1), y)) return nullptr;
  SupervisedInner& inner = inner_of(call);
  // The model a successful fit replaces goes once the lock is let go.
  std::unique_ptr<qml::DynFittedModel> replaced;
  {
    // Both arguments are already converted here, so a bad x or y returns before the lock and
    // leaves the held model untouched.
    StateLock held = lock_state_or_raise(inner.mutex);
    if (!held) return nullptr;
    const qml::MatrixView xv = x.view();
    const qml::VectorView yv = y.view();
    const qml::DynEstimator& estimator = *inner.state.estimator;
    auto fitted = engine_call(xv.size() + yv.size(), [&] { return estimator.fit(xv, yv, qml::FitOptions{}); });
    // A failed engine fit returns before the exchange below, so the instance keeps the model of
    // its last successful fit.
    if (!fitted) return ml_error_to_py(fitted.error());
    // Moves the old model out instead of destroying it in place. replaced is declared outside the
    // block, so its destructor runs after held has gone and other threads do not wait while a
    // large model is freed.
    replaced = std::exchange(inner.state.fitted, std::move(*fitted));
  }
  return frame::none();
}

// The held model's predictions of x under the state lock; nullopt with the
// Python error set (unfitted: `unfitted_name` is not fitted yet).
std::optional<std::vector<double>> predict_locked(SupervisedInner& inner, qml::MatrixView x,
                                                  const std::string& unfitted_name) {
  StateLock held = lock_state_or_raise(inner.mutex);
  if (!held) return std::nullopt;
  // The raw pointer is good while held lives: a fit on another thread needs the same mutex to
  // replace the model, so it cannot free it during the engine call below.
  const qml::DynFittedModel* model = inner.state.fitted.get();
  if (model == nullptr) {
    raise_unfitted(unfitted_name);
    return std::nullopt;
  }
  auto predicted = engine_call(x.size(), [&] { return model->predict(x); });
  if (!predicted) {
    ml_error_to_py(predicted.error());
    return std::nullopt;
  }
  return std::move(*predicted);
}

PyObject* predict(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<SupervisedPy, 1> call;
  if (!call.begin(kPredictSig, self, args, nargs, kwnames)) return nullptr;
  Array2 x;
  if (!extract_array2_f64(call[0], call.name(0), x)) return nullptr;
  auto predicted = predict_locked(*call.value().inner, x.view(), class_name_of(self));
  if (!predicted) return nullptr;
  return owned_array(std::move(*predicted));
}

// Positions within 1e-10 over the shorter of the two, divided by len(y).
double accuracy(const std::vector<double>& p, qml::VectorView y) {
  // The bound keeps p[i] and y[i] in range when the lengths differ, while the division still uses
  // all of y. With p = {1, 1} and y = {1, 1, 0, 0}, both compared positions hit and the result is
  // 2 / 4 = 0.5.
  const std::size_t n = std::min(p.size(), y.size());
  std::size_t hits = 0;
  for (std::size_t i = 0; i < n; ++i) hits += std::abs(p[i] - y[i]) < 1e-10 ? 1 : 0;
  return static_cast<double>(hits) / static_cast<double>(y.size());
}

// R²: residuals over the shorter of the two, the mean and total sum of
// squares over all of y; 0.0 when y does not vary.
double r2(const std::vector<double>& p, qml::VectorView y) {
  // For y = {1, 2, 3} and p = {1, 2, 4} the mean is 2, ss_tot is 1 + 0 + 1 = 2, ss_res is 1, and
  // the score is 1 - 1/2 = 0.5. Predictions worse than the mean give a negative score.
  double mean = 0.0;
  for (std::size_t i = 0; i < y.size(); ++i) mean += y[i];
  if (y.size() > 0) mean /= static_cast<double>(y.size());
  double ss_tot = 0.0;
  for (std::size_t i = 0; i < y.size(); ++i) ss_tot += (y[i] - mean) * (y[i] - mean);
  double ss_res = 0.0;
  const std::size_t n = std::min(p.size(), y.size());
  for (std::size_t i = 0; i < n; ++i) ss_res += (y[i] - p[i]) * (y[i] - p[i]);
  return ss_tot == 0.0 ? 0.0 : 1.0 - ss_res / ss_tot;
}

template <UnfittedScoreName Naming>
PyObject* score(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  SupervisedCall2 call;
  if (!call.begin(kScoreSig, self, args, nargs, kwnames)) return nullptr;
  Array2 x;
  Array1 y;
  if (!extract_array2_f64(call[0], call.name(0), x) || !extract_array1_f64(call[1], call.name(1), y)) return nullptr;
  SupervisedInner& inner = inner_of(call);
  // The naming choice is a template argument because a method table entry carries no extra data;
  // supervised_methods picks the instantiation for the class.
  const std::string who = Naming == UnfittedScoreName::own_class ? class_name_of(self) : std::string("Estimator");
  auto predicted = predict_locked(inner, x.view(), who);
  if (!predicted) return nullptr;
  // The kind is fixed for the instance's life: the estimator never changes.
  const qml::EstimatorKind kind = inner.state.estimator->kind();
  // Outlier detectors are scored like classifiers, by matching predicted values with y; the
  // remaining kinds get R².
  const bool classifies = kind == qml::EstimatorKind::Classifier || kind == qml::EstimatorKind::OutlierDetector;
  return PyFloat_FromDouble(classifies ? accuracy(*predicted, y.view()) : r2(*predicted, y.view()));
}

PyObject* get_params(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<SupervisedPy> call;
  if (!call.begin(kGetParamsSig, self, args, nargs, kwnames)) return nullptr;
  SupervisedInner& inner = *call.value().inner;
  qml::ParamMap params;
  {
    StateLock held = lock_state_or_raise(inner.mutex);
    if (!held) return nullptr;
    // Copies the parameters under the lock so that the dict is built after it is released.
    params = inner.state.estimator->get_params();
  }
  return params_to_pydict(params);
}

}  // namespace

// Allocates a new table per call, since the texts and the score variant differ by class and one
// static table would be shared by all of them. The type object keeps pointing into the table, so
// it must not be freed while the type exists.
PyMethodDef* supervised_methods(const SupervisedDocs& docs, UnfittedScoreName naming) {
  // Five is the four methods plus the end marker; adding a method means raising it.
  auto* methods = new PyMethodDef[5]{
      frame::method<&fit>("fit", kFitSig, docs.fit),
      frame::method<&predict>("predict", kPredictSig, docs.predict),
      naming == UnfittedScoreName::own_class
          ? frame::method<&score<UnfittedScoreName::own_class>>("score", kScoreSig, docs.score)
          : frame::method<&score<UnfittedScoreName::estimator>>("score", kScoreSig, docs.score),
      frame::method<&get_params>("get_params", kGetParamsSig, docs.get_params),
      frame::end_of_methods(),
  };
  return methods;
}

PyObject* new_supervised(PyTypeObject* type, std::unique_ptr<qml::DynEstimator> estimator) {
  // Everything that belongs to the instance is built before tp_alloc, so if the allocation fails
  // the unique_ptr frees the inner state and the estimator with it.
  auto inner = std::make_unique<SupervisedInner>();
  inner->state.estimator = std::move(estimator);
  PyObject* o = type->tp_alloc(type, 0);
  if (o == nullptr) return nullptr;
  auto* obj = SupervisedPy::of(o);
  // tp_alloc returns zeroed memory on which no C++ constructor has run, so both fields are
  // constructed in place before anything uses the object.
  new (&obj->borrow) std::atomic<std::intptr_t>(0);
  new (&obj->value) SupervisedValue{std::move(inner)};
  return o;
}

PyObject* supervised_repr(PyObject* self) {
  // No MethodCall prologue runs for a repr slot, so the shared borrow is taken by hand before
  // value is read.
  frame::SharedBorrow borrow;
  if (!borrow.take(SupervisedPy::of(self)->borrow)) return nullptr;
  SupervisedInner& inner = *SupervisedPy::of(self)->value.inner;
  bool fitted = false;
  {
    StateLock held = lock_state_or_raise(inner.mutex);
    if (!held) return nullptr;
    fitted = inner.state.fitted != nullptr;
  }
  return frame::str(class_name_of(self) + (fitted ? "(fitted)" : "(unfitted)"));
}

Extraction extract_supervised(PyObject* obj, bool is_this_class, std::unique_ptr<qml::DynEstimator>& out) {
  if (!is_this_class) return Extraction::not_this_class;
  frame::SharedBorrow borrow;
  if (!borrow.take(SupervisedPy::of(obj)->borrow)) return Extraction::failed;
  SupervisedInner& inner = *SupervisedPy::of(obj)->value.inner;
  StateLock held = lock_state_or_raise(inner.mutex);
  if (!held) return Extraction::failed;
  // Clones the estimator while the lock is held. The fitted model is not part of the copy, so the
  // receiver starts from the parameters alone.
  out = inner.state.estimator->clone_box();
  return Extraction::taken;
}

}  // namespace quorvel::python::ml
