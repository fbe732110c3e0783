/*
 * Runs Python transformers for the engine in two stages. Fitting calls the object's fit, then
 * transforms the same data through whatever fit returned, and wraps that result in a
 * FittedPyObjectTransformer for later calls. Both stages share transform_through, which needs the
 * interpreter lock already held. The unfitted form refuses to transform and the fitted form
 * refuses to fit again.
 */
#include "ml/py_object_transformer.hpp"

#include <utility>
#include <variant>

#include "ml/float64_arrays.hpp"
#include "ml/python_call.hpp"

namespace quorvel::python::ml {

namespace {

using quorvel::ml::DataSet;
using quorvel::ml::FitTransformResult;
using quorvel::ml::Matrix;
using quorvel::ml::MlError;

// obj.transform(x), converted; the caller holds the lock.
Result<DataSet, MlError> transform_through(const std::string& name, PyObject* obj, PyObject* x) {
  frame::Ref out = frame::Ref::steal(PyObject_CallMethod(obj, "transform", "O", x));
  if (!out) return Err(MlError::invalid_input(name + ".transform() raised: " + frame::take_error_text(false)));
  // Yields a matrix or a text with the reason; the text ends up at the tail of the error.
  auto values = pyobject_to_float64_array(out.get());
  if (auto* why = std::get_if<std::string>(&values)) {
    return Err(MlError::invalid_input(
        name + ".transform() must return a 2-D numpy.ndarray (n_samples, n_features) of float64: " + *why));
  }
  return DataSet::dense(std::move(std::get<Matrix>(values)));
}

}  // namespace

// The name is read before object_ takes its reference, following the members' declaration order,
// so obj must be alive and the lock held throughout.
PyObjectTransformer::PyObjectTransformer(PyObject* obj) : name_(frame::type_name(obj)), object_(obj) {
  if (name_.empty()) name_ = "<custom>";
}

Result<FitTransformResult, MlError> PyObjectTransformer::dyn_fit_transform(
    const DataSet& x, std::optional<quorvel::ml::VectorView> y) const {
  QV_TRY_ASSIGN(const quorvel::ml::MatrixView view, x.require_dense());
  PythonCall call;
  if (!call.entered()) return Err(interpreter_exiting_error());
  frame::Ref x_array = matrix_to_numpy(view);
  // A null y_array has two meanings, no y given or a failed conversion; the next condition
  // separates them by testing y itself, and a failed conversion falls through to the fit error.
  frame::Ref y_array = x_array && y ? vector_to_numpy(*y) : frame::Ref();
  frame::Ref fitted;
  if (x_array && (!y || y_array)) {
    fitted = frame::Ref::steal(y ? PyObject_CallMethod(object_.get(), "fit", "OO", x_array.get(), y_array.get())
                                 : PyObject_CallMethod(object_.get(), "fit", "O", x_array.get()));
  }
  if (!fitted) return Err(MlError::invalid_input(name_ + ".fit() raised: " + frame::take_error_text(false)));
  // Only the attribute's presence is tested, so a transform that is not callable fails in the call
  // below.
  frame::Ref has = frame::Ref::steal(PyObject_GetAttrString(fitted.get(), "transform"));
  if (!has) {
    PyErr_Clear();
    return Err(MlError::invalid_input(name_ +
                                      ".fit() must return an object with a transform() method (sklearn returns self)"));
  }
  // Uses the very array fit received, so a fit that changes its input in place also changes what
  // is transformed here.
  QV_TRY_ASSIGN(DataSet transformed, transform_through(name_, fitted.get(), x_array.get()));
  return FitTransformResult{std::make_unique<FittedPyObjectTransformer>(name_, frame::SharedRef(fitted.get())),
                            std::move(transformed)};
}

Result<DataSet, MlError> PyObjectTransformer::dyn_transform(const DataSet&) const {
  return Err(MlError::not_fitted(name_));
}

// Goes through the private constructor, which takes the stored name and so need not read the type
// again under the lock.
std::unique_ptr<quorvel::ml::DynTransformer> PyObjectTransformer::clone_box() const {
  return std::unique_ptr<quorvel::ml::DynTransformer>(new PyObjectTransformer(name_, object_));
}

Result<FitTransformResult, MlError> FittedPyObjectTransformer::dyn_fit_transform(
    const DataSet&, std::optional<quorvel::ml::VectorView>) const {
  return Err(MlError::invalid_input(name_ + " is already fitted — create a new instance to refit"));
}

Result<DataSet, MlError> FittedPyObjectTransformer::dyn_transform(const DataSet& x) const {
  QV_TRY_ASSIGN(const quorvel::ml::MatrixView view, x.require_dense());
  PythonCall call;
  if (!call.entered()) return Err(interpreter_exiting_error());
  frame::Ref x_array = matrix_to_numpy(view);
  // A failed array conversion is reported under transform's name although the method was not
  // reached.
  if (!x_array) return Err(MlError::invalid_input(name_ + ".transform() raised: " + frame::take_error_text(false)));
  return transform_through(name_, object_.get(), x_array.get());
}

std::unique_ptr<quorvel::ml::DynTransformer> FittedPyObjectTransformer::clone_box() const {
  return std::make_unique<FittedPyObjectTransformer>(name_, object_);
}

}  // namespace quorvel::python::ml
