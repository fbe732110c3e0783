/*
 * Turns a reducer argument from Python into a native reducer: a string is looked up among the
 * built-ins, and a callable is wrapped in a closure. When the closure runs, it sorts the member
 * outcomes and totals their usage without the interpreter lock, then enters Python just long
 * enough to build the list, call and convert the reply. Failures in that stretch come back as
 * error outcomes, while a bad argument is reported as a Python exception.
 */
#include "tamrix/py_reducer.hpp"

#include <string>
#include <vector>

#include "bridge/interpreter_exit.hpp"
#include "common/quote.hpp"
#include "common/uuid.hpp"
#include "frame/frame.hpp"
#include "tamrix/orchestration/ensemble_agent.hpp"
#include "tamrix/orchestration/python_call.hpp"

namespace quorvel::python::tamrix_area {

namespace {

using tamrix::AgentError;
using tamrix::AgentResult;
using tamrix::orchestration::AgentOutcome;

// Steps that need the lock: the list, the call, the conversion. The lock is
// held by the caller; every exception raised here is taken and cleared.
AgentOutcome call_python(PyObject* callable, const std::vector<const std::string*>& responses) {
  frame::Ref list = frame::Ref::steal(PyList_New(static_cast<Py_ssize_t>(responses.size())));
  if (!list) return Err(AgentError::tool_error("reducer callback failed: " + frame::take_error_text(true)));
  for (std::size_t i = 0; i < responses.size(); ++i) {
    // surrogateescape keeps a response that is not valid UTF-8 from failing the reduction: a stray
    // byte 0xFF reaches the callable as U+DCFF.
    PyObject* item =
        PyUnicode_DecodeUTF8(responses[i]->data(), static_cast<Py_ssize_t>(responses[i]->size()), "surrogateescape");
    if (item == nullptr) return Err(AgentError::tool_error("reducer callback failed: " + frame::take_error_text(true)));
    // If a later item fails, the list is freed with its remaining slots still null, which list
    // deallocation accepts.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);  // steals
  }
  auto text = call_for_text(callable, list.get(), "reducer callback failed: ", "reducer must return str: ");
  if (!text) return Err(std::move(text.error()));
  AgentResult out;
  out.response = std::move(*text);
  return out;
}

}  // namespace

tamrix::orchestration::Reducer python_reducer(PyObject* callable) {
  frame::SharedRef held(callable);
  return tamrix::orchestration::make_reducer(
      [held = std::move(held)](std::vector<AgentOutcome> outcomes) -> AgentOutcome {
        // Pointers into outcomes, which this call owns and leaves unmodified until it returns, so
        // no response text is copied before Python needs it.
        std::vector<const std::string*> responses;
        responses.reserve(outcomes.size());
        std::uint64_t tokens = 0;
        std::uint64_t duration_ms = 0;
        const AgentError* first_error = nullptr;
        const auto add = [](std::uint64_t& total, std::uint64_t more) {
          // Saturates instead of wrapping: UINT64_MAX - 5 plus 10 wraps to 4, which is below the
          // old total, so the total becomes UINT64_MAX.
          total = total + more < total ? UINT64_MAX : total + more;
        };
        for (const auto& o : outcomes) {
          if (o) {
            responses.push_back(&o->response);
            add(tokens, o->total_tokens);
            add(duration_ms, o->duration_ms);
          } else if (first_error == nullptr) {
            first_error = &o.error();
          }
        }
        // One success is enough to go on; the errors of other members are then dropped, and their
        // usage is not counted.
        if (responses.empty()) {
          if (first_error != nullptr) return Err(*first_error);
          return Err(AgentError::config("no results to reduce"));
        }
        AgentOutcome reduced = [&]() -> AgentOutcome {
          // Declared before the lock guard, so it is destroyed after it: the slot stays held until
          // the lock has been given back.
          const PythonCallbackSlot slot;
          if (!slot.entered)
            return Err(AgentError::tool_error("reducer callback failed: the interpreter is shutting down"));
          const frame::GilAcquire gil;
          return call_python(held.get(), responses);
        }();
        if (!reduced) return reduced;
        reduced->session_id = common::uuid_v4();
        reduced->total_tokens = tokens;
        reduced->duration_ms = duration_ms;
        reduced->iterations = 1;
        return reduced;
      });
}

std::optional<tamrix::orchestration::Reducer> parse_reducer_arg(PyObject* arg) {
  // Tested before callability, so an instance of a str subclass that defines __call__ is still
  // taken as a name.
  if (PyUnicode_Check(arg)) {
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(arg, &size);
    if (utf8 == nullptr) return std::nullopt;  // lone surrogates: the codec's error stays set
    const std::string_view name(utf8, static_cast<std::size_t>(size));
    if (auto builtin = tamrix::orchestration::builtin_reducer(name)) return builtin;
    frame::raise(PyExc_ValueError, "unknown reducer " + common::quoted(name) +
                                       "; use \"concat\", \"majority_vote\", \"best_score\", or a callable "
                                       "(list[str]) -> str");
    return std::nullopt;
  }
  if (PyCallable_Check(arg)) return python_reducer(arg);
  frame::raise(PyExc_ValueError, "reducer must be a built-in name string or a callable (list[str]) -> str");
  return std::nullopt;
}

}  // namespace quorvel::python::tamrix_area
