/*
 * Reads Python arguments into C++ values for the engine classes and turns engine failures into
 * Python exceptions. The readers return a bool so that callers can chain them with || and leave at
 * the first failure. The optional readers leave `out` as it was for None, so callers pass in an
 * empty optional.
 */
#include "ml/engine/engine_args.hpp"

#include "frame/frame.hpp"
#include "ml/ml_frame.hpp"

namespace quorvel::python::ml {

bool key_str(PyObject* key, std::string_view& out) {
  if (!PyUnicode_Check(key)) {
    frame::raise(PyExc_TypeError, "'" + frame::type_name(key) + "' object is not an instance of 'str'");
    return false;
  }
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(key, &n);
  if (s == nullptr) return false;
  // The view points into the UTF-8 copy the str object keeps, so it is valid only while `key` is
  // alive.
  out = std::string_view(s, static_cast<std::size_t>(n));
  return true;
}

bool optional_str(PyObject* o, const char* param, std::optional<std::string>& out) {
  if (o == nullptr || o == Py_None) return true;
  std::string_view text;
  if (!frame::arg_str(o, param, text)) return false;
  out = std::string(text);
  return true;
}

bool optional_u64(PyObject* o, const char* param, std::optional<std::uint64_t>& out) {
  if (o == nullptr || o == Py_None) return true;
  std::uint64_t v = 0;
  if (!frame::arg_u64(o, param, v)) return false;
  out = v;
  return true;
}

bool optional_u32(PyObject* o, const char* param, std::optional<std::uint32_t>& out) {
  if (o == nullptr || o == Py_None) return true;
  std::uint32_t v = 0;
  if (!frame::arg_u32(o, param, v)) return false;
  out = v;
  return true;
}

PyObject* none_or_raise(Result<void, quorvel::ml::MlError>&& result) {
  if (!result) return ml_error_to_py(result.error());
  return frame::none();
}

bool single_path_component(std::string_view name) noexcept {
  // The length 3 brings the NUL into the set; a view of the bare literal would end before it.
  return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

bool check_path_component(std::string_view name, const char* what) {
  if (single_path_component(name)) return true;
  std::string shown(name);
  // A name of 'a', NUL, 'b' is shown as 'a?b'.
  for (char& c : shown) {
    if (c == '\0') c = '?';
  }
  frame::raise(PyExc_RuntimeError,
               std::string("invalid input: invalid ") + what + " '" + shown + "': must be a single path component");
  return false;
}

}  // namespace quorvel::python::ml
