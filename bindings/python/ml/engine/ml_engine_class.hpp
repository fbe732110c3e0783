// MlEngine and MlWorkflow: the engine environment (src/ml/engine/workflow/)
// from Python, a model registry (in memory, or in `model_dir`) and an
// in-memory experiment tracker, with its two evaluators
// (src/ml/engine/evaluation/) and the factory of declared training runs.
//
// MlEngine is held bare and only shared-borrowed; its registry and tracker
// guard their own state. MlWorkflow has no constructor: MlEngine.workflow
// makes it, holding the converted configuration (the estimator as a
// prototype that is never fitted itself) and, behind `fitted`'s StateMutex,
// the best model of its last successful run.
//
// run copies x and y into the engine's workflow, runs the grid search with
// the interpreter lock released (a registered Python estimator's fits take
// it back themselves, each on its own deep copy), then the tracking and the
// registration; an engine error is RuntimeError with its display text and
// leaves `fitted` as it was, while a tracker run or a registration already
// made stays. The new model then replaces the old under `fitted`'s lock.
// predict holds that lock for the whole prediction, so a Python model that
// reaches back into the same workflow gets RuntimeError "Already borrowed";
// a poisoned lock is RuntimeError "internal state corrupted (lock
// poisoned)" from run, predict and __repr__.
//
// Every function needs the interpreter lock; nullptr means a Python error
// is set.
#pragma once

#include <Python.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "frame/binding_helpers.hpp"
#include "frame/frame.hpp"
#include "ml/core/estimator.hpp"
#include "ml/engine/workflow/workflow.hpp"
#include "ml/model_selection/search.hpp"

namespace quorvel::python::ml {

struct MlEngineClass {
  struct Value {
    std::unique_ptr<quorvel::ml::engine::MlEngine> engine;
  };
  static constexpr const char* kName = "MlEngine";
  static frame::ClassSpec spec();
};
using PyMlEngine = frame::Class<MlEngineClass>;

struct WorkflowState {
  std::shared_ptr<const quorvel::ml::DynEstimator> estimator;
  quorvel::ml::model_selection::ParamGrid param_grid;
  std::string scoring;
  std::uint64_t cv = 5;
  bool cv_shuffle = true;
  std::optional<std::uint64_t> cv_seed;
  std::optional<std::string> register_as;
  std::optional<std::string> track_experiment;
  StateMutex fitted_mutex;
  std::unique_ptr<quorvel::ml::DynFittedModel> fitted;
};

struct MlWorkflowClass {
  struct Value {
    std::unique_ptr<WorkflowState> state;
  };
  static constexpr const char* kName = "MlWorkflow";
  static frame::ClassSpec spec();
};
using PyMlWorkflow = frame::Class<MlWorkflowClass>;

// The evaluators of MlEngine's method table (ml_engine_evaluation.cpp).
PyObject* evaluate_classification(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* evaluate_regression(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
extern const frame::Signature kEvaluateClassificationSig;
extern const frame::Signature kEvaluateRegressionSig;

// Test hook: leaves the workflow's `fitted` lock poisoned.
bool poison_workflow_lock(PyObject* workflow);

}  // namespace quorvel::python::ml
