// The registry of user estimator classes, and the engine's list of built-in
// estimators, as module functions:
//
//   register_py_estimator(cls)     cls (so it serves as a class decorator)
//   unregister_py_estimator(cls)   True when cls was registered, else False
//   registered_estimator_ids()     [id(cls), ...], in no defined order
//   list_estimators()              the built-in estimators' names, newest first
//   estimator_count()              their number
//
// A registered class must have `fit` and at least one of `predict` and
// `transform` (looked up on the class, all three before deciding; an error
// other than AttributeError goes to the caller unchanged). Its kind is
// PredictorTransformer (both), Predictor or Transformer. Registering again
// replaces the kind. Errors (TypeError unless said otherwise):
//   "register_estimator: argument must be a class"
//   "register_estimator: class must define a fit(self, X, y=None) method"
//   "register_estimator: class must define predict(self, X) and/or transform(self, X)"
//   "unregister_estimator: argument must be a class"
//   RuntimeError "<function>: registry lock poisoned"
//
// The table is keyed by the class's identity and holds a weak reference to
// it, never a strong one: registering keeps no class alive, and the weak
// reference's callback drops the entry when the class is collected, so a
// later class at the same address is never taken for a collected one. The
// table's lock is held for one insertion, removal, copy or lookup and never
// while Python runs. Needs the interpreter lock.
#pragma once

#include <Python.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvel::python::ml {

enum class PyEstimatorKind : std::uint8_t { PredictorTransformer = 0, Predictor = 1, Transformer = 2 };

// The kind of cls, or of the first class of its __mro__ that is registered
// (the nearest registered base); nullopt when none is, when __mro__ cannot
// be read or is not a tuple, or when the registry is poisoned. Leaves no
// Python error set.
std::optional<PyEstimatorKind> lookup_py_estimator_kind(PyObject* cls);

// The method-table entry of the registry function `name`, or nullptr.
PyMethodDef* estimator_registry_function(std::string_view name);

}  // namespace quorvel::python::ml
