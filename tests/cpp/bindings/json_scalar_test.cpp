// py_to_json_scalar inside the embedded interpreter, over Python values
// made by evaluating their source text.
#include <gtest/gtest.h>

#include <string>

#include "convert/json_scalar.hpp"
#include "frame/frame.hpp"

namespace {

using quorvel::ovex::canonical::JsonValue;
using quorvel::python::py_to_json_scalar;

// The value of a Python expression (new reference), or nullptr.
PyObject* eval(const std::string& source) {
  PyObject* globals = PyDict_New();
  PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
  PyObject* v = PyRun_String(source.c_str(), Py_eval_input, globals, globals);
  Py_DECREF(globals);
  return v;
}

// The canonical JSON text of the conversion, or "error: <exception str>".
std::string converted(const std::string& source) {
  PyObject* obj = eval(source);
  if (obj == nullptr) {
    PyErr_Clear();
    return "<bad source>";
  }
  JsonValue out;
  const bool ok = py_to_json_scalar(obj, out);
  Py_DECREF(obj);
  if (!ok) {
    PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    PyObject* s = PyObject_Str(value);
    std::string text = std::string("error: ") + (s ? PyUnicode_AsUTF8(s) : "?");
    Py_XDECREF(s);
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(tb);
    return text;
  }
  EXPECT_FALSE(PyErr_Occurred()) << source;
  auto text = quorvel::ovex::canonical::canonicalize(out);
  return text ? *text : "<not writable>";
}

TEST(PyToJsonScalar, TriesEachFormInItsOrder) {
  struct Case {
    const char* source;
    const char* json;
  };
  const Case cases[] = {
      {"None", "null"},
      {"True", "true"},  // a boolean, not the integer 1
      {"False", "false"},
      {"-1", "-1"},      // a genuine -1 is no failure
      {"2**63 - 1", "9223372036854775807"},
      {"-2**63", "-9223372036854775808"},
      {"2**70", "1.1805916207174113e+21"},  // past 64 bits: a float
      {"1.5", "1.5"},
      {"float('nan')", "null"},
      {"float('-inf')", "null"},
      {"'7'", "\"7\""},  // a string, not a number
      {"{'a': 1}", "\"{'a': 1}\""},
      {"[1, 2]", "\"[1, 2]\""},
      {"__import__('fractions').Fraction(1, 4)", "0.25"},  // float() takes it
      {"type('I', (), {'__index__': lambda s: 5})()", "5"},
      {"type('S', (), {'__str__': lambda s: 1/0})()", "error: division by zero"},
      {"__import__('numpy').bool_(True)", "true"},
      {"__import__('numpy').int64(-3)", "-3"},
      {"__import__('numpy').float32(0.5)", "0.5"},
  };
  for (const auto& c : cases) EXPECT_EQ(converted(c.source), c.json) << c.source;
}

}  // namespace
