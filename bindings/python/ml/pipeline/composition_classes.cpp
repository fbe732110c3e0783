/*
 * Turns Python lists of named steps into engine composites and runs fit, transform and predict on
 * them for three Python types. A constructor checks each tuple, converts its object and hands
 * names and config to new_composite. A fitting method then moves the config out with take_config,
 * runs the engine with the interpreter lock released and saves the record with store_fitted.
 * Reading methods go through with_fitted, which keeps the record's mutex while a body uses it.
 * Input arrays pass through dataset_of on the way in, and transformed data leaves through
 * dense_result.
 */
#include "ml/pipeline/composition_classes.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "bridge/call.hpp"
#include "frame/debug_render.hpp"
#include "frame/method_call.hpp"
#include "ml/extract_estimator.hpp"
#include "ml/float64_arrays.hpp"
#include "ml/ml_frame.hpp"
#include "ml/type_slots.hpp"

namespace quorvel::python::ml {

namespace {

namespace qml = quorvel::ml;
namespace pl = quorvel::ml::pipeline;

using PipelineValue = PipelineClass::Value;
using ColumnValue = ColumnTransformerClass::Value;
using UnionValue = FeatureUnionClass::Value;

// Item 0 of a step tuple: a str, else the type-mismatch TypeError without a
// parameter note (the step, not an argument, is at fault).
bool step_name(PyObject* item, std::string& out) {
  // The check comes first because PyUnicode_AsUTF8AndSize would raise its own, different error for
  // an object that is no str.
  if (!PyUnicode_Check(item)) {
    frame::raise(PyExc_TypeError, "'" + frame::type_name(item) + "' object is not an instance of 'str'");
    return false;
  }
  Py_ssize_t size = 0;
  // The returned buffer belongs to the str, so it is copied out. Using the size keeps a name with
  // an embedded zero character whole. The call fails, with the error already set, for text that
  // has no UTF-8 form, such as a lone surrogate.
  const char* text = PyUnicode_AsUTF8AndSize(item, &size);
  if (text == nullptr) return false;
  out.assign(text, static_cast<std::size_t>(size));
  return true;
}

// Item `at` of element `i` of a list argument, which must be a tuple of
// exactly `arity` items.
bool step_tuple(PyObject* element, Py_ssize_t arity, const char* not_tuple, const char* wrong_arity) {
  // PyTuple_Check also accepts subclasses, so a namedtuple works as a step, while a two-item list
  // is refused. Once this function returns true, callers may use the unchecked PyTuple_GET_ITEM
  // for the positions below arity.
  if (!PyTuple_Check(element)) {
    frame::raise(PyExc_TypeError, not_tuple);
    return false;
  }
  if (PyTuple_GET_SIZE(element) != arity) {
    frame::raise(PyExc_TypeError, wrong_arity);
    return false;
  }
  return true;
}

// A column list: a sequence of unsigned ints; a str is refused as no list.
bool column_indices(PyObject* columns, std::vector<std::size_t>& out) {
  // A str satisfies Python's sequence protocol too, so it has to be turned away before the general
  // sequence check.
  if (PyUnicode_Check(columns)) {
    frame::raise(PyExc_TypeError, "Can't extract `str` to `Vec`");
    return false;
  }
  if (!frame::arg_sequence(columns, "transformers")) return false;
  // The length may come from a Python __len__, which can raise; -1 then means that the error is
  // already set. The length is read once, so if a list shrinks during the loop PySequence_GetItem
  // raises IndexError instead of reading past its end.
  const Py_ssize_t n = PySequence_Size(columns);
  if (n < 0) return false;
  out.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    // PySequence_GetItem returns a new reference, which the Ref takes over and drops at the end of
    // each round, also on the early returns.
    frame::Ref item = frame::Ref::steal(PySequence_GetItem(columns, i));
    if (!item) return false;
    std::uint64_t index = 0;
    if (!frame::arg_u64(item.get(), "transformers", index)) return false;
    // Order and duplicates are kept as given: [2, 0, 2] is stored as 2, 0, 2. No upper bound is
    // checked here, since the number of input columns is not known until data arrives.
    out.push_back(static_cast<std::size_t>(index));
  }
  return true;
}

// The new unfitted instance of `type`.
template <class Def, class Config>
PyObject* new_composite(PyTypeObject* type, std::vector<std::string> names, Config config) {
  using Value = typename Def::Value;
  using Inner = typename decltype(Value::inner)::element_type;
  // The inner part lives on the heap, so its mutexes keep their address when the Value is moved
  // into the Python object. Only config is filled; fitted starts empty, which is what marks the
  // object as unfitted.
  auto inner = std::make_unique<Inner>();
  inner->config = std::move(config);
  return frame::Class<Def>::create_in(type, Value{std::move(names), std::move(inner)});
}

// The unfitted steps, taken out for good; `refusal` once they are gone.
template <class Inner>
auto take_config(Inner& inner, const char* refusal) -> decltype(Inner::config) {
  // The test and the removal happen under one lock, so of two competing fits only one gets the
  // steps. An empty result means that a Python error is set, and the caller returns nullptr at
  // once.
  StateLock held = lock_state_or_raise(inner.config_mutex);
  if (!held) return std::nullopt;
  if (!inner.config) {
    frame::raise(PyExc_RuntimeError, refusal);
    return std::nullopt;
  }
  // The exchange is needed because moving from an optional leaves it engaged: a plain move would
  // let the next call pass the test above and fit with a moved-from config.
  return std::exchange(inner.config, std::nullopt);
}

// The new fitted record in place of any earlier one; false on a poisoned lock.
template <class Inner, class Fitted>
bool store_fitted(Inner& inner, Fitted fitted) {
  // Declared before the lock so that it is destroyed after it. An earlier record may hold the last
  // references to Python steps, and their destruction can run Python code, which must not happen
  // with the mutex held.
  std::optional<Fitted> replaced;
  StateLock held = lock_state_or_raise(inner.mutex);
  if (!held) return false;
  replaced = std::exchange(inner.fitted, std::move(fitted));
  return true;
}

// Gives the engine a matrix of its own rather than a view of the caller's array. The callers run
// it inside call_released, so the copying is done without the interpreter lock as well.
qml::DataSet dataset_of(qml::MatrixView x) {
  auto data = qml::DataSet::dense(x.to_matrix());
  return std::move(data).value();  // an unnamed dense matrix is always accepted
}

// A dense result as a new array; no blocks at all keeps the input's rows.
PyObject* dense_result(const qml::DataSet& data, std::size_t input_rows) {
  // The view points into data, so the result is copied into a matrix before the array is built. A
  // result that is not dense becomes a Python error here.
  auto view = data.require_dense();
  if (!view) return ml_error_to_py(view.error());
  // For a 5 by 3 input and a result of 0 rows and 0 columns, this returns a 5 by 0 array, so the
  // row count still matches the input.
  if (view->cols() == 0 && view->rows() != input_rows) return owned_array(qml::Matrix(input_rows, 0));
  return owned_array(view->to_matrix());
}

// Shared by the three classes. Names are read from the value and not from the config, because the
// config is gone after the first fit. An object whose fit failed still prints as unfitted, since
// only store_fitted sets the record.
template <class Value>
PyObject* composite_repr(PyObject* self, const char* class_name) {
  auto* obj = reinterpret_cast<frame::Object<Value>*>(self);
  frame::SharedBorrow borrow;
  if (!borrow.take(obj->borrow)) return nullptr;
  bool fitted = false;
  {
    // The lock covers just the reading of the flag and is released before the text is built.
    StateLock held = lock_state_or_raise(obj->value.inner->mutex);
    if (!held) return nullptr;
    fitted = obj->value.inner->fitted.has_value();
  }
  std::string out = std::string(class_name) + "(steps=[";
  for (std::size_t i = 0; i < obj->value.names.size(); ++i) {
    if (i > 0) out += ", ";
    frame::append_debug_quoted(out, obj->value.names[i]);
  }
  out += fitted ? "], fitted)" : "], unfitted)";
  return frame::str(out);
}

// ------------------------------------------------------------------ Pipeline

constexpr frame::Param kStepsParams[] = {{"steps"}};
constexpr frame::Signature kPipelineSig{"Pipeline.__new__()", kStepsParams, 1};

// Conversion stops at the first bad element and returns with its error set, so no half-built
// object reaches Python. An empty list skips the loop and gives a pipeline with no steps and no
// final estimator.
PyObject* pipeline_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kPipelineSig, args, nargs, kwnames) || !frame::arg_list(a[0], "steps")) return nullptr;
  PyObject* list = a[0];
  std::vector<std::string> names;
  pl::Pipeline config;
  // Taken before the loop to fix which position counts as last. With two steps n is 2, so index 0
  // goes straight to extract_transformer and only index 1 is tried as an estimator first.
  const Py_ssize_t n = PyList_GET_SIZE(list);
  // The size is read again each round because converting a step can run Python code that shortens
  // the list, and PyList_GET_ITEM does no bounds check.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
    PyObject* element = PyList_GET_ITEM(list, i);
    if (!step_tuple(element, 2, "Pipeline steps must be a list of (name, estimator) tuples",
                    "Each pipeline step must be a (name, estimator) tuple")) {
      return nullptr;
    }
    frame::Ref hold = frame::Ref::borrow(element);  // the list may change under a Python step's __getattr__
    std::string name;
    if (!step_name(PyTuple_GET_ITEM(element, 0), name)) return nullptr;
    // Copied, not moved: the same name is moved into the engine's step further down.
    names.push_back(name);
    PyObject* step = PyTuple_GET_ITEM(element, 1);
    if (i == n - 1) {
      // The estimator reading wins for the last step, so an object that could serve as both
      // becomes the final estimator. Earlier steps never get this attempt.
      if (auto estimator = extract_estimator(step)) {
        config.final_estimator = pl::NamedEstimator{std::move(name), std::move(estimator)};
        continue;
      }
      // The failed attempt left an error set. If it stayed, a successful transformer conversion
      // would return an object with an exception pending, which Python reports as a SystemError.
      PyErr_Clear();
    }
    auto transformer = extract_transformer(step);
    if (transformer == nullptr) return nullptr;
    config.steps.push_back(pl::PipelineStep::transformer(std::move(name), std::move(transformer)));
  }
  return new_composite<PipelineClass>(type, std::move(names), std::move(config));
}

