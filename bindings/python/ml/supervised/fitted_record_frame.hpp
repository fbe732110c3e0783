// The frame of the supervised classes that call their engine model directly
// instead of through an engine estimator table (the neighbour classes, the
// one-vs-rest and one-vs-one wrappers): a configuration fixed at
// construction, beside an optional fitted record behind the state mutex.
//
// A class is described by a Model:
//   Config, Fitted                 the configuration and the fitted record
//   kName                          the class name, in the not-fitted texts
//   kScoreUnfitted                 score's not-fitted text
//   fit(config, x, y)              Result<Fitted, MlError>
//   predict(fitted, x)             Result<std::vector<double>, MlError>
//   score(fitted, x, y)            Result<double, MlError>
//   repr(config, fitted)           the __repr__ text
//   params(config)                 the ParamMap of get_params (only when
//                                  the class has one)
//
// Each call takes, in order, the shared borrow of the instance, the read
// borrows of `x` then `y`, then the state mutex (last taken, first given
// back). fit trains without the mutex and takes it only to swap the new
// record in; predict and score hold it for the engine call; get_params does
// not take it. Engine work of any size runs with the interpreter lock
// released (engine_call); an engine failure is RuntimeError with the
// error's text and leaves the stored record as it was. predict and score
// before a successful fit raise RuntimeError "<kName> is not fitted yet --
// call fit() first" (score: kScoreUnfitted), once both arrays have been
// accepted.
//
// Thread safety: every function needs the interpreter lock.
#pragma once

#include <Python.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "frame/binding_helpers.hpp"
#include "frame/frame.hpp"
#include "frame/method_call.hpp"
#include "ml/float64_arrays.hpp"
#include "ml/ml_frame.hpp"
#include "ml/supervised/supervised_frame.hpp"

