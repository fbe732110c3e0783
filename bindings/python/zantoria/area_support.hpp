// Argument routines shared by the database area's classes and functions.
// Each needs the interpreter lock; false/nullptr means a Python exception is
// set, carrying the note "while processing '<param>'".
#pragma once

#include <Python.h>

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/value/value.hpp"
#include "frame/frame.hpp"
#include "zantoria/model/model.hpp"

namespace quorvel::python::zantoria_area {

// A class's method table made of `parts` in order and ended by
// end_of_methods(), for a class whose methods are rows of several files.
std::vector<PyMethodDef> method_table(std::initializer_list<std::span<const PyMethodDef>> parts);

// The `model` argument of register_model, apply_read_classification,
// format_record_id_for_event and every other parameter named model: only a
// ModelDefinition instance, held shared until `holder` goes. Anything else
// raises TypeError naming `model`'s expected class; an exclusively held
// definition "Already mutably borrowed". Defined beside the ModelDefinition
// class (model_definition_class.cpp), which owns that class's layout.
const zantoria::ModelDefinition* arg_model(PyObject* o, frame::SharedBorrow& holder);

// The `model` argument as arg_model takes it, copied for a caller that
// keeps the definition (registration); held only for the copy. nullopt:
// arg_model's error is set.
std::optional<zantoria::ModelDefinition> arg_model_copy(PyObject* o);

// An argument that must be an instance of the class Py (DataClassification,
// MaskingStrategy, PoolSize, ...): its value is copied into `out`. Another
// object raises TypeError "'<type>' object is not an instance of '<Name>'".
template <class Py>
bool arg_value(PyObject* o, const char* param, typename Py::Value& out) {
  frame::SharedBorrow hold;
  auto* obj = Py::extract(o, param, hold);
  if (obj == nullptr) return false;
  out = obj->value;
  return true;
}

// The `params` list of the statement-running, express and query methods: a
// list (a tuple is refused like any other non-list), each item converted in
// order by the one value conversion; the first item that cannot be converted
// ends it with that item's error.
bool arg_params(PyObject* o, const char* param, std::vector<core::Value>& out);

// A duration argument given as a float (anything float() takes through the
// C API, an int included) counted in `unit`: converted to seconds, then to
// whole seconds and the nanoseconds beyond them, rounded to the nearest
// nanosecond. Zero and negative zero are accepted. A negative value, NaN,
// an infinity or 2^64 seconds or more raises ValueError "<param> must be a
// finite, non-negative duration value (got <seconds>)", the seconds in plain
// decimal notation (a -1 ms argument shows -0.001); a non-number raises the
// conversion's TypeError with the note.
enum class DurationUnit { Seconds, Millis };

struct DurationArg {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;  // below 1'000'000'000

  // As nanoseconds, saturating past about 292 years.
  std::chrono::nanoseconds saturated() const noexcept;
};

bool arg_duration_secs(PyObject* o, const char* param, DurationUnit unit, DurationArg& out);

// The same check for seconds already converted to a float, given as
// nanoseconds (saturating past about 292 years).
bool duration_from_secs(double secs, const char* param, std::chrono::nanoseconds& out);

// An optional str: None or absent leaves `out` empty, anything else must be
// a str.
bool opt_str(PyObject* o, const char* param, std::optional<std::string>& out);

// Stores the new reference `item` (stolen, nullptr meaning an exception is
// set) under `key` in the result dict `dict`.
bool set_item(PyObject* dict, const char* key, PyObject* item);

// An optional int through the index protocol, so True is 1 and a float a
// TypeError; a negative value is the operation's to refuse.
bool opt_i64(PyObject* o, const char* param, std::optional<std::int64_t>& out);

// The "columns" entry of an index description (the inspector's and the
// schema cache's): a new list of the column names as str, stored in the
// result dict `dict`.
bool set_column_list(PyObject* dict, std::span<const std::string> columns);

}  // namespace quorvel::python::zantoria_area
