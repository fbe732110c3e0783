// The frame every clustering, decomposition, mixture, covariance and
// preprocessing class of the ML area is built on: an instance holds its
// parameter record (the engine's config, written once by the constructor
// and read without any lock) and, behind a StateMutex, the optional fitted
// record of the last successful fit. A class is a Def
//
//   struct KMeansClass {
//     static constexpr const char* kName = "KMeans";
//     using Params = quorvel::ml::cluster::KMeans;        // the engine config
//     using Fitted = quorvel::ml::cluster::FittedKMeans;  // what Params::fit gives
//     using Value = UnsupervisedValue<Params, Fitted>;
//     static frame::ClassSpec spec();                     // unsupervised_spec<...>
//     static std::string repr_fields(const Params&);      // "n_clusters=8, "
//     // optional: static quorvel::ml::ParamMap param_map(const Params&);
//   };
//
// and its methods are the forms below, each a fast-call function with one
// parameter `x` (a 2-D float64 ndarray, read in place: float64_arrays.hpp),
// or, where the form is given In = Array1, `y` (a 1-D float64 ndarray: the
// label classes), bound with the call name "<Class>.<method>()":
//
//   fit_entry          Fit: the core runs outside the state lock; a success
//                      is stored under it (the record it replaces is dropped
//                      after the unlock); returns None.
//   fit_derive_entry   Fit-and-derive: as Fit, the result (the labels, a
//                      transform) derived from the new record before it is
//                      stored; a failure anywhere stores nothing.
//   apply_entry        Apply: under the state lock, on the stored record;
//                      unfitted: RuntimeError "<Class> is not fitted yet --
//                      call fit() first".
//   update_entry       Update: under the state lock for the core call and
//                      the store; the core decides what an unfitted object
//                      or a failure leaves.
//   attribute_entry    a read-only attribute: under the state lock, a copy
//                      of a field of the record; unfitted: RuntimeError
//                      "<Class> is not fitted yet".
//   get_params_entry   the Params' map as a dict, without the state lock,
//                      so it answers on a poisoned object too.
//
// __repr__ is "<Class>(<repr_fields>fitted)" or "...unfitted)". Core work
// runs with the interpreter lock released (engine_call's threshold, on the
// values of x); results become Python objects only after the state lock is
// let go, so no Python code runs while it is held. Engine errors become
// RuntimeError with their display text (ml_error_to_py). A C++ exception
// unwinding through the held lock poisons it; every later locking call then
// raises RuntimeError "internal state corrupted (lock poisoned)". There are
// no setters and no set_params: the parameter record never changes.
//
// Constructors read their arguments with ArgReader (arg_reader.hpp) and end
// in new_unsupervised; most are construct<> over a list of fields.
//
// Thread safety: everything needs the interpreter lock; nullptr / false
// means a Python error is set.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "frame/binding_helpers.hpp"
#include "frame/frame.hpp"
#include "frame/method_call.hpp"
#include "ml/arg_reader.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/float64_arrays.hpp"
#include "ml/ml_frame.hpp"

