/*
 * Binds the engine and its declarative workflow to Python: argument parsing, conversion, locking
 * and error translation around calls into the C++ engine. MlEngine's constructor builds an engine;
 * workflow() turns Python arguments into a WorkflowState and wraps it in an MlWorkflow; run()
 * trains from that state against an engine passed in and stores the best model; predict() reads
 * that model. The configuration is only read after workflow() returns, whereas `fitted` changes
 * with each successful run, so the code here touches it only under fitted_mutex.
 */
#include "ml/engine/ml_engine_class.hpp"

#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "frame/method_call.hpp"
#include "ml/engine/engine_args.hpp"
#include "ml/engine/param_grid.hpp"
#include "ml/extract_estimator.hpp"
#include "ml/float64_arrays.hpp"
#include "ml/ml_frame.hpp"

namespace quorvel::python::ml {

namespace engine = quorvel::ml::engine;

namespace {

// ---------------------------------------------------------------------------
// MlEngine

constexpr frame::Param kNewParams[] = {{"model_dir", false}};
constexpr frame::Signature kNewSig{"MlEngine.__new__()", kNewParams, 1};

// The engine is built completely before any Python object exists, so a failure leaves no instance
// behind, and one made here holds an engine, which the other methods dereference without a null
// check.
PyObject* engine_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kNewSig, args, nargs, kwnames)) return nullptr;
  engine::MlEngineBuilder builder;
  if (frame::given(a[0])) {
    std::string_view dir;
    if (!frame::arg_str(a[0], a.name(0), dir)) return nullptr;
    builder.model_dir = std::filesystem::path(std::string(dir));
  }
  auto built = std::move(builder).build();
  if (!built) return ml_error_to_py(built.error());
  return PyMlEngine::create_in(type, {std::make_unique<engine::MlEngine>(std::move(*built))});
}

std::optional<std::string> model_dir_text(const engine::MlEngine& e) {
  if (!e.model_dir()) return std::nullopt;
  return e.model_dir()->string();
}

PyObject* engine_repr(PyObject* self) {
  frame::SharedBorrow b;
  if (!b.take(PyMlEngine::of(self)->borrow)) return nullptr;
  engine::MlEngine& e = *PyMlEngine::of(self)->value.engine;
  auto runs = e.tracker().list_runs();
  // A run listing that fails counts as 0, so that __repr__ does not raise for it.
  const std::size_t n_runs = runs ? runs->size() : 0;
  return frame::str("MlEngine(model_dir=" + repr_optional_text(model_dir_text(e)) +
                    ", models=" + std::to_string(e.registry().list().size()) + ", runs=" + std::to_string(n_runs) +
                    ")");
}

constexpr frame::Signature kModelDirSig{"MlEngine.model_dir()", {}, 0};

PyObject* model_dir(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyMlEngine, 0> call;
  if (!call.begin(kModelDirSig, self, args, nargs, kwnames)) return nullptr;
  const std::optional<std::string> dir = model_dir_text(*call.value().engine);
  if (!dir) return frame::none();
  // Decoding with "replace" turns bytes that are not UTF-8 into U+FFFD, so an unusual path is
  // shown rather than raised as an error.
  return PyUnicode_DecodeUTF8(dir->data(), static_cast<Py_ssize_t>(dir->size()), "replace");
}

// workflow() reads arguments by position in this table, so entries and the call[i] indexes move
// together. The quoted defaults are only text: the values used are the "accuracy" set in
// workflow() and the initialisers of WorkflowState, so a changed default is edited in both places.
constexpr frame::Param kWorkflowParams[] = {{"estimator"},
                                            {"param_grid"},
                                            {"scoring", false, "\"accuracy\""},
                                            {"cv", false, "5"},
                                            {"cv_shuffle", false, "True"},
                                            {"cv_seed", false},
                                            {"register_as", false},
                                            {"track_experiment", false}};
constexpr frame::Signature kWorkflowSig{"MlEngine.workflow()", kWorkflowParams, 8};

