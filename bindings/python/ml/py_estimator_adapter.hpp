// The fit bridge for estimators written in Python: PyEstimatorAdapter is the
// engine's DynEstimator over an instance of a registered Python class
// (estimator_registry.hpp), and PyFittedModel the DynFittedModel over what
// its fit returned. Either may be used from any engine thread, pool workers
// included: each call takes the interpreter lock for its Python work
// (python_call.hpp) and leaves the thread's lock state as it found it.
// Their Python references may be dropped on any thread (frame::SharedRef:
// without the lock the release waits for the next holder).
//
// fit(X, y, options): X copied into a new (rows, cols) float64 array, y into
// a one-dimensional one (options are not passed on), then obj.fit(X, y).
// The adapter extract_estimator returns fits its object itself (the server
// serves the object the caller handed in). A clone (clone_box, and what
// with_params makes from a clone) fits copy.deepcopy(obj) instead: clones
// are the one-vs-rest classes, search candidates and folds, fitted side by
// side, which must neither share one fitted object nor race on it. The
// result R must have a `predict` attribute (an error while looking it up
// counts as none); the fitted model holds R. Errors (InvalidInput,
// "invalid input: " before each; <C> the adapter's class name; <exc> the
// exception's str(), <err> "<type>: <str>"):
//   "<C>.fit() raised: <exc>"
//   "<C>.fit() must return an object with a predict() method (sklearn returns self)"
//   "<C>: copy.deepcopy failed: <err>"                         (a clone)
// predict(X): R.predict(X as a new float64 array), converted by
// pyobject_to_float64_vector (float64_arrays.hpp), one value per row:
//   "<C>.predict() raised: <exc>"
//   "<C>.predict() must return a 1-D numpy.ndarray (n_samples,) of float64: <why>"
//     <why> the conversion's text, or "got N values for R rows"
//
// get_params(): obj.get_params() when obj has it and it returns a dict with
// str keys (else {}: every failure there is swallowed), each value, tried
// in order, a bool (numpy.bool_ too) -> Bool, an int fitting 64 bits ->
// Int, anything float() takes -> Float, a str -> Text, None -> None; other
// values are left out.
// with_params(map): obj.set_params(**map) when obj has it, the new adapter
// holding what it returned (usually obj itself, now changed; a clone calls
// it on copy.deepcopy(obj), so neither the caller's object nor another
// candidate changes); else the entries set as attributes on copy.copy(obj),
// obj untouched. Errors:
//   "set_params: <err>"  "set_params raised: <exc>"
//   "copy import failed: <err>"  "copy.copy failed: <err>"  "setattr <key>: <err>"
// kind() is Regressor. Every path with Python code says "interpreter is
// exiting" without touching Python once the interpreter's exit began
// (bridge/interpreter_exit.hpp). No Python error is left set on any path.
#pragma once

#include <Python.h>

#include <memory>
#include <string>

#include "frame/frame.hpp"
#include "ml/core/estimator.hpp"

namespace quorvel::python::ml {

class PyEstimatorAdapter final : public quorvel::ml::DynEstimator {
 public:
  // An adapter fitting `estimator` itself. Needs the lock (it adds a
  // reference to estimator).
  PyEstimatorAdapter(PyObject* estimator, std::string name, bool has_transform)
      : estimator_(estimator), name_(std::move(name)), has_transform_(has_transform) {}

  const std::string& name() const noexcept { return name_; }
  PyObject* estimator() const noexcept { return estimator_.get(); }
  // The registered class defines transform as well as predict.
  bool has_transform() const noexcept { return has_transform_; }
  // Whether fit works on a deep copy of the object (a clone).
  bool fits_a_copy() const noexcept { return fits_a_copy_; }

  Result<std::unique_ptr<quorvel::ml::DynFittedModel>, quorvel::ml::MlError> fit(
      quorvel::ml::MatrixView x, quorvel::ml::VectorView y, const quorvel::ml::FitOptions& options) const override;
  quorvel::ml::ParamMap get_params() const override;
  Result<std::unique_ptr<quorvel::ml::DynEstimator>, quorvel::ml::MlError> with_params(
      const quorvel::ml::ParamMap& params) const override;
  std::unique_ptr<quorvel::ml::DynEstimator> clone_box() const override;
  quorvel::ml::EstimatorKind kind() const override { return quorvel::ml::EstimatorKind::Regressor; }

 private:
  PyEstimatorAdapter(frame::SharedRef estimator, std::string name, bool has_transform, bool fits_a_copy)
      : estimator_(std::move(estimator)),
        name_(std::move(name)),
        has_transform_(has_transform),
        fits_a_copy_(fits_a_copy) {}
  frame::SharedRef estimator_;
  std::string name_;
  bool has_transform_ = false;
  bool fits_a_copy_ = false;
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

}  // namespace quorvel::python::ml
