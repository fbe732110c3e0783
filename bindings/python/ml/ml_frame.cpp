/*
 * Converts between engine values and Python objects for the ML classes. Engine errors and
 * parameters go out as Python exceptions, scalars and dicts. Constructor options come in through
 * config_dict, which settles whether there is a dict, and then the config_* readers, which share
 * config_item for the lookup and report failure as false with the Python error set.
 */
#include "ml/ml_frame.hpp"

#include "common/float_text.hpp"
#include "frame/debug_render.hpp"

namespace quorvel::python::ml {

PyObject* ml_error_to_py(const quorvel::ml::MlError& error) {
  frame::raise(PyExc_RuntimeError, error.to_string());
  return nullptr;
}

PyObject* param_value_to_py(const quorvel::ml::ParamValue& value) {
  // Each as_* accessor yields null unless the value has that type, so the first match decides and
  // a value matching none becomes None.
  if (const bool* b = value.as_bool()) return frame::boolean(*b);
  if (const std::int64_t* i = value.as_int()) return PyLong_FromLongLong(*i);
  if (const double* d = value.as_float()) return PyFloat_FromDouble(*d);
  if (const std::string* t = value.as_text()) return frame::str(*t);
  return frame::none();
}

PyObject* params_to_pydict(const quorvel::ml::ParamMap& params) {
  frame::Ref dict = frame::Ref::steal(PyDict_New());
  if (!dict) return nullptr;
  for (const auto& [name, value] : params) {
    frame::Ref key = frame::Ref::steal(frame::str(name));
    // The value is built only if the key was, so no further object is created while an error is
    // pending. PyDict_SetItem takes references of its own, and the Refs drop these at the end of
    // each round.
    frame::Ref v = key ? frame::Ref::steal(param_value_to_py(value)) : frame::Ref();
    if (!v || PyDict_SetItem(dict.get(), key.get(), v.get()) != 0) return nullptr;
  }
  return dict.release();
}

bool config_dict(PyObject* config, PyObject*& dict) {
  dict = nullptr;
  if (config == nullptr || config == Py_None) return true;
  if (!PyDict_Check(config)) {
    frame::raise(PyExc_TypeError, "config must be a dict");
    return false;
  }
  // No reference is added: dict is valid only as long as the caller's config argument is.
  dict = config;
  return true;
}

namespace {

// dict[key] as a new reference: empty when absent (`failed` false) or when
// the lookup raised (`failed` true).
frame::Ref config_item(PyObject* dict, const char* key, bool& failed) {
  failed = false;
  if (dict == nullptr) return {};
  frame::Ref k = frame::Ref::steal(PyUnicode_FromString(key));
  // The lookup returns null both for an absent key and for an error, so PyErr_Occurred tells them
  // apart. Its result is borrowed; the Ref holds it because converting it may run Python code that
  // changes the dict.
  PyObject* item = k ? PyDict_GetItemWithError(dict, k.get()) : nullptr;
  failed = item == nullptr && PyErr_Occurred() != nullptr;
  return frame::Ref::borrow(item);
}

}  // namespace

bool config_u64(PyObject* dict, const char* key, std::optional<std::uint64_t>& out) {
  bool failed = false;
  frame::Ref item = config_item(dict, key, failed);
  if (!item) return !failed;
  // PyNumber_Index accepts integers and objects with __index__ but refuses floats, so 3.0 is a
  // TypeError rather than 3.
  frame::Ref index = frame::Ref::steal(PyNumber_Index(item.get()));
  if (!index) return false;
  const unsigned long long v = PyLong_AsUnsignedLongLong(index.get());
  // The error value is also a legal input: 2^64 - 1 returns the same bits with no error pending
  // and is accepted, while -1 raises OverflowError.
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
  out = v;
  return true;
}

bool config_f64(PyObject* dict, const char* key, std::optional<double>& out) {
  bool failed = false;
  frame::Ref item = config_item(dict, key, failed);
  if (!item) return !failed;
  const double v = PyFloat_AsDouble(item.get());
  if (v == -1.0 && PyErr_Occurred()) return false;
  out = v;
  return true;
}

bool config_str(PyObject* dict, const char* key, std::optional<std::string>& out) {
  bool failed = false;
  frame::Ref item = config_item(dict, key, failed);
  if (!item) return !failed;
  if (!PyUnicode_Check(item.get())) {
    frame::raise(PyExc_TypeError, "'" + frame::type_name(item.get()) + "' object is not an instance of 'str'");
    return false;
  }
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(item.get(), &n);
  if (s == nullptr) return false;
  // The UTF-8 buffer belongs to the str object, so it is copied before item lets go; passing the
  // length keeps embedded null characters.
  out = std::string(s, static_cast<std::size_t>(n));
  return true;
}

// Reading into an optional first means out changes only after a successful conversion, so the
// caller's default survives an absent key.
bool config_u64(PyObject* dict, const char* key, std::uint64_t& out) {
  std::optional<std::uint64_t> v;
  if (!config_u64(dict, key, v)) return false;
  if (v) out = *v;
  return true;
}

bool config_f64(PyObject* dict, const char* key, double& out) {
  std::optional<double> v;
  if (!config_f64(dict, key, v)) return false;
  if (v) out = *v;
  return true;
}

std::string repr_float(double value) { return common::plain_float(value); }

std::string repr_optional_text(const std::optional<std::string>& text) {
  if (!text) return "None";
  std::string out = "Some(";
  frame::append_debug_quoted(out, *text);
  out += ')';
  return out;
}

}  // namespace quorvel::python::ml