// Converts all arguments into a fresh WorkflowState and trains nothing. Each failure returns with
// the exception set by the converter, and the unique_ptr frees what was filled in so far.
PyObject* workflow(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyMlEngine, 8> call;
  if (!call.begin(kWorkflowSig, self, args, nargs, kwnames)) return nullptr;
  auto state = std::make_unique<WorkflowState>();
  // Only the type is checked here; the contents are converted last. So a param_grid that is no
  // dict is reported before a bad estimator, and a bad candidate list after it.
  if (!frame::arg_dict(call[1], call.name(1))) return nullptr;
  std::string_view scoring = "accuracy";
  if (call[2] != nullptr && !frame::arg_str(call[2], call.name(2), scoring)) return nullptr;
  state->scoring = std::string(scoring);
  if ((call[3] != nullptr && !frame::arg_u64(call[3], call.name(3), state->cv)) ||
      (call[4] != nullptr && !frame::arg_flag(call[4], call.name(4), state->cv_shuffle)) ||
      !optional_u64(call[5], call.name(5), state->cv_seed) ||
      !optional_str(call[6], call.name(6), state->register_as) ||
      !optional_str(call[7], call.name(7), state->track_experiment)) {
    return nullptr;
  }
  std::unique_ptr<quorvel::ml::DynEstimator> estimator = extract_estimator(call[0]);
  if (!estimator) return nullptr;
  state->estimator = std::move(estimator);
  if (!param_grid_from_py(call[1], state->param_grid)) return nullptr;
  // `fitted` is still null here, which is how predict() and __repr__ tell a workflow that has not
  // run.
  return PyMlWorkflow::create({std::move(state)});
}

// CPython keeps pointing into this table and reads it up to the closing entry, so it needs static
// storage and new methods go above end_of_methods().
PyMethodDef kEngineMethods[] = {
    frame::method<&evaluate_classification>(
        "evaluate_classification", kEvaluateClassificationSig,
        "Full classification evaluation returning the confusion matrix, classification report, ROC curve, "
        "AUC and feature importance.\n\n`y_scores` (probabilities) enables the ROC curve and AUC. A "
        "`tracker_run_id` that does not exist raises (fail-closed)."),
    frame::method<&evaluate_regression>(
        "evaluate_regression", kEvaluateRegressionSig,
        "Full regression evaluation returning the prediction scatter, residual distribution and feature "
        "importance.\n\n`n_bins` controls the residual histogram."),
    frame::method<&model_dir>("model_dir", kModelDirSig,
                              "The filesystem model directory, or `None` for an in-memory engine."),
    frame::method<&workflow>(
        "workflow", kWorkflowSig,
        "Builds a declarative workflow: grid search, evaluate, optionally register and track.\n\n"
        "`estimator` is a live estimator object (built-in or a class registered with the estimator "
        "registry); `param_grid` maps each hyperparameter name to a list of candidate values. "
        "`register_as` and `track_experiment` switch on registration and tracking; without them the "
        "result's `registered_version` and `tracker_run_id` are None (no fabricated id). `scoring` "
        "defaults to \"accuracy\" as the engine's workflow builder does (GridSearchCV defaults to "
        "\"r2\"): a regression estimator needs a regression metric passed explicitly, because "
        "\"accuracy\" compares continuous predictions by exact equality and scores near 0 across the "
        "grid instead of raising."),
    frame::end_of_methods(),
};

PyType_Slot kEngineSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&engine_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&engine_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// MlWorkflow

PyObject* workflow_repr(PyObject* self) {
  frame::SharedBorrow b;
  if (!b.take(PyMlWorkflow::of(self)->borrow)) return nullptr;
  WorkflowState& s = *PyMlWorkflow::of(self)->value.state;
  bool run = false;
  {
    // Held just long enough to test the pointer. The settings printed below need no lock, as
    // nothing here writes them after workflow().
    StateLock held = lock_state_or_raise(s.fitted_mutex);
    if (!held) return nullptr;
    run = s.fitted != nullptr;
  }
  return frame::str("MlWorkflow(scoring='" + s.scoring + "', cv=" + std::to_string(s.cv) +
                    ", register=" + repr_optional_text(s.register_as) +
                    ", track=" + repr_optional_text(s.track_experiment) + ", " + (run ? "run" : "not-run") + ")");
}