namespace quorvel::python::ml {

template <class Fitted>
struct UnsupervisedInner {
  StateMutex mutex;
  std::unique_ptr<Fitted> fitted;  // absent until the first successful fit
};

template <class Params, class Fitted>
struct UnsupervisedValue {
  Params params;
  std::unique_ptr<UnsupervisedInner<Fitted>> inner;
};

// Method names for the call names and the method tables.
inline constexpr char kFitName[] = "fit";
inline constexpr char kFitPredictName[] = "fit_predict";
inline constexpr char kFitTransformName[] = "fit_transform";
inline constexpr char kPredictName[] = "predict";
inline constexpr char kTransformName[] = "transform";
inline constexpr char kInverseTransformName[] = "inverse_transform";
inline constexpr char kPartialFitName[] = "partial_fit";

namespace unsupervised_detail {

inline constexpr frame::Param kXParams[] = {{"x"}};
inline constexpr frame::Param kYParams[] = {{"y"}};

// `text`, kept for the life of the process.
const char* intern(std::string text);

// "<Class>.<method>()" with the one parameter x (y for a label vector), or
// none for get_params.
template <class Def, const char* Method, class In = Array2>
const frame::Signature& x_signature() {
  static const frame::Signature sig{intern(std::string(Def::kName) + "." + Method + "()"),
                                    std::is_same_v<In, Array1> ? kYParams : kXParams, 1};
  return sig;
}
template <class Def>
const frame::Signature& no_arg_signature() {
  static const frame::Signature sig{intern(std::string(Def::kName) + ".get_params()"), {}, 0};
  return sig;
}

PyObject* raise_not_fitted_method(const char* cls);
PyObject* raise_not_fitted_attribute(const char* cls);

// Engine results as Python objects: arrays own the memory handed over.
inline PyObject* to_py(std::vector<double>&& v) { return owned_array(std::move(v)); }
inline PyObject* to_py(quorvel::ml::Matrix&& m) { return owned_array(std::move(m)); }
inline PyObject* to_py(double v) { return PyFloat_FromDouble(v); }
inline PyObject* to_py(std::int64_t v) { return PyLong_FromLongLong(v); }
inline PyObject* to_py(std::uint64_t v) { return PyLong_FromUnsignedLongLong(v); }

template <class T>
struct IsMlResult : std::false_type {};
template <class T>
struct IsMlResult<Result<T, quorvel::ml::MlError>> : std::true_type {};

// A core step's outcome as a Result, whether the step can fail or not.
template <class F>
auto as_result(F&& f) {
  using R = std::decay_t<decltype(f())>;
  if constexpr (IsMlResult<R>::value) {
    return f();
  } else {
    return Result<R, quorvel::ml::MlError>(f());
  }
}

inline bool extract_in(PyObject* o, const char* param, Array1& out) { return extract_array1_f64(o, param, out); }
inline bool extract_in(PyObject* o, const char* param, Array2& out) { return extract_array2_f64(o, param, out); }

// The prologue of the x methods: the call (parse, shared borrow), then x
// read-borrowed. Members go in reverse: x first, then the object's borrow.
template <class Def, class In = Array2>
struct XCall {
  frame::MethodCall<frame::Class<Def>, 1> call;
  In x;
  bool begin(const frame::Signature& sig, PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call.begin(sig, self, args, nargs, kwnames) && extract_in(call[0], call.name(0), x);
  }
  typename Def::Value& value() const noexcept { return call.value(); }
};

// The core fit on the parameter record, released above the threshold.
template <class Def, auto Core, class View>
auto run_fit(const typename Def::Params& params, View x) {
  return engine_call(x.size(), [&] { return as_result([&] { return Core(params, x); }); });
}

// Swaps `fresh` in under the lock; the record it replaces goes after the
// unlock. A poisoned lock drops `fresh` and raises.
template <class Fitted>
bool store_fitted(UnsupervisedInner<Fitted>& inner, std::unique_ptr<Fitted> fresh) {
  std::unique_ptr<Fitted> replaced;
  StateLock held = lock_state_or_raise(inner.mutex);
  if (!held) return false;
  replaced = std::exchange(inner.fitted, std::move(fresh));
  return true;
}

template <class Def>
PyObject* get_params(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<frame::Class<Def>> call;
  if (!call.begin(no_arg_signature<Def>(), self, args, nargs, kwnames)) return nullptr;
  const typename Def::Params& params = call.value().params;
  if constexpr (requires { Def::param_map(params); }) {
    return params_to_pydict(Def::param_map(params));
  } else {
    return params_to_pydict(params.get_params());
  }
}

template <class Def, auto Core, class In>
PyObject* fit(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  using Fitted = typename Def::Fitted;
  XCall<Def, In> c;
  if (!c.begin(x_signature<Def, kFitName, In>(), self, args, nargs, kwnames)) return nullptr;
  auto fitted = run_fit<Def, Core>(c.value().params, c.x.view());
  if (!fitted) return ml_error_to_py(fitted.error());
  auto fresh = std::make_unique<Fitted>(std::move(*fitted));
  if (!store_fitted(*c.value().inner, std::move(fresh))) return nullptr;
  return frame::none();
}

template <class Def, const char* Method, auto Derive, auto Core>
PyObject* fit_derive(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  using Fitted = typename Def::Fitted;
  XCall<Def> c;
  if (!c.begin(x_signature<Def, Method>(), self, args, nargs, kwnames)) return nullptr;
  const quorvel::ml::MatrixView xv = c.x.view();
  auto fitted = run_fit<Def, Core>(c.value().params, xv);
  if (!fitted) return ml_error_to_py(fitted.error());
  auto fresh = std::make_unique<Fitted>(std::move(*fitted));
  Fitted& made = *fresh;
  auto derived = engine_call(xv.size(), [&] { return as_result([&] { return Derive(made, xv); }); });
  if (!derived) return ml_error_to_py(derived.error());
  if (!store_fitted(*c.value().inner, std::move(fresh))) return nullptr;
  return to_py(std::move(*derived));
}

template <class Def, const char* Method, auto Apply, class In>
PyObject* apply(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  XCall<Def, In> c;
  if (!c.begin(x_signature<Def, Method, In>(), self, args, nargs, kwnames)) return nullptr;
  const auto xv = c.x.view();
  auto& inner = *c.value().inner;
  using Out = std::decay_t<decltype(as_result([&] { return Apply(*inner.fitted, xv); }))>;
  std::optional<Out> out;
  {
    StateLock held = lock_state_or_raise(inner.mutex);
    if (!held) return nullptr;
    if (!inner.fitted) return raise_not_fitted_method(Def::kName);
    const auto& fitted = *inner.fitted;
    out.emplace(engine_call(xv.size(), [&] { return as_result([&] { return Apply(fitted, xv); }); }));
  }
  if (!*out) return ml_error_to_py(out->error());
  return to_py(std::move(**out));
}

template <class Def, const char* Method, auto Update>
PyObject* update(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  XCall<Def> c;
  if (!c.begin(x_signature<Def, Method>(), self, args, nargs, kwnames)) return nullptr;
  const quorvel::ml::MatrixView xv = c.x.view();
  const typename Def::Params& params = c.value().params;
  auto& inner = *c.value().inner;
  std::optional<Result<void, quorvel::ml::MlError>> done;
  {
    StateLock held = lock_state_or_raise(inner.mutex);
    if (!held) return nullptr;
    done.emplace(engine_call(xv.size(), [&] { return Update(params, inner.fitted, xv); }));
  }
  if (!*done) return ml_error_to_py(done->error());
  return frame::none();
}

template <class Def, auto Read>
PyObject* attribute(PyObject* self) {
  auto* obj = frame::Class<Def>::of(self);
  frame::SharedBorrow borrow;
  if (!borrow.take(obj->borrow)) return nullptr;
  auto& inner = *obj->value.inner;
  using Out = std::decay_t<decltype(Read(*inner.fitted))>;
  std::optional<Out> out;
  {
    StateLock held = lock_state_or_raise(inner.mutex);
    if (!held) return nullptr;
    if (!inner.fitted) return raise_not_fitted_attribute(Def::kName);
    out.emplace(Read(*inner.fitted));
  }
  return to_py(std::move(*out));
}

template <class Def>
PyObject* repr(PyObject* self) {
  auto* obj = frame::Class<Def>::of(self);
  frame::SharedBorrow borrow;
  if (!borrow.take(obj->borrow)) return nullptr;
  auto& inner = *obj->value.inner;
  bool fitted = false;
  {
    StateLock held = lock_state_or_raise(inner.mutex);
    if (!held) return nullptr;
    fitted = inner.fitted != nullptr;
  }
  return frame::str(std::string(Def::kName) + "(" + Def::repr_fields(obj->value.params) +
                    (fitted ? "fitted)" : "unfitted)"));
}

}  // namespace unsupervised_detail

// Declares the Def of a class on this frame, Name##Class, and its
// Py##Name; further members (param_map, ...) follow as the last arguments.
#define QV_UNSUPERVISED_CLASS(Name, Record, FittedRecord, ...) \
  struct Name##Class {                                         \
    static constexpr const char* kName = #Name;                \
    using Params = Record;                                     \
    using Fitted = FittedRecord;                               \
    using Value = UnsupervisedValue<Params, Fitted>;           \
    static frame::ClassSpec spec();                            \
    static std::string repr_fields(const Params& p);           \
    __VA_ARGS__                                                \
  };                                                           \
  using Py##Name = frame::Class<Name##Class>;

