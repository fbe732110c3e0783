// MlEngine's two evaluators: arguments converted in their documented order,
// the engine's evaluation over owned copies, and its record's JSON form
// turned into dicts (keys ascending at every level, non-finite floats and
// absent values None).
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "convert/sequence_args.hpp"
#include "frame/method_call.hpp"
#include "ml/arg_reader.hpp"
#include "ml/engine/engine_args.hpp"
#include "ml/engine/evaluation/evaluation.hpp"
#include "ml/engine/json_conversion.hpp"
#include "ml/engine/ml_engine_class.hpp"
#include "ml/float64_arrays.hpp"
#include "ml/ml_frame.hpp"

namespace quorvel::python::ml {

namespace engine = quorvel::ml::engine;

namespace {

// The order of the rows fixes the indexes evaluate_classification uses, so call[3] is y_scores and
// call[4] the importances pair. The 6 in kEvaluateClassificationSig and in that method's
// MethodCall is the length of this table, and a new row changes both.
constexpr frame::Param kClassificationParams[] = {{"y_true"},
                                                  {"y_pred"},
                                                  {"labels"},
                                                  {"y_scores", false},
                                                  {"feature_importances", false},
                                                  {"tracker_run_id", false}};
// The "16" is only text. The number used when n_bins is absent is the initialiser in
// evaluate_regression, so the two have to change together.
constexpr frame::Param kRegressionParams[] = {{"y_true"},
                                              {"y_pred"},
                                              {"n_bins", false, "16"},
                                              {"feature_importances", false},
                                              {"tracker_run_id", false}};

// None or absent: none; else exactly a tuple of (importances, names).
bool importances_arg(PyObject* o, const char* param, std::optional<engine::FeatureImportanceInput>& out) {
  // Absence counts as success and leaves out as it was, which for the evaluators means no
  // importances.
  if (!frame::given(o)) return true;
  if (!PyTuple_Check(o)) {
    frame::raise_not_instance(o, "tuple", param);
    return false;
  }
  // PyTuple_GET_SIZE does no type check of its own, so it has to come after PyTuple_Check. A tuple
  // of three ends here with "got tuple of length 3".
  if (PyTuple_GET_SIZE(o) != 2) {
    frame::raise(PyExc_ValueError,
                 "expected tuple of length 2, but got tuple of length " + std::to_string(PyTuple_GET_SIZE(o)));
    frame::add_param_note(param);
    return false;
  }
  // Both halves are converted into a local first. If the names fail after the importances were
  // read, out does not end up holding half a pair.
  engine::FeatureImportanceInput input;
  if (!arg_f64_sequence(PyTuple_GET_ITEM(o, 0), param, input.importances) ||
      !arg_str_list(PyTuple_GET_ITEM(o, 1), param, input.names)) {
    return false;
  }
  out = std::move(input);
  return true;
}

std::vector<double> copy_of(const Array1& a) { return a.view().to_vector(); }

// Returns a new reference that the caller owns, or nullptr with RuntimeError raised. JSON that
// parses to something other than an object is refused too, and the Ref then drops the value.
PyObject* evaluation_to_py(const std::string& json_text) {
  frame::Ref value = frame::Ref::steal(json_value_to_py(json_text));
  if (!value) {
    frame::raise_from_pending(PyExc_RuntimeError, "evaluation serialization: failed");
    return nullptr;
  }
  if (!PyDict_Check(value.get())) {
    frame::raise(PyExc_RuntimeError, "evaluation did not serialize to a dict");
    return nullptr;
  }
  return value.release();
}

}  // namespace

const frame::Signature kEvaluateClassificationSig{"MlEngine.evaluate_classification()", kClassificationParams, 6};
const frame::Signature kEvaluateRegressionSig{"MlEngine.evaluate_regression()", kRegressionParams, 5};

PyObject* evaluate_regression(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyMlEngine, 5> call;
  if (!call.begin(kEvaluateRegressionSig, self, args, nargs, kwnames)) return nullptr;
  Array1 y_true, y_pred;
  engine::RegressionEvaluationInput input;
  std::uint64_t n_bins = 16;
  // The chain stops at the first conversion that fails, so with two bad arguments the earlier one
  // is reported. Only a null slot keeps n_bins at 16; an explicit None is not null and goes on to
  // arg_u64.
  if (!extract_array1_f64(call[0], call.name(0), y_true) || !extract_array1_f64(call[1], call.name(1), y_pred) ||
      (call[2] != nullptr && !frame::arg_u64(call[2], call.name(2), n_bins)) ||
      !importances_arg(call[3], call.name(3), input.importances) ||
      !optional_str(call[4], call.name(4), input.run_id)) {
    return nullptr;
  }
  input.n_bins = static_cast<std::size_t>(n_bins);
  input.y_true = copy_of(y_true);
  input.y_pred = copy_of(y_pred);
  engine::MlEngine& e = *call.value().engine;
  // The first argument is the number of values in both arrays together, so 1,000 rows give 2,000.
  // The lambda works on input and the engine alone and touches no Python object. A failed
  // evaluation leaves it early through QV_TRY_ASSIGN and comes out as the error in evaluated.
  auto evaluated = engine_call(input.y_true.size() * 2, [&]() -> Result<std::string, quorvel::ml::MlError> {
    QV_TRY_ASSIGN(const engine::RegressionEvaluation r, engine::evaluate_regression(e, input));
    return engine::to_json(r);
  });
  if (!evaluated) return ml_error_to_py(evaluated.error());
  return evaluation_to_py(*evaluated);
}

PyObject* evaluate_classification(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyMlEngine, 6> call;
  if (!call.begin(kEvaluateClassificationSig, self, args, nargs, kwnames)) return nullptr;
  Array1 y_true, y_pred, y_scores;
  engine::ClassificationEvaluationInput input;
  if (!extract_array1_f64(call[0], call.name(0), y_true) || !extract_array1_f64(call[1], call.name(1), y_pred) ||
      !arg_f64_sequence(call[2], call.name(2), input.labels)) {
    return nullptr;
  }
  // This sits between labels and the importances to keep errors in parameter order: when y_scores
  // and feature_importances are both bad, y_scores is the one reported.
  if (frame::given(call[3])) {
    if (!extract_array1_f64(call[3], call.name(3), y_scores)) return nullptr;
    input.y_scores = copy_of(y_scores);
  }
  if (!importances_arg(call[4], call.name(4), input.importances) ||
      !optional_str(call[5], call.name(5), input.run_id)) {
    return nullptr;
  }
  input.y_true = copy_of(y_true);
  input.y_pred = copy_of(y_pred);
  engine::MlEngine& e = *call.value().engine;
  // Three times the row count, whether or not y_scores was given: 1,000 rows give 3,000 either
  // way.
  auto evaluated = engine_call(input.y_true.size() * 3, [&]() -> Result<std::string, quorvel::ml::MlError> {
    QV_TRY_ASSIGN(const engine::ClassificationEvaluation r, engine::evaluate_classification(e, input));
    return engine::to_json(r);
  });
  if (!evaluated) return ml_error_to_py(evaluated.error());
  return evaluation_to_py(*evaluated);
}

}  // namespace quorvel::python::ml