PyObject* optional_text_to_py(const std::optional<std::string>& text) {
  return text ? frame::str(*text) : frame::none();
}

// Builds the dict returned by run(). It leaves best_model alone, so run() can still move the model
// out afterwards.
PyObject* run_result_to_py(const engine::MlWorkflowResult& r) {
  frame::Ref d = frame::Ref::steal(PyDict_New());
  if (!d) return nullptr;
  // Each entry is a new reference, or nullptr if its creation failed; none is checked until the
  // loop.
  const std::pair<const char*, PyObject*> items[] = {
      {"best_params", params_to_pydict(r.best_params)},
      {"best_score", PyFloat_FromDouble(r.best_score)},
      {"scoring", frame::str(r.scoring)},
      {"registered_model_name", optional_text_to_py(r.registered_model_name)},
      {"registered_version",
       r.registered_version ? PyLong_FromUnsignedLong(*r.registered_version) : frame::none()},
      {"tracker_run_id", optional_text_to_py(r.tracker_run_id)},
  };
  bool ok = true;
  // Goes through the whole array even after a failure: each pass takes over one reference, and
  // stopping early would leak the rest. `ok` only blocks further inserts.
  for (const auto& [key, value] : items) {
    frame::Ref v = frame::Ref::steal(value);
    if (ok && (!v || PyDict_SetItemString(d.get(), key, v.get()) != 0)) ok = false;
  }
  return ok ? d.release() : nullptr;
}

constexpr frame::Param kRunParams[] = {{"x"}, {"y"}, {"engine"}};
constexpr frame::Signature kRunSig{"MlWorkflow.run()", kRunParams, 3};

// Order matters: the inputs and the engine are checked first, then the search runs, then the
// result dict is made, and only then is the stored model replaced. A failure at any earlier step
// leaves the previous model available to predict().
PyObject* run(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyMlWorkflow, 3> call;
  if (!call.begin(kRunSig, self, args, nargs, kwnames)) return nullptr;
  WorkflowState& s = *call.value().state;
  Array2 x;
  Array1 y;
  if (!extract_array2_f64(call[0], call.name(0), x) || !extract_array1_f64(call[1], call.name(1), y)) return nullptr;
  // Declared at function scope so that the borrow on the engine lasts through the search, which
  // uses `target` while other Python threads may run.
  frame::SharedBorrow engine_borrow;
  auto* engine_obj = PyMlEngine::extract(call[2], call.name(2), engine_borrow);
  if (engine_obj == nullptr) return nullptr;
  engine::MlEngine& target = *engine_obj->value.engine;

  engine::MlWorkflowBuilder builder;
  // The clone is made while the interpreter lock is still held and gives this run its own
  // estimator.
  builder.estimator(std::shared_ptr<const quorvel::ml::DynEstimator>(s.estimator->clone_box()))
      .param_grid(s.param_grid)
      .scoring(s.scoring)
      .cv(s.cv)
      .cv_shuffle(s.cv_shuffle)
      .cv_seed(s.cv_seed);
  if (s.register_as) builder.register_as(*s.register_as);
  if (s.track_experiment) builder.track_experiment(*s.track_experiment);
  // Views into x and y, which must outlive the call below; builder.data copies from them there.
  const quorvel::ml::MatrixView xv = x.view();
  const quorvel::ml::VectorView yv = y.view();
  // The copies, the search and the follow-ups all run without the
  // interpreter lock: a Python estimator's fits on the pool take it back.
  auto outcome = bridge::call_released([&]() -> Result<engine::MlWorkflowResult, quorvel::ml::MlError> {
    builder.data(xv, yv);
    // A rejected configuration returns from the lambda here, so build and search errors share the
    // one translation below.
    QV_TRY_ASSIGN(engine::MlWorkflow built, builder.build());
    return std::move(built).run(target);
  });
  if (!outcome) return ml_error_to_py(outcome.error());
  frame::Ref result = frame::Ref::steal(run_result_to_py(*outcome));
  if (!result) return nullptr;
  std::unique_ptr<quorvel::ml::DynFittedModel> previous;
  {
    StateLock held = lock_state_or_raise(s.fitted_mutex);
    if (!held) return nullptr;
    // Only pointers move under the lock. On the first run `previous` receives null and its reset
    // does nothing.
    previous = std::exchange(s.fitted, std::move(outcome->best_model));
  }
  // A Python model's release runs Python code: outside the lock.
  previous.reset();
  return result.release();
}