namespace quorvel::python::ml {

template <class M>
struct RecordInner {
  StateMutex mutex;
  std::optional<typename M::Fitted> fitted;
};

template <class M>
struct RecordValue {
  typename M::Config config;
  std::unique_ptr<RecordInner<M>> inner;
};

namespace record_frame {

template <class M>
struct Py {
  using Value = RecordValue<M>;
  using Obj = frame::Object<Value>;
  static Obj* of(PyObject* self) noexcept { return reinterpret_cast<Obj*>(self); }
};

template <class M>
PyObject* fit(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Py<M>, 2> call;
  if (!call.begin(kFitSig, self, args, nargs, kwnames)) return nullptr;
  Array2 x;
  Array1 y;
  if (!extract_array2_f64(call[0], call.name(0), x) || !extract_array1_f64(call[1], call.name(1), y)) return nullptr;
  RecordValue<M>& value = call.value();
  const quorvel::ml::MatrixView xv = x.view();
  const quorvel::ml::VectorView yv = y.view();
  auto fitted = engine_call(xv.size() + yv.size(), [&] { return M::fit(value.config, xv, yv); });
  if (!fitted) return ml_error_to_py(fitted.error());
  // The record a fit replaces goes once the lock is let go.
  std::optional<typename M::Fitted> replaced;
  {
    StateLock held = lock_state_or_raise(value.inner->mutex);
    if (!held) return nullptr;
    replaced = std::exchange(value.inner->fitted, std::move(*fitted));
  }
  return frame::none();
}

template <class M>
PyObject* predict(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Py<M>, 1> call;
  if (!call.begin(kPredictSig, self, args, nargs, kwnames)) return nullptr;
  Array2 x;
  if (!extract_array2_f64(call[0], call.name(0), x)) return nullptr;
  RecordInner<M>& inner = *call.value().inner;
  StateLock held = lock_state_or_raise(inner.mutex);
  if (!held) return nullptr;
  if (!inner.fitted) {
    frame::raise(PyExc_RuntimeError, std::string(M::kName) + " is not fitted yet -- call fit() first");
    return nullptr;
  }
  const quorvel::ml::MatrixView xv = x.view();
  auto predicted = engine_call(xv.size(), [&] { return M::predict(*inner.fitted, xv); });
  if (!predicted) return ml_error_to_py(predicted.error());
  return owned_array(std::move(*predicted));
}

template <class M>
PyObject* score(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Py<M>, 2> call;
  if (!call.begin(kScoreSig, self, args, nargs, kwnames)) return nullptr;
  Array2 x;
  Array1 y;
  if (!extract_array2_f64(call[0], call.name(0), x) || !extract_array1_f64(call[1], call.name(1), y)) return nullptr;
  RecordInner<M>& inner = *call.value().inner;
  StateLock held = lock_state_or_raise(inner.mutex);
  if (!held) return nullptr;
  if (!inner.fitted) {
    frame::raise(PyExc_RuntimeError, M::kScoreUnfitted);
    return nullptr;
  }
  const quorvel::ml::MatrixView xv = x.view();
  const quorvel::ml::VectorView yv = y.view();
  auto scored = engine_call(xv.size() + yv.size(), [&] { return M::score(*inner.fitted, xv, yv); });
  if (!scored) return ml_error_to_py(scored.error());
  return PyFloat_FromDouble(*scored);
}

template <class M>
PyObject* get_params(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Py<M>> call;
  if (!call.begin(kGetParamsSig, self, args, nargs, kwnames)) return nullptr;
  return params_to_pydict(M::params(call.value().config));
}

template <class M>
PyObject* repr(PyObject* self) {
  frame::SharedBorrow borrow;
  auto* obj = Py<M>::of(self);
  if (!borrow.take(obj->borrow)) return nullptr;
  bool fitted = false;
  {
    StateLock held = lock_state_or_raise(obj->value.inner->mutex);
    if (!held) return nullptr;
    fitted = obj->value.inner->fitted.has_value();
  }
  return frame::str(M::repr(obj->value.config, fitted));
}

}  // namespace record_frame

// The class's method table: fit, predict, score and, when the Model has
// one, get_params; the documentation texts are the signatures alone.
template <class M>
PyMethodDef* record_methods() {
  namespace rf = record_frame;
  if constexpr (requires(const typename M::Config& c) { M::params(c); }) {
    static PyMethodDef methods[] = {
        frame::method<&rf::fit<M>>("fit", kFitSig, ""),
        frame::method<&rf::predict<M>>("predict", kPredictSig, ""),
        frame::method<&rf::score<M>>("score", kScoreSig, ""),
        frame::method<&rf::get_params<M>>("get_params", kGetParamsSig, ""),
        frame::end_of_methods(),
    };
    return methods;
  } else {
    static PyMethodDef methods[] = {
        frame::method<&rf::fit<M>>("fit", kFitSig, ""),
        frame::method<&rf::predict<M>>("predict", kPredictSig, ""),
        frame::method<&rf::score<M>>("score", kScoreSig, ""),
        frame::end_of_methods(),
    };
    return methods;
  }
}

// The ClassSpec of the Model's class: constructor New, __repr__, the
// methods; `doc` follows the constructor's text signature.
template <class M, frame::NewFn New>
frame::ClassSpec record_spec(const char* full_name, const frame::Signature& sig, const char* doc) {
  static PyType_Slot slots[] = {
      {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<New>)},
      {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&record_frame::repr<M>>)},
      {0, nullptr},
  };
  return {full_name, frame::class_doc(M::kName, sig, doc), record_methods<M>(), nullptr, slots};
}

// The constructor's last step: a new instance of `type` holding `config`,
// unfitted.
template <class M>
PyObject* new_record(PyTypeObject* type, typename M::Config config) {
  auto inner = std::make_unique<RecordInner<M>>();
  PyObject* o = type->tp_alloc(type, 0);
  if (o == nullptr) return nullptr;
  auto* obj = record_frame::Py<M>::of(o);
  new (&obj->borrow) std::atomic<std::intptr_t>(0);
  new (&obj->value) RecordValue<M>{std::move(config), std::move(inner)};
  return o;
}

}  // namespace quorvel::python::ml
