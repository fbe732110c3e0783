// Python estimators taken by the engine (a pipeline step, a search's
// estimator, a model handed to the inference server): extract_estimator
// gives the boxed DynEstimator for a Python object. The module has no
// estimator classes of its own yet, so every object becomes a
// PyEstimatorAdapter holding it and the __name__ of its class ("<custom>"
// when that cannot be read; no Python error is left set). Needs the lock.
#pragma once

#include <Python.h>

#include <memory>

#include "ml/core/estimator.hpp"

namespace quorvel::python::ml {

std::unique_ptr<quorvel::ml::DynEstimator> extract_estimator(PyObject* estimator);

}  // namespace quorvel::python::ml