constexpr frame::Param kFitParams[] = {{"x"}, {"y", false}};
constexpr frame::Signature kPipelineFitSig{"Pipeline.fit()", kFitParams, 2};
constexpr frame::Param kXParams[] = {{"x"}};
constexpr frame::Signature kPipelineTransformSig{"Pipeline.transform()", kXParams, 1};
constexpr frame::Signature kPipelinePredictSig{"Pipeline.predict()", kXParams, 1};

constexpr char kPipelineNotFitted[] = "Pipeline is not fitted yet -- call fit() first";

// The order matters: convert the arguments, take the steps, fit, store the record. A failure
// before the second stage leaves the pipeline usable, while one after it leaves the pipeline
// unfitted with its steps gone.
PyObject* pipeline_fit(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyPipeline, 2> call;
  if (!call.begin(kPipelineFitSig, self, args, nargs, kwnames)) return nullptr;
  Array2 x;
  Array1 y;
  const bool has_y = frame::given(call[1]);
  // Both arrays are converted before take_config runs, so an x or y that does not convert raises
  // without using up the steps.
  if (!extract_array2_f64(call[0], call.name(0), x) || (has_y && !extract_array1_f64(call[1], call.name(1), y))) {
    return nullptr;
  }
  auto& inner = *call.value().inner;
  // The steps now belong to this call. The local lives outside the lambda, so it is destroyed
  // after the interpreter lock is back, as any Python objects held by the steps require.
  auto config = take_config(inner, "Pipeline has already been fitted -- create a new Pipeline to refit");
  if (!config) return nullptr;
  const qml::MatrixView xv = x.view();
  // Stays empty when no y was passed; whether that is acceptable is left to the engine's fit.
  std::optional<qml::VectorView> yv;
  if (has_y) yv = y.view();
  // Neither state mutex is held during the fit: take_config released its own on return and
  // store_fitted locks later. The lambda uses views of x and y, which both outlive the call.
  auto fitted = bridge::call_released([&] { return config->fit(dataset_of(xv), yv, qml::FitOptions{}); });
  if (!fitted) return ml_error_to_py(fitted.error());
  if (!store_fitted(inner, std::move(*fitted))) return nullptr;
  return frame::none();
}

