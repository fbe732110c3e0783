// One call of a Python callable that must answer with a str, as the
// callable agent and the Python reducer make it from whichever thread
// drives their run.
//
// Needs the interpreter lock (call_for_text); no exception is left set.
#pragma once

#include <Python.h>

#include <string>
#include <string_view>

#include "bridge/interpreter_exit.hpp"
#include "common/result.hpp"
#include "tamrix/error/agent_error.hpp"

namespace quorvel::python::tamrix_area {

// enter_python_callback / leave_python_callback as a scope: `entered` says
// whether the callback may run (false once the interpreter is going).
struct PythonCallbackSlot {
  bool entered = enter_python_callback();
  PythonCallbackSlot() = default;
  PythonCallbackSlot(const PythonCallbackSlot&) = delete;
  PythonCallbackSlot& operator=(const PythonCallbackSlot&) = delete;
  ~PythonCallbackSlot() {
    if (entered) leave_python_callback();
  }
};

// `callable(arg)` as text: ToolError `failed` + the exception's
// "<qualname>: <str()>" when it raises, ToolError `not_str` + "TypeError:
// '<type>' object cannot be converted to 'str'" when it returns anything but
// a str (subclasses count).
Result<std::string, tamrix::AgentError> call_for_text(PyObject* callable, PyObject* arg, std::string_view failed,
                                                      std::string_view not_str);

}  // namespace quorvel::python::tamrix_area