// The constructor's last step: a new unfitted instance of `type` holding
// `params`.
template <class Def>
PyObject* new_unsupervised(PyTypeObject* type, typename Def::Params params) {
  using Inner = UnsupervisedInner<typename Def::Fitted>;
  return frame::Class<Def>::create_in(type, typename Def::Value{std::move(params), std::make_unique<Inner>()});
}

// Method-table entries. Core defaults to Params::fit (Params, MatrixView) ->
// Result<Fitted, MlError>. Derive is (Fitted&, MatrixView) -> the result,
// Apply (const Fitted&, MatrixView) -> the result, either as a value
// (std::vector<double>: 1-D, Matrix: 2-D) or as a Result of one. Update is
// (const Params&, std::unique_ptr<Fitted>&, MatrixView) -> Result<void, MlError>.
// With In = Array1, fit and apply take `y` and hand Core and Apply a VectorView.
template <class Def, auto Core = &Def::Params::fit, class In = Array2>
PyMethodDef fit_entry(const char* doc = "") {
  return frame::method<&unsupervised_detail::fit<Def, Core, In>>(
      kFitName, unsupervised_detail::x_signature<Def, kFitName, In>(), doc);
}
template <class Def, const char* Method, auto Derive, auto Core = &Def::Params::fit>
PyMethodDef fit_derive_entry(const char* doc = "") {
  return frame::method<&unsupervised_detail::fit_derive<Def, Method, Derive, Core>>(
      Method, unsupervised_detail::x_signature<Def, Method>(), doc);
}
template <class Def, const char* Method, auto Apply, class In = Array2>
PyMethodDef apply_entry(const char* doc = "") {
  return frame::method<&unsupervised_detail::apply<Def, Method, Apply, In>>(
      Method, unsupervised_detail::x_signature<Def, Method, In>(), doc);
}
template <class Def, const char* Method, auto Update>
PyMethodDef update_entry(const char* doc = "") {
  return frame::method<&unsupervised_detail::update<Def, Method, Update>>(
      Method, unsupervised_detail::x_signature<Def, Method>(), doc);
}
template <class Def>
PyMethodDef get_params_entry(const char* doc = "") {
  return frame::method<&unsupervised_detail::get_params<Def>>("get_params",
                                                              unsupervised_detail::no_arg_signature<Def>(), doc);
}
// Read is (const Fitted&) -> std::vector<double>, Matrix, double or an integer.
template <class Def, auto Read>
constexpr PyGetSetDef attribute_entry(const char* name, const char* doc = nullptr) {
  return frame::getter<&unsupervised_detail::attribute<Def, Read>>(name, doc);
}