constexpr frame::Param kPredictParams[] = {{"x"}};
constexpr frame::Signature kPredictSig{"MlWorkflow.predict()", kPredictParams, 1};

PyObject* predict(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyMlWorkflow, 1> call;
  if (!call.begin(kPredictSig, self, args, nargs, kwnames)) return nullptr;
  WorkflowState& s = *call.value().state;
  Array2 x;
  // Converted before the lock is taken, so a bad x raises without touching fitted_mutex.
  if (!extract_array2_f64(call[0], call.name(0), x)) return nullptr;
  StateLock held = lock_state_or_raise(s.fitted_mutex);
  if (!held) return nullptr;
  if (!s.fitted) {
    frame::raise(PyExc_RuntimeError, "MlWorkflow has not been run yet -- call run(x, y, engine) first");
    return nullptr;
  }
  const quorvel::ml::MatrixView xv = x.view();
  // A reference into `fitted`: it stays valid because run() needs the same mutex to replace the
  // model, so `held` has to live until the prediction is done.
  const quorvel::ml::DynFittedModel& model = *s.fitted;
  auto predicted = engine_call(xv.size(), [&] { return model.predict(xv); });
  if (!predicted) return ml_error_to_py(predicted.error());
  return owned_array(std::move(*predicted));
}

PyMethodDef kWorkflowMethods[] = {
    frame::method<&run>("run", kRunSig,
                        "Executes the workflow against x and y using the engine's registry and experiment "
                        "tracker; returns the result dict. The fitted best model is kept for `predict`."),
    frame::method<&predict>("predict", kPredictSig,
                            "Predicts with the best model found by `run`; raises RuntimeError when `run` has "
                            "not yet been called."),
    frame::end_of_methods(),
};

// No Py_tp_new entry, unlike MlEngine: instances come from workflow() through
// PyMlWorkflow::create.
PyType_Slot kWorkflowSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&workflow_repr>)},
    {0, nullptr},
};

}  // namespace

// Returns true once the lock has been poisoned. With a lock poisoned earlier, taking it fails and
// the result is false with the exception set.
bool poison_workflow_lock(PyObject* workflow) {
  if (!PyMlWorkflow::check(workflow)) {
    frame::raise_not_instance(workflow, "MlWorkflow", "workflow");
    return false;
  }
  WorkflowState& s = *PyMlWorkflow::of(workflow)->value.state;
  try {
    StateLock held = lock_state_or_raise(s.fitted_mutex);
    if (!held) return false;
    // Throwing destroys the StateLock during unwinding, which is what poisons the mutex; a plain
    // return would release it normally. The exception is caught just outside and never reaches
    // Python.
    throw std::runtime_error("failed while holding the lock");
  } catch (const std::runtime_error&) {
  }
  return true;
}

frame::ClassSpec MlEngineClass::spec() {
  return {"quorvel.ml.MlEngine",
          frame::class_doc(
              "MlEngine", kNewSig,
              "ML engine environment composing a model registry and an experiment tracker.\n\n"
              "Without `model_dir` both live in memory; with it the registry lives in that directory "
              "(created with its parents when missing). The two evaluators return the same JSON-shaped "
              "dicts as the engine's records and log headline metrics to the engine's tracker when a "
              "`tracker_run_id` is given. `workflow` accepts the same live estimator objects as "
              "GridSearchCV (built-in estimators and classes registered with the estimator registry)."),
          kEngineMethods, nullptr, kEngineSlots};
}

frame::ClassSpec MlWorkflowClass::spec() {
  return {"quorvel.ml.MlWorkflow",
          "Declarative ML workflow composing grid search, cross-validation, optional registration and "
          "optional tracking.\n\nMade by `MlEngine.workflow`; keeps the fitted best model so that `predict` "
          "works after `run`.",
          kWorkflowMethods, nullptr, kWorkflowSlots};
}

}  // namespace quorvel::python::ml
