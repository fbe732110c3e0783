// The fit bridge for estimators written in Python: PyEstimatorAdapter is the
// engine's DynEstimator over a Python object with a fit method, and
// PyFittedModel the DynFittedModel over what that fit returned. Either may
// be used from any engine thread, pool workers included: each call takes
// the interpreter lock for its Python work (re-entering it when the thread
// already holds it) and leaves the thread's lock state as it found it.
// Their Python references may be dropped on any thread (frame::SharedRef:
// without the lock the release waits for the next holder).
//
// fit(X, y, options): X copied into a new (rows, cols) float64 array, y into
// a one-dimensional one (options are not passed on), then obj.fit(X, y).
// The result R must have a `predict` attribute (an error while looking it
// up counts as none); the fitted model holds R, so a fit returning self
// predicts through the same object. Errors (InvalidInput, "invalid input: "
// before each; <C> the class name given to the adapter):
//   "<C>.fit() raised: <str of the exception>"
//   "<C>.fit() must return an object with a predict() method (sklearn returns self)"
// predict(X): R.predict(X as a new float64 array) must give a
// one-dimensional float64 numpy.ndarray of one value per row:
//   "<C>.predict() raised: <str of the exception>"
//   "<C>.predict() must return a one-dimensional float64 numpy array, got <what>"
//   "<C>.predict() returned N values for R rows"
// The text of an exception whose str() itself raises is its type's
// qualified name. Both say "interpreter is exiting" without touching Python
// once the interpreter's exit began (bridge/interpreter_exit.hpp). No Python
// error is left set on any path.
//
// The adapter's parameters are not reached through the engine: get_params
// is empty, with_params is Unsupported, clone_box shares the Python object
// and kind is Regressor; the estimator bindings refine these.
#pragma once

#include <Python.h>

#include <memory>
#include <string>

#include "frame/frame.hpp"
#include "ml/core/estimator.hpp"

namespace quorvel::python::ml {

class PyEstimatorAdapter final : public quorvel::ml::DynEstimator {
 public:
  // Needs the lock (it adds a reference to estimator).
  PyEstimatorAdapter(PyObject* estimator, std::string name) : estimator_(estimator), name_(std::move(name)) {}

  const std::string& name() const noexcept { return name_; }
  PyObject* estimator() const noexcept { return estimator_.get(); }

  Result<std::unique_ptr<quorvel::ml::DynFittedModel>, quorvel::ml::MlError> fit(
      quorvel::ml::MatrixView x, quorvel::ml::VectorView y, const quorvel::ml::FitOptions& options) const override;
  quorvel::ml::ParamMap get_params() const override { return {}; }
  Result<std::unique_ptr<quorvel::ml::DynEstimator>, quorvel::ml::MlError> with_params(
      const quorvel::ml::ParamMap& params) const override;
  std::unique_ptr<quorvel::ml::DynEstimator> clone_box() const override;
  quorvel::ml::EstimatorKind kind() const override { return quorvel::ml::EstimatorKind::Regressor; }

 private:
  PyEstimatorAdapter(frame::SharedRef estimator, std::string name)
      : estimator_(std::move(estimator)), name_(std::move(name)) {}
  frame::SharedRef estimator_;
  std::string name_;
};

class PyFittedModel final : public quorvel::ml::DynFittedModel {
 public:
  PyFittedModel(frame::SharedRef fitted, std::string name) : fitted_(std::move(fitted)), name_(std::move(name)) {}

  const std::string& name() const noexcept { return name_; }
  PyObject* fitted() const noexcept { return fitted_.get(); }

  Result<std::vector<double>, quorvel::ml::MlError> predict(quorvel::ml::MatrixView x) const override;

 private:
  frame::SharedRef fitted_;
  std::string name_;
};

// The pending exception's str(), or its type's qualified name when str()
// raises; clears it. Needs the lock and a pending exception.
std::string take_exception_text();

}  // namespace quorvel::python::ml