// The prologue of the methods that read the fitted record: x taken, then
// the record's mutex held while `body(fitted, x)` runs; `not_fitted` without one.
template <class Py, class F>
PyObject* with_fitted(const frame::Signature& sig, const char* not_fitted, PyObject* self, PyObject* const* args,
                      Py_ssize_t nargs, PyObject* kwnames, F body) {
  // The input is converted before the mutex is taken, so conversion never runs under it. It also
  // means that a bad x on an unfitted object reports the problem with x, not the missing fit.
  frame::MethodCall<Py, 1> call;
  Array2 x;
  if (!call.begin(sig, self, args, nargs, kwnames) || !extract_array2_f64(call[0], call.name(0), x)) return nullptr;
  auto& inner = *call.value().inner;
  StateLock held = lock_state_or_raise(inner.mutex);
  if (!held) return nullptr;
  // Tested under the mutex that store_fitted also needs, so the reference given to body cannot be
  // replaced while it is in use. Declaration order releases the mutex before x and call are
  // destroyed.
  if (!inner.fitted) {
    frame::raise(PyExc_RuntimeError, not_fitted);
    return nullptr;
  }
  return body(*inner.fitted, x.view());
}

// Runs the fitted transformers one after another and leaves out any final estimator. The input's
// row count is passed on to dense_result for the case of a result without columns.
PyObject* pipeline_transform(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return with_fitted<PyPipeline>(
      kPipelineTransformSig, kPipelineNotFitted, self, args, nargs, kwnames,
      [](const pl::FittedPipeline& fitted, qml::MatrixView xv) {
        // The return type is spelled out because the body returns a plain DataSet at its end and
        // must also be able to return an error from the loop.
        auto out = bridge::call_released([&]() -> Result<qml::DataSet, qml::MlError> {
          qml::DataSet data = dataset_of(xv);
          // Each output replaces data and becomes the next step's input, so steps a and b give
          // b(a(x)). The first error ends the loop, and the steps after it do not run.
          for (const pl::NamedTransformer& step : fitted.transformers) {
            QV_TRY_ASSIGN(data, step.transformer->dyn_transform(data));
          }
          return data;
        });
        if (!out) return ml_error_to_py(out.error());
        return dense_result(*out, xv.rows());
      });
}

