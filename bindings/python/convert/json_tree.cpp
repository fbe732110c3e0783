#include "convert/json_tree.hpp"

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

namespace quorvel::python {
namespace {

using ovex::canonical::JsonValue;

bool utf8_of(PyObject* text, std::string_view& out) {
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(text, &n);
  if (s == nullptr) {
    // A lone surrogate: json.dumps escapes it, the text road decides.
    PyErr_Clear();
    return false;
  }
  out = std::string_view(s, static_cast<std::size_t>(n));
  return true;
}

bool integer_of(PyObject* obj, JsonValue& out) {
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(obj, &overflow);
  if (overflow == 0) {
    if (v == -1 && PyErr_Occurred()) {
      PyErr_Clear();
      return false;
    }
    out = JsonValue(static_cast<std::int64_t>(v));
    return true;
  }
  if (overflow < 0) return false;
  const unsigned long long u = PyLong_AsUnsignedLongLong(obj);
  if (u == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    // Past 2^64-1 the reader makes a rounded double of the text.
    PyErr_Clear();
    return false;
  }
  out = JsonValue(static_cast<std::uint64_t>(u));
  return true;
}

bool tree_of(PyObject* obj, JsonValue& out, std::size_t depth) {
  if (obj == Py_None) {
    out = JsonValue(nullptr);
    return true;
  }
  if (obj == Py_True || obj == Py_False) {
    out = JsonValue(obj == Py_True);
    return true;
  }
  if (PyUnicode_CheckExact(obj)) {
    std::string_view text;
    if (!utf8_of(obj, text)) return false;
    out = JsonValue(std::string(text));
    return true;
  }
  if (PyLong_CheckExact(obj)) return integer_of(obj, out);
  if (PyFloat_CheckExact(obj)) {
    const double d = PyFloat_AS_DOUBLE(obj);
    // json.dumps writes NaN and Infinity, which the reader refuses.
    if (!std::isfinite(d)) return false;
    out = JsonValue(d);
    return true;
  }
  if (depth + 1 >= kPlainTreeMaxDepth) return false;
  if (PyList_CheckExact(obj)) {
    JsonValue::Array elements;
    const Py_ssize_t n = PyList_GET_SIZE(obj);
    elements.resize(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
      if (!tree_of(PyList_GET_ITEM(obj, i), elements[static_cast<std::size_t>(i)], depth + 1)) return false;
    }
    out = JsonValue(std::move(elements));
    return true;
  }
  if (PyDict_CheckExact(obj)) {
    // Members are read straight into their places in the object: a member
    // built apart and moved in cost a move and a destruction each, a tenth
    // of reading a large dict.
    out = JsonValue::object();
    JsonValue::Object& members = *out.as_object();
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(obj, &pos, &key, &value)) {
      std::string_view name;
      if (!PyUnicode_CheckExact(key) || !utf8_of(key, name)) return false;
      // Distinct str keys have distinct UTF-8 forms, so no key repeats.
      auto placed = members.emplace(std::piecewise_construct, std::forward_as_tuple(name), std::forward_as_tuple());
      if (!tree_of(value, placed.first->second, depth + 1)) return false;
    }
    return true;
  }
  return false;
}

}  // namespace

bool plain_json_tree(PyObject* obj, JsonValue& out) { return tree_of(obj, out, 0); }

}  // namespace quorvel::python
