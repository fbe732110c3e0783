/*
 * Calls a Python callable with one argument and gives back its text, turning an exception or an
 * unusable return value into a tool error.
 */
#include "tamrix/orchestration/python_call.hpp"

#include "frame/frame.hpp"

namespace quorvel::python::tamrix_area {

using tamrix::AgentError;

Result<std::string, AgentError> call_for_text(PyObject* callable, PyObject* arg, std::string_view failed,
                                              std::string_view not_str) {
  frame::Ref returned = frame::Ref::steal(PyObject_CallOneArg(callable, arg));
  if (!returned) return Err(AgentError::tool_error(std::string(failed) + frame::take_error_text(true)));
  if (!PyUnicode_Check(returned.get())) {
    return Err(AgentError::tool_error(std::string(not_str) + "TypeError: '" + frame::type_name(returned.get()) +
                                      "' object cannot be converted to 'str'"));
  }
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(returned.get(), &size);
  // A str holding lone surrogates has no UTF-8 form, so it fails here although its type was right.
  if (utf8 == nullptr) return Err(AgentError::tool_error(std::string(not_str) + frame::take_error_text(true)));
  // Copied because the buffer belongs to `returned`.
  return std::string(utf8, static_cast<std::size_t>(size));
}

}  // namespace quorvel::python::tamrix_area