// Hands the whole record to the engine's predict instead of looping over the steps here, so a
// pipeline without a final estimator is reported as an engine error.
PyObject* pipeline_predict(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return with_fitted<PyPipeline>(kPipelinePredictSig, kPipelineNotFitted, self, args, nargs, kwnames,
                                 [](const pl::FittedPipeline& fitted, qml::MatrixView xv) {
                                   auto predicted =
                                       bridge::call_released([&] { return fitted.predict(dataset_of(xv)); });
                                   if (!predicted) return ml_error_to_py(predicted.error());
                                   return owned_array(std::move(*predicted));
                                 });
}

// Needs the shared borrow but no state mutex, since the names are set at construction and no
// method here changes them. The result is a fresh list, so changing it does not affect the
// pipeline.
PyObject* pipeline_steps(PyObject* self) {
  auto* obj = PyPipeline::of(self);
  frame::SharedBorrow borrow;
  if (!borrow.take(obj->borrow)) return nullptr;
  frame::Ref list = frame::Ref::steal(PyList_New(static_cast<Py_ssize_t>(obj->value.names.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < obj->value.names.size(); ++i) {
    PyObject* name = frame::str(obj->value.names[i]);
    // Returning with a partly filled list is fine: slots not yet set are null, and freeing the
    // list skips them.
    if (name == nullptr) return nullptr;
    // PyList_SET_ITEM takes over the reference to name, so it must not be released here.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), name);
  }
  return list.release();
}

PyObject* pipeline_repr(PyObject* self) { return composite_repr<PipelineValue>(self, "Pipeline"); }

// ------------------------------------------- ColumnTransformer, FeatureUnion

constexpr frame::Param kColumnParams[] = {{"transformers"}, {"remainder", false, "\"drop\""}};
constexpr frame::Signature kColumnSig{"ColumnTransformer.__new__()", kColumnParams, 2};
constexpr frame::Param kUnionParams[] = {{"transformers"}};
constexpr frame::Signature kUnionSig{"FeatureUnion.__new__()", kUnionParams, 1};

// The remainder is checked before the entries, so when both are wrong the error is about the
// remainder.
PyObject* column_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(kColumnSig, args, nargs, kwnames) || !frame::arg_list(a[0], "transformers")) return nullptr;
  pl::ColumnTransformer config;
  config.n_jobs = -1;
  if (a[1] != nullptr) {
    std::string_view remainder;
    if (!frame::arg_str(a[1], "remainder", remainder)) return nullptr;
    // The comparison is exact, so "Drop" is refused. "drop" itself matches neither branch and
    // leaves config.remainder at its initial value, just as omitting the argument does.
    if (remainder == "passthrough") {
      config.remainder = pl::Remainder::Passthrough;
    } else if (remainder != "drop") {
      frame::raise(PyExc_ValueError,
                   "Unknown remainder '" + std::string(remainder) + "': expected 'drop' or 'passthrough'");
      return nullptr;
    }
  }
  PyObject* list = a[0];
  std::vector<std::string> names;
  // The size is read again each round, as in pipeline_new, because reading the columns or
  // converting the object can run Python code that changes the list.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
    PyObject* element = PyList_GET_ITEM(list, i);
    if (!step_tuple(element, 3, "transformers must be list of (name, transformer, columns) tuples",
                    "Each entry must be (name, transformer, columns)")) {
      return nullptr;
    }
    // Keeps the tuple, and with it the borrowed items, alive if that Python code removes it from
    // the list.
    frame::Ref hold = frame::Ref::borrow(element);
    std::string name;
    std::vector<std::size_t> columns;
    // Name and columns are read before the object is converted, so their errors come first.
    if (!step_name(PyTuple_GET_ITEM(element, 0), name) || !column_indices(PyTuple_GET_ITEM(element, 2), columns)) {
      return nullptr;
    }
    auto transformer = extract_transformer(PyTuple_GET_ITEM(element, 1));
    if (transformer == nullptr) return nullptr;
    names.push_back(name);
    // An entry ("num", obj, [0, 2]) becomes a selector for columns 0 and 2, the name and the
    // converted object. The name was copied into names just before, so moving it here is fine.
    config.transformers.push_back(
        pl::ColumnEntry{pl::ColumnSelector::by_index(std::move(columns)), std::move(name), std::move(transformer)});
  }
  return new_composite<ColumnTransformerClass>(type, std::move(names), std::move(config));
}