// The class description: full name "quorvel.ml.<Class>", the constructor's
// text signature before `doc`, `methods` and `getsets` kept for the process
// (each ends with its end marker), tp_new = New and the frame's __repr__.
template <class Def, frame::NewFn New>
frame::ClassSpec unsupervised_spec(const frame::Signature& new_sig, const char* doc, PyMethodDef* methods,
                                   PyGetSetDef* getsets) {
  static PyType_Slot slots[] = {
      {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<New>)},
      {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&unsupervised_detail::repr<Def>>)},
      {0, nullptr},
  };
  return {unsupervised_detail::intern(std::string("quorvel.ml.") + Def::kName),
          frame::class_doc(Def::kName, new_sig, doc), methods, getsets, slots};
}

// A constructor that fills the listed fields of Def::Params, in signature
// order, by their kinds (ArgReader::read), then makes the instance; the
// fields no argument names keep the record's defaults.
//   &construct<KMeansClass, kKMeansSig, &KMeans::n_clusters, &KMeans::max_iter>
template <class Def, const frame::Signature& Sig, auto... Fields>
PyObject* construct(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  ArgReader<sizeof...(Fields)> r;
  typename Def::Params params;
  if (!r.parse(Sig, args, nargs, kwnames)) return nullptr;
  std::size_t i = 0;
  (r.read(i++, params.*Fields), ...);
  if (!r.ok()) return nullptr;
  return new_unsupervised<Def>(type, std::move(params));
}

}  // namespace quorvel::python::ml
