/*
 * Wraps Python callables as agents and carries a run's outcome back to Python. A run-like method
 * first settles its input text through resolve_input, then hands its awaitable to run_to_dict.
 * That function drives the awaitable over the bridge and turns a success into a dict and an agent
 * error into a RuntimeError. While the run lasts, a callable agent takes the interpreter lock only
 * around its own call, so the code that drives it must not rely on holding the lock.
 */
#include "tamrix/orchestration/orchestration_calls.hpp"

#include <utility>

#include "bridge/interpreter_exit.hpp"
#include "common/uuid.hpp"
#include "frame/binding_helpers.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python::tamrix_area {

namespace {

using tamrix::AgentError;
using tamrix::AgentResult;

class CallableAgent final : public tamrix::BaseAgent {
 public:
  CallableAgent(std::string name, std::string description, PyObject* callback)
      : name_(std::move(name)), description_(std::move(description)), callback_(callback) {}

  std::string name() const override { return name_; }
  std::string description() const override { return description_; }

  // Never suspends: the whole call happens on the first resumption.
  Task<AgentResult> run(std::string input) override { co_return call(input); }

 private:
  AgentOutcome call(const std::string& input) const {
    // The slot is taken before the lock and, as locals die in reverse order, left after the lock
    // is released. Once the interpreter is going, the call ends here without touching Python.
    const PythonCallbackSlot slot;
    if (!slot.entered) return Err(AgentError::tool_error("Python callback failed: the interpreter is shutting down"));
    const frame::GilAcquire gil;
    // With surrogateescape, bytes that are not valid UTF-8 become lone surrogates instead of an
    // error: byte 0xFF reaches the callable as U+DCFF.
    frame::Ref arg = frame::Ref::steal(
        PyUnicode_DecodeUTF8(input.data(), static_cast<Py_ssize_t>(input.size()), "surrogateescape"));
    if (!arg) return Err(AgentError::tool_error("Python callback failed: " + frame::take_error_text(true)));
    auto text = call_for_text(callback_.get(), arg.get(), "Python callback failed: ", "callback must return str: ");
    if (!text) return Err(std::move(text.error()));
    AgentResult out;
    out.response = std::move(*text);
    out.session_id = common::uuid_v4();
    out.iterations = 1;
    return out;
  }

  std::string name_;
  std::string description_;
  frame::SharedRef callback_;
};

// The dict's keys, made once and kept (the lock serialises the first use).
PyObject* const* result_keys() {
  static PyObject* keys[] = {
      PyUnicode_InternFromString("response"),     PyUnicode_InternFromString("iterations"),
      PyUnicode_InternFromString("tool_calls_made"), PyUnicode_InternFromString("total_tokens"),
      PyUnicode_InternFromString("prompt_tokens"), PyUnicode_InternFromString("completion_tokens"),
      PyUnicode_InternFromString("duration_ms"),  PyUnicode_InternFromString("session_id"),
  };
  for (PyObject* k : keys) {
    if (k == nullptr) return nullptr;
  }
  return keys;
}

}  // namespace

std::shared_ptr<tamrix::BaseAgent> callable_agent(std::string name, std::string description, PyObject* callback) {
  return std::make_shared<CallableAgent>(std::move(name), std::move(description), callback);
}

bool resolve_input(std::string_view method, PyObject* input, PyObject* input_text, std::string& out) {
  const bool has_input = frame::given(input);
  const bool has_alias = frame::given(input_text);
  // Both spellings are written to this one view; that is harmless because giving both is refused
  // below before the text is used.
  std::string_view text;
  if (has_input && !frame::arg_str(input, "input", text)) return false;
  if (has_alias && !frame::arg_str(input_text, "input_text", text)) return false;
  const std::string name(method);
  if (has_input && has_alias) {
    frame::raise(PyExc_TypeError,
                 name + "() got both 'input' and the deprecated alias 'input_text'; pass 'input' only");
    return false;
  }
  if (!has_input && !has_alias) {
    frame::raise(PyExc_TypeError, name + "() missing required argument 'input'");
    return false;
  }
  // The warning comes after the other checks, so a call that is wrong anyway raises its TypeError
  // without it. `out` is written only once nothing can fail any more.
  if (has_alias && !warn_deprecated(name + "(input_text=...) is deprecated, use " + name +
                                    "(input=...) instead. The input_text spelling came from Python wrapper "
                                    "classes that have been removed, and it is scheduled for removal in 5.0.0.")) {
    return false;
  }
  out.assign(text);
  return true;
}

PyObject* agent_result_to_dict(const AgentResult& r) {
  PyObject* const* keys = result_keys();
  if (keys == nullptr) return nullptr;
  frame::Ref dict = frame::Ref::steal(PyDict_New());
  if (!dict) return nullptr;
  // The order must match result_keys(), since value i is stored under key i.
  PyObject* values[] = {
      frame::str(r.response),
      PyLong_FromUnsignedLong(r.iterations),
      PyLong_FromUnsignedLong(r.tool_calls_made),
      PyLong_FromUnsignedLongLong(r.total_tokens),
      PyLong_FromUnsignedLongLong(r.prompt_tokens),
      PyLong_FromUnsignedLongLong(r.completion_tokens),
      PyLong_FromUnsignedLongLong(r.duration_ms),
      frame::str(r.session_id),
  };
  bool ok = true;
  // The loop goes on after a failure so that each remaining value is still taken over and
  // released; PyDict_SetItem adds its own reference and does not take ours.
  for (std::size_t i = 0; i < std::size(values); ++i) {
    frame::Ref value = frame::Ref::steal(values[i]);
    if (ok) ok = value && PyDict_SetItem(dict.get(), keys[i], value.get()) == 0;
  }
  return ok ? dict.release() : nullptr;
}

PyObject* run_to_dict(AgentRun run, std::string_view prefix, std::function<void()> cancel) {
  // Two layers: an empty outer value means a Python exception is already set, while the inner one
  // holds the agent's result or its error.
  auto outcome = bridge::call(kOrchestrationRuns, std::move(run), std::move(cancel));
  if (!outcome) return nullptr;
  if (!*outcome) {
    frame::raise(PyExc_RuntimeError, std::string(prefix) + outcome->error().to_string());
    return nullptr;
  }
  return agent_result_to_dict(**outcome);
}

}  // namespace quorvel::python::tamrix_area