// Every entry must convert as a transformer; unlike in pipeline_new, the last one gets no attempt
// as an estimator. An empty list is accepted.
PyObject* union_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kUnionSig, args, nargs, kwnames) || !frame::arg_list(a[0], "transformers")) return nullptr;
  pl::FeatureUnion config;
  config.n_jobs = -1;
  PyObject* list = a[0];
  std::vector<std::string> names;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
    PyObject* element = PyList_GET_ITEM(list, i);
    if (!step_tuple(element, 2, "transformers must be list of (name, transformer) tuples",
                    "Each entry must be (name, transformer)")) {
      return nullptr;
    }
    frame::Ref hold = frame::Ref::borrow(element);
    std::string name;
    if (!step_name(PyTuple_GET_ITEM(element, 0), name)) return nullptr;
    auto transformer = extract_transformer(PyTuple_GET_ITEM(element, 1));
    if (transformer == nullptr) return nullptr;
    names.push_back(name);
    config.transformers.push_back(pl::NamedTransformer{std::move(name), std::move(transformer)});
  }
  return new_composite<FeatureUnionClass>(type, std::move(names), std::move(config));
}

// What differs between the two side-by-side classes.
struct ColumnTexts {
  static constexpr const char* kName = "ColumnTransformer";
  static constexpr const char* kRefusal = "ColumnTransformer already fitted -- create a new one";
  static constexpr const char* kNotFitted = "ColumnTransformer is not fitted yet";
};
struct UnionTexts {
  static constexpr const char* kName = "FeatureUnion";
  static constexpr const char* kRefusal = "FeatureUnion already fitted -- create a new one";
  static constexpr const char* kNotFitted = "FeatureUnion is not fitted yet";
};

