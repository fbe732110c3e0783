/*
 * Turns one Python scalar into a JsonValue by a chain of attempts whose order decides the result.
 * A failed number attempt leaves a Python exception behind, which is cleared before the next one;
 * only the truth test and the text steps report failure to the caller.
 */
#include "convert/json_scalar.hpp"

#include <cmath>
#include <cstring>
#include <string>

namespace quorvel::python {
namespace {

bool text_of(PyObject* text, ovex::canonical::JsonValue& out) {
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(text, &n);
  if (s == nullptr) return false;
  out = ovex::canonical::JsonValue(std::string(s, static_cast<std::size_t>(n)));
  return true;
}

}  // namespace

// NumPy 2 renamed the scalar type from numpy.bool_ to numpy.bool, so both names are matched.
bool is_numpy_bool(PyObject* obj) {
  const char* name = Py_TYPE(obj)->tp_name;
  return std::strcmp(name, "numpy.bool_") == 0 || std::strcmp(name, "numpy.bool") == 0;
}

bool py_to_json_scalar(PyObject* obj, ovex::canonical::JsonValue& out) {
  if (obj == Py_None) {
    out = ovex::canonical::JsonValue(nullptr);
    return true;
  }
  // Must come before the index attempt: a Python bool is an int, and True would come out as 1.
  if (PyBool_Check(obj) || is_numpy_bool(obj)) {
    const int truth = PyObject_IsTrue(obj);
    if (truth < 0) return false;
    out = ovex::canonical::JsonValue(truth == 1);
    return true;
  }
  if (PyObject* index = PyNumber_Index(obj)) {
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(index, &overflow);
    Py_DECREF(index);
    if (overflow == 0 && !(v == -1 && PyErr_Occurred())) {
      out = ovex::canonical::JsonValue(static_cast<std::int64_t>(v));
      return true;
    }
  }
  // An exception is pending here if the object has no __index__, but none after a mere overflow,
  // as with 2**70, which then becomes a double.
  PyErr_Clear();
  const double d = PyFloat_AsDouble(obj);
  if (!(d == -1.0 && PyErr_Occurred())) {
    out = std::isfinite(d) ? ovex::canonical::JsonValue(d) : ovex::canonical::JsonValue(nullptr);
    return true;
  }
  PyErr_Clear();
  if (PyUnicode_Check(obj)) return text_of(obj, out);
  PyObject* text = PyObject_Str(obj);
  if (text == nullptr) return false;
  const bool ok = text_of(text, out);
  Py_DECREF(text);
  return ok;
}

}  // namespace quorvel::python
