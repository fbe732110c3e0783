// The transformer bridge for transformers written in Python:
// PyObjectTransformer is the engine's DynTransformer over an instance of a
// class registered as a transformer (estimator_registry.hpp), which the
// pipeline bindings wrap when a step is none of their built-in ones, and
// FittedPyObjectTransformer its fitted form over what the instance's fit
// returned. Usable from any thread: each call takes the interpreter lock
// for its Python work (python_call.hpp); references may be dropped on any
// thread. Both share their Python object with their clones.
//
// PyObjectTransformer:
//   dyn_fit_transform(X, y): X (dense) copied into a new float64 array, y
//     into a 1-D one; obj.fit(X, y), or obj.fit(X) without y; R = what fit
//     returned, which must have `transform`; R.transform(X), converted by
//     pyobject_to_float64_array (float64_arrays.hpp); gives the dense
//     result and a FittedPyObjectTransformer holding R.
//   dyn_transform: NotFitted naming the transformer.
// FittedPyObjectTransformer:
//   dyn_fit_transform: refused, Python not called.
//   dyn_transform(X): R.transform(X), converted the same way.
// Errors (InvalidInput unless said; <T> the name; <exc> the exception's str()):
//   "expected dense dataset, got sparse — call to_dense() first"   (no lock taken)
//   "<T>.fit() raised: <exc>"
//   "<T>.fit() must return an object with a transform() method (sklearn returns self)"
//   "<T>.transform() raised: <exc>"
//   "<T>.transform() must return a 2-D numpy.ndarray (n_samples, n_features) of float64: <why>"
//   "<T> is already fitted — create a new instance to refit"
//   "interpreter is exiting" once the interpreter's exit began
// No Python error is left set on any path.
#pragma once

#include <Python.h>

#include <memory>
#include <optional>
#include <string>

#include "frame/frame.hpp"
#include "ml/core/estimator.hpp"

namespace quorvel::python::ml {

class PyObjectTransformer final : public quorvel::ml::DynTransformer {
 public:
  // Named for obj's type ("<custom>" when that cannot be read). Needs the lock.
  explicit PyObjectTransformer(PyObject* obj);

  const std::string& name() const noexcept { return name_; }
  PyObject* object() const noexcept { return object_.get(); }

  Result<quorvel::ml::FitTransformResult, quorvel::ml::MlError> dyn_fit_transform(
      const quorvel::ml::DataSet& x, std::optional<quorvel::ml::VectorView> y) const override;
  Result<quorvel::ml::DataSet, quorvel::ml::MlError> dyn_transform(const quorvel::ml::DataSet& x) const override;
  std::unique_ptr<quorvel::ml::DynTransformer> clone_box() const override;

 private:
  PyObjectTransformer(std::string name, frame::SharedRef obj) : name_(std::move(name)), object_(std::move(obj)) {}
  std::string name_;
  frame::SharedRef object_;
};

class FittedPyObjectTransformer final : public quorvel::ml::DynTransformer {
 public:
  FittedPyObjectTransformer(std::string name, frame::SharedRef fitted)
      : name_(std::move(name)), object_(std::move(fitted)) {}

  const std::string& name() const noexcept { return name_; }
  PyObject* object() const noexcept { return object_.get(); }

  Result<quorvel::ml::FitTransformResult, quorvel::ml::MlError> dyn_fit_transform(
      const quorvel::ml::DataSet& x, std::optional<quorvel::ml::VectorView> y) const override;
  Result<quorvel::ml::DataSet, quorvel::ml::MlError> dyn_transform(const quorvel::ml::DataSet& x) const override;
  std::unique_ptr<quorvel::ml::DynTransformer> clone_box() const override;

 private:
  std::string name_;
  frame::SharedRef object_;
};

}  // namespace quorvel::python::ml
