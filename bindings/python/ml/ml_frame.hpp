// What every ML binding shares beyond the class frame: the one mapping of
// engine errors to Python, engine work run with the interpreter lock
// released, and the value texts of the classes' __repr__.
//
// The order of a call (frame/method_call.hpp's prologue first): arguments
// parsed and converted, arrays borrowed (float64_arrays.hpp), the state lock
// taken (waiting without the interpreter lock), then the engine runs with
// the interpreter lock released, and results become Python objects once it
// is back. A Python estimator the engine reaches takes the lock back itself.
//
// Everything needs the interpreter lock; nullptr / nullopt means a Python
// error is set.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "bridge/call.hpp"
#include "common/result.hpp"
#include "frame/binding_helpers.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/ml_error.hpp"

namespace quorvel::python::ml {

// RuntimeError whose message is the error's display text; nullptr.
PyObject* ml_error_to_py(const quorvel::ml::MlError& error);

// convert(value) for a success, ml_error_to_py for an error.
template <class T, class F>
PyObject* result_to_py(Result<T, quorvel::ml::MlError>&& result, F convert) {
  if (!result) return ml_error_to_py(result.error());
  return convert(std::move(*result));
}

// Values of work below which engine_call keeps the interpreter lock: giving
// it up costs more than such work, and taking it back waits for whichever
// thread took it meanwhile (up to the interpreter's switch interval).
inline constexpr std::size_t kReleaseAbove = std::size_t{1} << 15;

// f(), with the interpreter lock released when it touches `values` values
// or more.
template <class F>
auto engine_call(std::size_t values, F f) -> decltype(f()) {
  if (values < kReleaseAbove) return f();
  return bridge::call_released(std::move(f));
}

// f() under the object's state lock (lock_state_or_raise: poisoned,
// "Already borrowed" when this thread holds it), with the interpreter lock
// released while f runs.
template <class F>
auto locked_released(StateMutex& state, F f) -> std::optional<decltype(f())> {
  StateLock held = lock_state_or_raise(state);
  if (!held) return std::nullopt;
  return bridge::call_released(std::move(f));
}

// An engine parameter as a new Python object: Bool to bool, Int to int,
// Float to float, Text to str, None to None.
PyObject* param_value_to_py(const quorvel::ml::ParamValue& value);
// A ParamMap as a new dict in the map's (byte) order, each value as above.
PyObject* params_to_pydict(const quorvel::ml::ParamMap& params);

// A constructor's `config` argument: omitted or None leaves `dict` null (the
// defaults), a dict or dict subclass is `dict`; anything else is TypeError
// "config must be a dict".
bool config_dict(PyObject* config, PyObject*& dict);
// dict[key], when present, converted into `out` (absent leaves it): an
// unsigned 64-bit integer through __index__, or a float through float().
// The conversion's TypeError or OverflowError is raised unchanged, with no
// note (None converts and fails like any other value).
bool config_u64(PyObject* dict, const char* key, std::uint64_t& out);
bool config_f64(PyObject* dict, const char* key, double& out);
// The same, setting `out` only when the key is present; config_str takes a
// str only (TypeError "'<type>' object is not an instance of 'str'").
bool config_u64(PyObject* dict, const char* key, std::optional<std::uint64_t>& out);
bool config_f64(PyObject* dict, const char* key, std::optional<double>& out);
bool config_str(PyObject* dict, const char* key, std::optional<std::string>& out);

// A float in a __repr__: the shortest text that reads back, positional, a
// whole number without a fraction ("2", "0.05", "inf", "NaN").
std::string repr_float(double value);
// An optional text in a __repr__: None, or Some("...") with the text quoted
// and escaped as debug texts are.
std::string repr_optional_text(const std::optional<std::string>& text);

}  // namespace quorvel::python::ml
