// extract_estimator: the unfitted engine estimator for a Python estimator
// object, for everything that fits what Python hands it (a pipeline's final
// step, a search's estimator, a model the inference server loads).
//
//   1. An instance of one of the built-in supervised estimator classes
//      (the table in extract_estimator.cpp, checked in its order): a clone
//      of the estimator the object holds, taken under a shared borrow of
//      the object and its state lock (poisoned: RuntimeError "internal
//      state corrupted (lock poisoned)"); the object is left as it was.
//   2. An instance of a class registered as a predictor, or as predictor
//      and transformer, or of a subclass of one (lookup_py_estimator_kind):
//      a PyEstimatorAdapter fitting the object itself, named for the
//      class's __name__ ("<custom>" when it cannot be read).
//   3. Anything else: TypeError "Pipeline final estimator must be a
//      built-in supervised estimator or a class registered via
//      `quorvel.ml.register_estimator`. Got '<C>'. Register a custom class
//      with: `quorvel.ml.register_estimator(<C>)` — the class must define
//      fit(self, X, y) and predict(self, X)." (<C> the class's __name__, or
//      "<unknown>").
//
// extract_transformer: the unfitted engine transformer for a Python object
// given as a step (a pipeline's transformer steps, the entries of a column
// transformer or a feature union):
//   1. a StandardScaler: a scaler of its own with the object's with_mean
//      and with_std; 2. a PCA: a PCA of the object's settings (both read
//      under a shared borrow; a fitted record of the object is never used
//      nor changed, and the settings never change after construction);
//   3. an instance of a class registered as a transformer, or as predictor
//      and transformer, or of a subclass of one: a PyObjectTransformer over
//      the object itself;
//   4. anything else: TypeError "Pipeline transformer steps must be a
//      built-in transformer (e.g. StandardScaler, PCA) or a class
//      registered via `quorvel.ml.register_estimator`. Got '<C>'. Register
//      a custom class with: `quorvel.ml.register_estimator(<C>)` — the
//      class must define fit(self, X, y=None) and transform(self, X)."
//
// Both need the interpreter lock; nullptr means a Python error is set.
#pragma once

#include <Python.h>

#include <memory>

#include "ml/core/estimator.hpp"

namespace quorvel::python::ml {

std::unique_ptr<quorvel::ml::DynEstimator> extract_estimator(PyObject* estimator);
std::unique_ptr<quorvel::ml::DynTransformer> extract_transformer(PyObject* transformer);

// What a built-in class's row answers for an object.
enum class Extraction { not_this_class, taken, failed };

// A row of the built-in table: its class name, and the extraction that
// answers not_this_class for an object of another class, taken with `out`
// set, or failed with the Python error set.
struct BuiltinEstimatorRow {
  const char* name;
  Extraction (*extract)(PyObject* obj, std::unique_ptr<quorvel::ml::DynEstimator>& out);
};

}  // namespace quorvel::python::ml
