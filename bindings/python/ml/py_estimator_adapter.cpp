/*
 * Lets the engine fit, clone, re-parameterise and predict with a Python object. Each entry point
 * but clone_box first opens a PythonCall and gives up if it did not enter, then copies matrices
 * into NumPy arrays, calls the object's method and turns a Python exception into an MlError or, in
 * get_params, into an empty map. The fits_a_copy_ flag decides whose object is touched: clone_box
 * sets it, with_params hands it on, and fit and with_params deep-copy the object when it is set. A
 * successful fit yields a PyFittedModel, which keeps what the Python fit returned and serves
 * predict.
 */
#include "ml/py_estimator_adapter.hpp"

#include <variant>

#include "ml/float64_arrays.hpp"
#include "ml/ml_frame.hpp"
#include "ml/numpy_api.hpp"
#include "ml/python_call.hpp"

namespace quorvel::python::ml {

namespace {

using quorvel::ml::MlError;
using quorvel::ml::ParamMap;
using quorvel::ml::ParamValue;

// The pending exception's str() alone, and with its type name first.
std::string exception_text() { return frame::take_error_text(false); }
std::string error_text() { return frame::take_error_text(true); }

// Whether obj has the attribute; any error of the lookup answers no.
bool has_attribute(PyObject* obj, const char* name) {
  // The lookup can itself run Python code, such as a property or __getattr__, so it may raise
  // anything; the error is cleared so that the caller's next step starts with none pending.
  frame::Ref value = frame::Ref::steal(PyObject_GetAttrString(obj, name));
  PyErr_Clear();
  return static_cast<bool>(value);
}

// The parameter a get_params value becomes, or nullopt when it is left out.
std::optional<ParamValue> param_of(PyObject* v) {
  // Bools go first because Python's bool is a subclass of int: True would otherwise become the
  // integer 1. numpy_ready() stands before the NumPy scalar test since that macro reads NumPy's
  // API table.
  if (PyBool_Check(v) || (numpy_ready() && PyArray_IsScalar(v, Bool))) {
    return ParamValue::boolean(PyObject_IsTrue(v) == 1);
  }
  // An error still pending here would make a genuine -1 look like a failed conversion in the next
  // test.
  PyErr_Clear();
  const long long i = PyLong_AsLongLong(v);
  // -1 is both a valid value and the failure mark, so only a pending error tells them apart: -1
  // gives integer(-1), while 2**70 overflows and goes on to the float attempt, which takes it.
  if (!(i == -1 && PyErr_Occurred())) return ParamValue::integer(i);
  PyErr_Clear();
  const double d = PyFloat_AsDouble(v);
  if (!(d == -1.0 && PyErr_Occurred())) return ParamValue::real(d);
  PyErr_Clear();
  // A str gets this far even when it reads like a number, because PyFloat_AsDouble does not parse
  // text: "1.5" stays text.
  if (PyUnicode_Check(v)) {
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(v, &size);
    if (utf8 != nullptr) return ParamValue::text(std::string(utf8, static_cast<std::size_t>(size)));
    // A str with a lone surrogate has no UTF-8 form; it is left out like any other value that does
    // not fit.
    PyErr_Clear();
    return std::nullopt;
  }
  if (v == Py_None) return ParamValue::none();
  return std::nullopt;
}

}  // namespace

Result<std::unique_ptr<quorvel::ml::DynFittedModel>, MlError> PyEstimatorAdapter::fit(
    quorvel::ml::MatrixView x, quorvel::ml::VectorView y, const quorvel::ml::FitOptions&) const {
  PythonCall call;
  if (!call.entered()) return Err(interpreter_exiting_error());
  // Every reference below is dropped before the call gives the lock back.
  frame::Ref target = frame::Ref::borrow(estimator_.get());
  if (fits_a_copy_) {
    frame::Ref copy_module = frame::Ref::steal(PyImport_ImportModule("copy"));
    // A failed import skips the call and leaves target null with the import's error pending, so
    // one check below reports both failures.
    target = frame::Ref::steal(copy_module ? PyObject_CallMethod(copy_module.get(), "deepcopy", "O", target.get())
                                           : nullptr);
    if (!target) return Err(MlError::invalid_input(name_ + ": copy.deepcopy failed: " + error_text()));
  }
  frame::Ref x_array = matrix_to_numpy(x);
  // y is converted only once x succeeded, so a null y_array stands for either failure and the
  // first error is the one reported.
  frame::Ref y_array = x_array ? vector_to_numpy(y) : frame::Ref();
  if (!y_array) return Err(MlError::invalid_input(name_ + ".fit() raised: " + exception_text()));
  frame::Ref fit_name = frame::Ref::steal(PyUnicode_FromString("fit"));
  frame::Ref fitted;
  if (fit_name) {
    // The vectorcall form takes the receiver as args[0], hence a count of 3 for two real
    // arguments. The offset flag permits the callee to change args[0] temporarily, which this
    // local array allows.
    PyObject* args[] = {target.get(), x_array.get(), y_array.get()};
    fitted = frame::Ref::steal(
        PyObject_VectorcallMethod(fit_name.get(), args, 3 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
  }
  if (!fitted) return Err(MlError::invalid_input(name_ + ".fit() raised: " + exception_text()));
  // Checked at fit so that a fit returning None is reported here and not at the first predict.
  if (!has_attribute(fitted.get(), "predict")) {
    return Err(MlError::invalid_input(name_ +
                                      ".fit() must return an object with a predict() method (sklearn returns self)"));
  }
  return std::unique_ptr<quorvel::ml::DynFittedModel>(
      std::make_unique<PyFittedModel>(frame::SharedRef(fitted.get()), name_));
}

ParamMap PyEstimatorAdapter::get_params() const {
  PythonCall call;
  if (!call.entered()) return {};
  if (!has_attribute(estimator_.get(), "get_params")) return {};
  frame::Ref params = frame::Ref::steal(PyObject_CallMethod(estimator_.get(), "get_params", nullptr));
  if (!params || !PyDict_Check(params.get())) {
    PyErr_Clear();
    return {};
  }
  ParamMap out;
  Py_ssize_t pos = 0;
  PyObject *key, *value;
  while (PyDict_Next(params.get(), &pos, &key, &value)) {
    // One key that is not a str discards the entries already gathered too: {"alpha": 1.0, 3: 2}
    // gives an empty map, whereas an unsuitable value drops only its own entry.
    if (!PyUnicode_Check(key)) return {};
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(key, &size);
    if (utf8 == nullptr) {
      PyErr_Clear();
      return {};
    }
    // The dict may be changed by a value's conversion hooks: hold the pair.
    frame::Ref held_key = frame::Ref::borrow(key), held_value = frame::Ref::borrow(value);
    std::string name(utf8, static_cast<std::size_t>(size));
    if (auto p = param_of(held_value.get())) out.insert_or_assign(std::move(name), std::move(*p));
  }
  PyErr_Clear();
  return out;
}

Result<std::unique_ptr<quorvel::ml::DynEstimator>, MlError> PyEstimatorAdapter::with_params(
    const ParamMap& params) const {
  PythonCall call;
  if (!call.entered()) return Err(interpreter_exiting_error());
  const bool has_set_params = has_attribute(estimator_.get(), "set_params");
  // All values are converted before the estimator is touched, so a failed conversion leaves it
  // unchanged.
  frame::Ref dict = frame::Ref::steal(params_to_pydict(params));
  if (!dict) return Err(MlError::invalid_input("set_params: " + error_text()));
  // A clone shares its object with the prototype and with every other
  // clone: set_params on it would re-parameterise the caller's object and
  // the search's other candidates, which fit side by side.
  frame::Ref source = frame::Ref::borrow(estimator_.get());
  if (fits_a_copy_ && has_set_params) {
    frame::Ref copy_module = frame::Ref::steal(PyImport_ImportModule("copy"));
    source = frame::Ref::steal(copy_module ? PyObject_CallMethod(copy_module.get(), "deepcopy", "O", source.get())
                                           : nullptr);
    if (!source) return Err(MlError::invalid_input(name_ + ": copy.deepcopy failed: " + error_text()));
  }
  frame::Ref holder;
  if (has_set_params) {
    frame::Ref method = frame::Ref::steal(PyObject_GetAttrString(source.get(), "set_params"));
    // PyObject_Call wants a positional tuple even when everything is passed by keyword. Each null
    // skips the next step, keeping the first error for the check below.
    frame::Ref no_args = frame::Ref::steal(method ? PyTuple_New(0) : nullptr);
    holder = frame::Ref::steal(no_args ? PyObject_Call(method.get(), no_args.get(), dict.get()) : nullptr);
    if (!holder) return Err(MlError::invalid_input("set_params raised: " + exception_text()));
  } else {
    frame::Ref copy_module = frame::Ref::steal(PyImport_ImportModule("copy"));
    if (!copy_module) return Err(MlError::invalid_input("copy import failed: " + error_text()));
    // The copy is shallow: attributes set below land on the new object alone, but objects inside
    // it stay shared with the original.
    holder = frame::Ref::steal(PyObject_CallMethod(copy_module.get(), "copy", "O", estimator_.get()));
    if (!holder) return Err(MlError::invalid_input("copy.copy failed: " + error_text()));
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(dict.get(), &pos, &key, &value)) {
      // The first refusal ends the loop, and the half-changed copy is dropped with holder.
      if (PyObject_SetAttr(holder.get(), key, value) != 0) {
        const std::string why = error_text();  // taken first: the key is read with no error pending
        Py_ssize_t size = 0;
        const char* utf8 = PyUnicode_AsUTF8AndSize(key, &size);
        PyErr_Clear();
        return Err(MlError::invalid_input("setattr " + (utf8 ? std::string(utf8, size) : std::string()) + ": " + why));
      }
    }
  }
  // Passing fits_a_copy_ on keeps a clone's descendants clones. The SharedRef takes its own
  // reference before holder lets go.
  return std::unique_ptr<quorvel::ml::DynEstimator>(new PyEstimatorAdapter(
      frame::SharedRef(holder.get()), name_, has_transform_, fits_a_copy_));
}

// Runs no Python method: the same object is shared and only the flag changes, so the cost or
// failure of a deep copy shows up later, in fit or with_params.
std::unique_ptr<quorvel::ml::DynEstimator> PyEstimatorAdapter::clone_box() const {
  return std::unique_ptr<quorvel::ml::DynEstimator>(new PyEstimatorAdapter(estimator_, name_, has_transform_, true));
}

Result<std::vector<double>, MlError> PyFittedModel::predict(quorvel::ml::MatrixView x) const {
  PythonCall call;
  if (!call.entered()) return Err(interpreter_exiting_error());
  frame::Ref x_array = matrix_to_numpy(x);
  frame::Ref predicted =
      frame::Ref::steal(x_array ? PyObject_CallMethod(fitted_.get(), "predict", "O", x_array.get()) : nullptr);
  if (!predicted) return Err(MlError::invalid_input(name_ + ".predict() raised: " + exception_text()));
  // Holds either the converted values or a text saying why the conversion failed; with 3 rows and
  // 2 values the conversion succeeds and the length test below supplies the reason.
  auto values = pyobject_to_float64_vector(predicted.get());
  std::string why;
  if (auto* text = std::get_if<std::string>(&values)) {
    why = std::move(*text);
  } else if (std::get<std::vector<double>>(values).size() != x.rows()) {
    // The engine pairs predictions with rows (scores, chunks): a short or
    // long answer is refused here rather than read past.
    why = "got " + std::to_string(std::get<std::vector<double>>(values).size()) + " values for " +
          std::to_string(x.rows()) + " rows";
  }
  if (!why.empty()) {
    return Err(MlError::invalid_input(name_ + ".predict() must return a 1-D numpy.ndarray (n_samples,) of float64: " +
                                      why));
  }
  return std::move(std::get<std::vector<double>>(values));
}

}  // namespace quorvel::python::ml