// These signatures are passed as template arguments by reference, so they must be objects with
// static storage; a local variable could not be used.
constexpr frame::Signature kColumnFitSig{"ColumnTransformer.fit_transform()", kXParams, 1};
constexpr frame::Signature kColumnTransformSig{"ColumnTransformer.transform()", kXParams, 1};
constexpr frame::Signature kUnionFitSig{"FeatureUnion.fit_transform()", kXParams, 1};
constexpr frame::Signature kUnionTransformSig{"FeatureUnion.transform()", kXParams, 1};

// Each instantiation is a separate function, which lets its address serve as the template argument
// of frame::method. The flow is that of pipeline_fit, with no target and with the transformed data
// as the return value.
template <class Py, class Texts, const frame::Signature& Sig>
PyObject* side_by_side_fit_transform(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Py, 1> call;
  Array2 x;
  if (!call.begin(Sig, self, args, nargs, kwnames) || !extract_array2_f64(call[0], call.name(0), x)) return nullptr;
  auto& inner = *call.value().inner;
  // Comes after the conversion of x, so a bad array does not use up the entries.
  auto config = take_config(inner, Texts::kRefusal);
  if (!config) return nullptr;
  const qml::MatrixView xv = x.view();
  // Always without the interpreter lock: a registered Python entry fitted on
  // a pool worker takes it there.
  auto fit = bridge::call_released([&] { return config->fit_transform(dataset_of(xv), std::nullopt); });
  if (!fit) return ml_error_to_py(fit.error());
  // The array is built before the record is stored, so if building it fails the object stays
  // unfitted, though its entries are already taken.
  PyObject* out = dense_result(fit->transformed, xv.rows());
  if (out == nullptr) return nullptr;
  // Owns the array while the record is stored, so it is freed if store_fitted fails; release then
  // hands it to the caller.
  frame::Ref result = frame::Ref::steal(out);
  if (!store_fitted(inner, std::move(fit->fitted))) return nullptr;
  return result.release();
}

// The lambda takes fitted as auto because the record type differs between the two classes, while
// both offer the same transform call.
template <class Py, class Texts, const frame::Signature& Sig>
PyObject* side_by_side_transform(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return with_fitted<Py>(Sig, Texts::kNotFitted, self, args, nargs, kwnames, [](const auto& fitted, qml::MatrixView xv) {
    auto out = bridge::call_released([&] { return fitted.transform(dataset_of(xv)); });
    if (!out) return ml_error_to_py(out.error());
    return dense_result(*out, xv.rows());
  });
}

