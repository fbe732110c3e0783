/*
 * Converts a tree of Python objects into a core::Value by recursion: convert() picks the form of
 * one object, and list_of() and dict_of() call it again for each child. A failure at any level
 * sets an exception and ends the whole walk. The depth passed along counts the containers already
 * open around an object. The tree is built in a local value and moved to the caller only once
 * complete.
 */
#include "convert/schema_json.hpp"

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "convert/json_scalar.hpp"
#include "frame/frame.hpp"

namespace quorvel::python {
namespace {

bool text_of(PyObject* text, core::Value& out) {
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(text, &n);
  if (s == nullptr) return false;
  out = core::Value(std::string_view(s, static_cast<std::size_t>(n)));
  return true;
}

bool number_of(double d, core::Value& out) {
  if (std::isfinite(d)) {
    out = core::Value(d);
    return true;
  }
  // NaN is tested first because it compares false with 0 and would otherwise be shown as -inf.
  const char* shown = std::isnan(d) ? "NaN" : (d > 0 ? "inf" : "-inf");
  frame::raise(PyExc_ValueError, std::string("float value ") + shown + " cannot be represented in JSON");
  return false;
}

// Containers recurse, but never past kMaxSchemaNesting levels, so the
// machine stack stays small whatever the input.
bool convert(PyObject* obj, core::Value& out, int depth);

bool list_of(PyObject* obj, core::Value& out, int depth) {
  // A snapshot: code run by the conversion (an __index__) may change the list.
  frame::Ref items = frame::Ref::steal(PySequence_List(obj));
  if (!items) return false;
  const Py_ssize_t n = PyList_GET_SIZE(items.get());
  core::Array array;
  array.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    core::Value item;
    if (!convert(PyList_GET_ITEM(items.get(), i), item, depth)) return false;
    array.push_back(std::move(item));
  }
  out = core::Value(std::move(array));
  return true;
}

bool dict_of(PyObject* obj, core::Value& out, int depth) {
  // A new list of key and value pairs that holds references to both, so code run by a conversion
  // may change the dict without upsetting the loop, and `text` below stays valid while the value
  // is converted.
  frame::Ref items = frame::Ref::steal(PyDict_Items(obj));
  if (!items) return false;
  const Py_ssize_t n = PyList_GET_SIZE(items.get());
  std::vector<core::ValueMap::Entry> entries;
  entries.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* pair = PyList_GET_ITEM(items.get(), i);
    PyObject* key = PyTuple_GET_ITEM(pair, 0);
    if (!PyUnicode_Check(key)) {
      frame::raise(PyExc_TypeError, "dict keys must be strings for JSON schema");
      return false;
    }
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(key, &size);
    if (text == nullptr) return false;
    core::Value value;
    if (!convert(PyTuple_GET_ITEM(pair, 1), value, depth)) return false;
    entries.emplace_back(core::SharedText(std::string_view(text, static_cast<std::size_t>(size))), std::move(value));
  }
  out = core::Value(core::ValueMap::from_entries(std::move(entries)));
  return true;
}

bool convert(PyObject* obj, core::Value& out, int depth) {
  // Exact built-in types first: they cannot carry __index__ or __float__ of
  // their own, so the order below gives them the same answer.
  if (PyUnicode_CheckExact(obj)) return text_of(obj, out);
  if (PyFloat_CheckExact(obj)) return number_of(PyFloat_AS_DOUBLE(obj), out);
  if (obj == Py_None) {
    out = core::Value();
    return true;
  }
  // Bool is a subclass of int, so this must come before the integer attempt, which would give 0 or
  // 1.
  if (PyBool_Check(obj) || is_numpy_bool(obj)) {
    const int truth = PyObject_IsTrue(obj);
    if (truth < 0) return false;
    out = core::Value(truth == 1);
    return true;
  }
  // Exact lists and dicts are converted right here. A subclass may define __index__ or __float__,
  // so it goes through the number attempts first and is taken as a container only after they fail.
  const bool container = PyList_Check(obj) || PyDict_Check(obj);
  if (container) {
    // The outermost container sees depth 0, so 127 nested lists use depths 0 to 126 and pass,
    // while the 128th is refused.
    if (depth >= kMaxSchemaNesting) {
      frame::raise(PyExc_ValueError, "JSON value nested deeper than 127 levels");
      return false;
    }
    if (PyList_CheckExact(obj)) return list_of(obj, out, depth + 1);
    if (PyDict_CheckExact(obj)) return dict_of(obj, out, depth + 1);
  }
  // -1 is both a valid result and the error mark, so the pending exception tells them apart. The
  // same holds for -1.0 below.
  const long long i = PyLong_AsLongLong(obj);
  if (!(i == -1 && PyErr_Occurred() != nullptr)) {
    out = core::Value(static_cast<std::int64_t>(i));
    return true;
  }
  PyErr_Clear();
  const double d = PyFloat_AsDouble(obj);
  if (!(d == -1.0 && PyErr_Occurred() != nullptr)) return number_of(d, out);
  PyErr_Clear();
  if (PyUnicode_Check(obj)) return text_of(obj, out);
  if (PyList_Check(obj)) return list_of(obj, out, depth + 1);
  if (PyDict_Check(obj)) return dict_of(obj, out, depth + 1);
  // The bare class name, as __name__ shows it, not a dotted C type name.
  std::string_view name = Py_TYPE(obj)->tp_name;
  // For example, datetime.date is shown as date.
  if (const auto dot = name.rfind('.'); dot != std::string_view::npos) name.remove_prefix(dot + 1);
  frame::raise(PyExc_TypeError, "cannot convert " + std::string(name) + " to JSON value");
  return false;
}

}  // namespace

bool py_to_schema_json(PyObject* obj, core::Value& out) {
  core::Value value;
  if (!convert(obj, value, 0)) return false;
  out = std::move(value);
  return true;
}

}  // namespace quorvel::python
