#include "ml/ml_frame.hpp"

#include "common/float_text.hpp"
#include "frame/debug_render.hpp"

namespace quorvel::python::ml {

PyObject* ml_error_to_py(const quorvel::ml::MlError& error) {
  frame::raise(PyExc_RuntimeError, error.to_string());
  return nullptr;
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