PyObject* column_repr(PyObject* self) { return composite_repr<ColumnValue>(self, "ColumnTransformer"); }
PyObject* union_repr(PyObject* self) { return composite_repr<UnionValue>(self, "FeatureUnion"); }

}  // namespace

frame::ClassSpec PipelineClass::spec() {
  // Static because Python keeps pointers into the method and getset tables for as long as the type
  // exists; a local table would leave them dangling. The last entry marks the end of each table.
  static PyMethodDef methods[] = {
      frame::method<&pipeline_fit>("fit", kPipelineFitSig,
                                   "Fit the pipeline.\n\n"
                                   "Args:\n"
                                   "    X: Training features, shape (n_samples, n_features).\n"
                                   "    y: Target values, shape (n_samples,). Optional for transform-only pipelines."),
      frame::method<&pipeline_predict>("predict", kPipelinePredictSig, "Predict using the fitted pipeline."),
      frame::method<&pipeline_transform>("transform", kPipelineTransformSig,
                                         "Transform data through the pipeline (no final estimator prediction)."),
      frame::end_of_methods(),
  };
  static PyGetSetDef getsets[] = {
      frame::getter<&pipeline_steps>("steps", "Return step names."),
      frame::end_of_getsets(),
  };
  return {"quorvel.ml.Pipeline",
          frame::class_doc(kName, kPipelineSig,
                           "ML Pipeline: chain transformers with a final estimator.\n\n"
                           "Args:\n"
                           "    steps: List of (name, estimator) tuples. The last element with a\n"
                           "        ``predict`` method is treated as the final estimator; all others\n"
                           "        must be transformers (have ``transform``).\n\n"
                           "Example:\n"
                           "    >>> pipe = Pipeline([(\"scaler\", StandardScaler()), (\"lr\", LinearRegression())])\n"
                           "    >>> pipe.fit(X, y)\n"
                           "    >>> pipe.predict(X_test)"),
          methods, getsets, new_repr_slots<&pipeline_new, &pipeline_repr>()};
}

// Binds the shared templates to this class through its texts and signatures. There is no getset
// table, so the entry names can be seen from Python only in the repr.
frame::ClassSpec ColumnTransformerClass::spec() {
  static PyMethodDef methods[] = {
      frame::method<&side_by_side_fit_transform<PyColumnTransformer, ColumnTexts, kColumnFitSig>>(
          "fit_transform", kColumnFitSig, ""),
      frame::method<&side_by_side_transform<PyColumnTransformer, ColumnTexts, kColumnTransformSig>>(
          "transform", kColumnTransformSig, ""),
      frame::end_of_methods(),
  };
  return {"quorvel.ml.ColumnTransformer",
          frame::class_doc(kName, kColumnSig,
                           "Apply different transformers to different column subsets.\n\n"
                           "Args:\n"
                           "    transformers: List of (name, transformer, columns) tuples.\n"
                           "        columns is a list of column indices (ints).\n"
                           "    remainder: \"drop\" (default) or \"passthrough\"."),
          methods, nullptr, new_repr_slots<&column_new, &column_repr>()};
}

// Uses the same two templates as ColumnTransformer, so a change to either one affects both
// classes.
frame::ClassSpec FeatureUnionClass::spec() {
  static PyMethodDef methods[] = {
      frame::method<&side_by_side_fit_transform<PyFeatureUnion, UnionTexts, kUnionFitSig>>("fit_transform",
                                                                                           kUnionFitSig, ""),
      frame::method<&side_by_side_transform<PyFeatureUnion, UnionTexts, kUnionTransformSig>>(
          "transform", kUnionTransformSig, ""),
      frame::end_of_methods(),
  };
  return {"quorvel.ml.FeatureUnion",
          frame::class_doc(kName, kUnionSig,
                           "Concatenate outputs of multiple transformers.\n\n"
                           "Args:\n"
                           "    transformers: List of (name, transformer) tuples."),
          methods, nullptr, new_repr_slots<&union_new, &union_repr>()};
}

}  // namespace quorvel::python::ml
