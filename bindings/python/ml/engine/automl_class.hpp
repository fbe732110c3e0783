// AutoMl: the engine's automated model search (src/ml/engine/automl/) from
// Python, a namespace of two static methods, classify and regress, over
// the built-in candidate tables. Not instantiable.
//
// A call reads x and y in place (float64 arrays, 2-D and 1-D), then the
// optional config dict: "scoring" (str), "cv_folds", "max_estimators",
// "random_state", "max_trials" (unsigned ints) and "time_budget_secs" (a
// float), looked up in that order, other keys ignored. A present key is
// converted even when it holds None, so None is refused; the conversion's
// TypeError (OverflowError for a negative int) is raised as it comes,
// without an argument note. The search then runs with the interpreter lock
// released (every candidate is a built-in estimator). Engine errors are
// RuntimeError with their display text. The result dict holds "rankings"
// (each "estimator_name", "best_params", "best_score", "rank"),
// "best_estimator_name", "best_score", "scoring", "elapsed_secs" and
// "early_stop", in that order; the fitted best model is dropped.
//
// Needs the interpreter lock; nullptr means a Python error is set.
#pragma once

#include <Python.h>

#include "frame/frame.hpp"
#include "ml/engine/automl/automl.hpp"

namespace quorvel::python::ml {

struct AutoMlClass {
  struct Value {};
  static constexpr const char* kName = "AutoMl";
  static frame::ClassSpec spec();
};
using PyAutoMl = frame::Class<AutoMlClass>;

// The config dict as the search's configuration; false with the
// conversion's error set.
bool automl_config_from_py(PyObject* dict, quorvel::ml::engine::AutoMlConfig& out);
PyObject* automl_result_to_py(const quorvel::ml::engine::AutoMlResult& result);

}  // namespace quorvel::python::ml
