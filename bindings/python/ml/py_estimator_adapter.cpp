#include "ml/py_estimator_adapter.hpp"

#include <variant>

#include "bridge/interpreter_exit.hpp"
#include "ml/float64_arrays.hpp"

namespace quorvel::python::ml {

namespace {

using quorvel::ml::MlError;

// The interpreter lock and the exit gate for one call from any thread. The
// gate is entered before the lock is taken, so a closing gate waits for the
// call and a closed one is never passed.
class PythonCall {
 public:
  PythonCall() : entered_(enter_python_callback()) {
    if (entered_) state_ = PyGILState_Ensure();
  }
  PythonCall(const PythonCall&) = delete;
  PythonCall& operator=(const PythonCall&) = delete;
  ~PythonCall() {
    if (!entered_) return;
    PyGILState_Release(state_);
    leave_python_callback();
  }
  bool entered() const noexcept { return entered_; }

 private:
  bool entered_;
  PyGILState_STATE state_{};
};

MlError interpreter_exiting_error() { return MlError::invalid_input("interpreter is exiting"); }

}  // namespace

std::string take_exception_text() {
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  frame::Ref type_ref = frame::Ref::steal(type), value_ref = frame::Ref::steal(value),
             traceback_ref = frame::Ref::steal(traceback);
  if (!value_ref) return {};
  frame::Ref text = frame::Ref::steal(PyObject_Str(value_ref.get()));
  Py_ssize_t size = 0;
  const char* utf8 = text ? PyUnicode_AsUTF8AndSize(text.get(), &size) : nullptr;
  if (utf8 == nullptr) {
    PyErr_Clear();
    return frame::type_qualname(value_ref.get());
  }
  return std::string(utf8, static_cast<std::size_t>(size));
}

Result<std::unique_ptr<quorvel::ml::DynFittedModel>, MlError> PyEstimatorAdapter::fit(
    quorvel::ml::MatrixView x, quorvel::ml::VectorView y, const quorvel::ml::FitOptions&) const {
  PythonCall call;
  if (!call.entered()) return Err(interpreter_exiting_error());
  frame::maybe_drain_pending_releases();
  // Every reference below is dropped before the call gives the lock back.
  frame::Ref x_array = matrix_to_numpy(x);
  frame::Ref y_array = x_array ? vector_to_numpy(y) : frame::Ref();
  if (!y_array) return Err(MlError::invalid_input(name_ + ".fit(): the input arrays were not made: " + take_exception_text()));
  frame::Ref fit_name = frame::Ref::steal(PyUnicode_FromString("fit"));
  frame::Ref fitted;
  if (fit_name) {
    PyObject* args[] = {estimator_.get(), x_array.get(), y_array.get()};
    fitted = frame::Ref::steal(
        PyObject_VectorcallMethod(fit_name.get(), args, 3 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
  }
  if (!fitted) return Err(MlError::invalid_input(name_ + ".fit() raised: " + take_exception_text()));
  const int has_predict = PyObject_HasAttrString(fitted.get(), "predict");  // clears any error of the lookup
  if (has_predict != 1) {
    PyErr_Clear();
    return Err(MlError::invalid_input(name_ +
                                      ".fit() must return an object with a predict() method (sklearn returns self)"));
  }
  return std::unique_ptr<quorvel::ml::DynFittedModel>(
      std::make_unique<PyFittedModel>(frame::SharedRef(fitted.get()), name_));
}

Result<std::unique_ptr<quorvel::ml::DynEstimator>, MlError> PyEstimatorAdapter::with_params(
    const quorvel::ml::ParamMap&) const {
  return Err(MlError::unsupported(name_ + ": the parameters of a Python estimator are set in Python"));
}

std::unique_ptr<quorvel::ml::DynEstimator> PyEstimatorAdapter::clone_box() const {
  return std::unique_ptr<quorvel::ml::DynEstimator>(new PyEstimatorAdapter(estimator_, name_));
}

Result<std::vector<double>, MlError> PyFittedModel::predict(quorvel::ml::MatrixView x) const {
  PythonCall call;
  if (!call.entered()) return Err(interpreter_exiting_error());
  frame::maybe_drain_pending_releases();
  frame::Ref x_array = matrix_to_numpy(x);
  if (!x_array) {
    return Err(MlError::invalid_input(name_ + ".predict(): the input array was not made: " + take_exception_text()));
  }
  frame::Ref predicted = frame::Ref::steal(PyObject_CallMethod(fitted_.get(), "predict", "O", x_array.get()));
  if (!predicted) return Err(MlError::invalid_input(name_ + ".predict() raised: " + take_exception_text()));
  auto values = float64_values(predicted.get());
  if (auto* why = std::get_if<std::string>(&values)) {
    return Err(MlError::invalid_input(name_ + ".predict() must return a one-dimensional float64 numpy array, " + *why));
  }
  auto& out = std::get<std::vector<double>>(values);
  if (out.size() != x.rows()) {
    return Err(MlError::invalid_input(name_ + ".predict() returned " + std::to_string(out.size()) + " values for " +
                                      std::to_string(x.rows()) + " rows"));
  }
  return std::move(out);
}

}  // namespace quorvel::python::ml
