/*
 * Converts a Python dict of candidate lists into the grid used by parameter searches. The entry
 * function walks the dict and passes each list element to a converter that tries the value kinds
 * in a fixed order. Element conversion may run arbitrary Python code, so the walk holds its own
 * references and checks again what that code could have changed.
 */
#include "ml/engine/param_grid.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "frame/frame.hpp"
#include "ml/engine/engine_args.hpp"

namespace quorvel::python::ml {

namespace {

using quorvel::ml::ParamValue;

// Keeps the error texts readable when no type name can be obtained.
std::string type_name_or_unknown(PyObject* o) {
  std::string name = frame::type_name(o);
  return name.empty() ? std::string("unknown") : name;
}

// The order of the tests decides the kind. Python's bool is a subclass of int, so without the
// first test True would become the integer 1.
bool candidate_from_py(PyObject* o, ParamValue& out) {
  const std::string_view type = Py_TYPE(o)->tp_name;
  // NumPy's bool is recognised by type name, which avoids depending on NumPy's headers here; both
  // spellings are in use.
  if (PyBool_Check(o) || type == "numpy.bool_" || type == "numpy.bool") {
    bool flag = false;
    if (!frame::arg_flag(o, "param_grid", flag)) return false;
    out = ParamValue::boolean(flag);
    return true;
  }
  // Integers by the index protocol (NumPy's integer scalars too); one past
  // 64 bits goes on to the float rule.
  if (PyIndex_Check(o)) {
    frame::Ref index = frame::Ref::steal(PyNumber_Index(o));
    if (index) {
      int overflow = 0;
      // -1 is also a valid result, so it counts as a failure only with an error set. For 2**63
      // `overflow` becomes 1, and the float step below yields 9223372036854775808.0.
      const long long v = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
      if (overflow == 0 && !(v == -1 && PyErr_Occurred())) {
        out = ParamValue::integer(v);
        return true;
      }
    }
    // A failed attempt must not leave its exception pending while the next kind is tried.
    PyErr_Clear();
  }
  if (!PyUnicode_Check(o) && o != Py_None) {
    const double d = PyFloat_AsDouble(o);
    if (!(d == -1.0 && PyErr_Occurred())) {
      out = ParamValue::real(d);
      return true;
    }
    // An int too large even for a double, such as 10**400, also lands here and ends in the
    // TypeError below.
    PyErr_Clear();
  }
  if (PyUnicode_Check(o)) {
    Py_ssize_t n = 0;
    // The buffer belongs to the str object, so the text is copied; using the length keeps embedded
    // null characters.
    const char* s = PyUnicode_AsUTF8AndSize(o, &n);
    if (s == nullptr) return false;
    out = ParamValue::text(std::string(s, static_cast<std::size_t>(n)));
    return true;
  }
  if (o == Py_None) {
    out = ParamValue::none();
    return true;
  }
  frame::raise(PyExc_TypeError, "unsupported parameter value type: " + type_name_or_unknown(o));
  return false;
}

}  // namespace

// Fills a local grid and moves it out at the end, so `out` is unchanged on failure.
bool param_grid_from_py(PyObject* dict, quorvel::ml::model_selection::ParamGrid& out) {
  quorvel::ml::model_selection::ParamGrid grid;
  Py_ssize_t pos = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  // PyDict_Next raises nothing itself when the dict changes size; the
  // element conversions below may run Python code (__float__), so the size
  // is checked after each entry as the interpreter's own iteration does.
  const Py_ssize_t size = PyDict_Size(dict);
  while (PyDict_Next(dict, &pos, &key, &value)) {
    // PyDict_Next lends its references; owning them keeps key and list alive if a conversion
    // alters the dict.
    frame::Ref k = frame::Ref::borrow(key);
    frame::Ref v = frame::Ref::borrow(value);
    std::string_view name;
    if (!key_str(key, name)) return false;
    if (!PyList_Check(value)) {
      frame::raise(PyExc_TypeError, "param_grid values must be lists, got " + type_name_or_unknown(value) +
                                        " for key '" + std::string(name) + "'");
      return false;
    }
    std::vector<ParamValue> candidates;
    candidates.reserve(static_cast<std::size_t>(PyList_GET_SIZE(value)));
    // The size is read again on each pass because a conversion may shrink the list.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(value); ++i) {
      frame::Ref item = frame::Ref::borrow(PyList_GET_ITEM(value, i));
      ParamValue p;
      if (!candidate_from_py(item.get(), p)) return false;
      candidates.push_back(std::move(p));
    }
    grid.insert_or_assign(std::string(name), std::move(candidates));
    if (PyDict_Size(dict) != size) {
      frame::raise(PyExc_RuntimeError, "dictionary changed size during iteration");
      return false;
    }
  }
  out = std::move(grid);
  return true;
}

}  // namespace quorvel::python::ml
