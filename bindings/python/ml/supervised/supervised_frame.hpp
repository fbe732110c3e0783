// The supervised estimator classes' shared frame: the instance layout, the
// constructor's last step, and the four methods every class built over an
// engine estimator table offers (fit, predict, score, get_params), plus
// __repr__ and the clone that extract_estimator hands out.
//
// An instance holds one SupervisedState behind a StateMutex (`inner`): the
// estimator, set at construction and never replaced, and the fitted model of
// the last successful fit. Each call takes, in order, the shared borrow of
// the instance, the read borrows of `x` then `y`, then the state mutex
// (waiting for it without the interpreter lock); the engine fit or predict
// runs with the interpreter lock released (engine_call's threshold), and the
// result becomes a Python object once the lock is back. A fit stores its
// model whole under the mutex, so of two racing fits the later one wins and
// predictions are always one fit's. An engine failure is an MlError turned
// into RuntimeError; only a C++ exception unwinding through the held mutex
// poisons it, after which every method and __repr__ raise RuntimeError
// "internal state corrupted (lock poisoned)".
//
// Thread safety: every function needs the interpreter lock; nullptr / false
// means a Python error is set.
#pragma once

#include <Python.h>

#include <memory>

#include "frame/binding_helpers.hpp"
#include "frame/frame.hpp"
#include "ml/core/estimator.hpp"
#include "ml/extract_estimator.hpp"

namespace quorvel::python::ml {

struct SupervisedState {
  std::unique_ptr<quorvel::ml::DynEstimator> estimator;
  std::unique_ptr<quorvel::ml::DynFittedModel> fitted;
};

struct SupervisedInner {
  StateMutex mutex;
  SupervisedState state;
};

// The native value of every supervised class (one layout, one release).
struct SupervisedValue {
  std::unique_ptr<SupervisedInner> inner;
};

// The frame's view of any supervised class's instance (all share the
// layout), for the method prologue.
struct SupervisedPy {
  using Value = SupervisedValue;
  using Obj = frame::Object<SupervisedValue>;
  static Obj* of(PyObject* self) noexcept { return reinterpret_cast<Obj*>(self); }
};

// The signatures of the four estimator methods, for every estimator class
// (those over a fitted record too).
inline constexpr frame::Param kXyParams[] = {{"x"}, {"y"}};
inline constexpr frame::Param kXParams[] = {{"x"}};
inline constexpr frame::Signature kFitSig{"fit()", kXyParams, 2};
inline constexpr frame::Signature kPredictSig{"predict()", kXParams, 1};
inline constexpr frame::Signature kScoreSig{"score()", kXyParams, 2};
inline constexpr frame::Signature kGetParamsSig{"get_params()", {}, 0};

// The method texts after each signature marker ("" for the signature alone).
struct SupervisedDocs {
  const char* fit = "";
  const char* predict = "";
  const char* score = "";
  const char* get_params = "";
};

// Whose name an unfitted score reports: "Estimator" (the rule) or the
// class's own (LinearRegression).
enum class UnfittedScoreName { estimator, own_class };

// The class's method table (fit, predict, score, get_params), made once per
// class and kept for the process.
PyMethodDef* supervised_methods(const SupervisedDocs& docs, UnfittedScoreName naming);

// The constructor's last step: a new instance of `type` (through its own
// allocator) holding `estimator`, unfitted.
PyObject* new_supervised(PyTypeObject* type, std::unique_ptr<quorvel::ml::DynEstimator> estimator);

// __repr__: "<Class>(fitted)" or "<Class>(unfitted)".
PyObject* supervised_repr(PyObject* self);

// The ClassSpec of a supervised class: its constructor New, __repr__ and
// the shared methods; `doc` follows the constructor's text signature.
template <frame::NewFn New>
PyType_Slot* supervised_slots() {
  static PyType_Slot s[] = {
      {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<New>)},
      {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&supervised_repr>)},
      {0, nullptr},
  };
  return s;
}
template <frame::NewFn New>
frame::ClassSpec supervised_spec(const char* full_name, const char* name, const frame::Signature& sig, const char* doc,
                                 const SupervisedDocs& docs = {},
                                 UnfittedScoreName naming = UnfittedScoreName::estimator) {
  return {full_name, frame::class_doc(name, sig, doc), supervised_methods(docs, naming), nullptr,
          supervised_slots<New>()};
}

// extract_estimator's row for the class Py: not_this_class for an object of
// another class; otherwise a clone of the estimator, taken under the shared
// borrow and the state mutex (the object is left as it was).
Extraction extract_supervised(PyObject* obj, bool is_this_class, std::unique_ptr<quorvel::ml::DynEstimator>& out);

template <class Py>
Extraction extract_supervised_row(PyObject* obj, std::unique_ptr<quorvel::ml::DynEstimator>& out) {
  return extract_supervised(obj, Py::check(obj), out);
}

}  // namespace quorvel::python::ml

// Declares the class Def <Name>Class over SupervisedValue and Py<Name>, its
// frame::Class; the class file defines <Name>Class::spec().
#define QV_SUPERVISED_CLASS(Name)               \
  struct Name##Class {                          \
    using Value = SupervisedValue;              \
    static constexpr const char* kName = #Name; \
    static frame::ClassSpec spec();             \
  };                                            \
  using Py##Name = frame::Class<Name##Class>;
