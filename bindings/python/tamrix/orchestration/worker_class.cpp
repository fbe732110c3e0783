/*
 * Puts a core worker behind a Python object. worker_new turns its arguments into a checked name, a
 * sanitised description, a gate and an agent made from the callback, and stores them in one shared
 * core record. The getters, repr and report_progress work on that record through the handle, while
 * run passes a copy of the handle to a coroutine and turns the outcome into a dict or a
 * RuntimeError. worker_arg gives other bindings a handle to the same record, not to a duplicate.
 */
#include "tamrix/orchestration/worker_class.hpp"

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/quote.hpp"
#include "convert/sequence_args.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "tamrix/governance_pair/governance_pair.hpp"
#include "tamrix/orchestration/orchestration_calls.hpp"
#include "tamrix/tamrix_calls.hpp"
#include "tamrix/orchestration/sanitize.hpp"

namespace quorvel::python::tamrix_area {
namespace {

using tamrix::orchestration::WorkerError;
using tamrix::orchestration::WorkerHandle;
using tamrix::orchestration::WorkerStatus;

// The order fixes the indexes worker_new reads, a[0] for the name up to a[5] for the role address,
// so a new parameter must keep this table, the count 6 and Args<6> in step.
constexpr frame::Param kNewParams[] = {{"name"},          {"callback"},          {"capabilities", false},
                                       {"description", false}, {"governance", false}, {"role_address", false}};
constexpr frame::Signature kNewSig{"WorkerAgent.__new__()", kNewParams, 6};

// The description the worker advertises before sanitising.
std::string description_text(std::optional<std::string> description, const std::vector<std::string>& capabilities) {
  // Presence decides, not content: a description that was given replaces the built one entirely
  // and the capabilities go unused.
  if (description) return std::move(*description);
  if (capabilities.empty()) return "worker agent";
  // For {"search", "math"} this gives "Handles tasks involving: search, math"; the separator goes
  // before every item but the first.
  std::string out = "Handles tasks involving: ";
  for (std::size_t i = 0; i < capabilities.size(); ++i) {
    if (i > 0) out += ", ";
    out += capabilities[i];
  }
  return out;
}

bool raise_invalid(const WorkerError& e) {
  frame::raise(PyExc_ValueError, "invalid worker: " + e.to_string());
  return false;
}

// All arguments are converted before any is checked for meaning, so a wrong type in a later
// argument is reported ahead of a bad name. The name, the description and the governance pair are
// then checked in this order, and the first failure ends construction with no object made.
PyObject* worker_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<6> a;
  std::string name;
  std::vector<std::string> capabilities;
  std::optional<std::string> description;
  GovernancePairArgs pair;
  if (!a.parse(kNewSig, args, nargs, kwnames) || !frame::arg_text(a[0], a.name(0), name) ||
      (frame::given(a[2]) && !arg_str_list(a[2], a.name(2), capabilities)) ||
      !frame::arg_optional_str(a[3], a.name(3), description) || !convert_governance_args(a[4], a[5], pair)) {
    return nullptr;
  }
  std::string text = description_text(std::move(description), capabilities);
  if (auto ok = tamrix::orchestration::validate_worker_name(name); !ok) {
    raise_invalid(WorkerError::invalid_name(std::move(ok.error())));
    return nullptr;
  }
  // Runs on a built description as well as on a given one, since capabilities are caller text too;
  // the result, not the input, is what the description getter later shows.
  auto clean = tamrix::orchestration::sanitize_capability_description(text);
  if (!clean) {
    raise_invalid(WorkerError::invalid_capability(std::move(clean.error())));
    return nullptr;
  }
  tamrix::executor::InterceptorHandle gate;
  if (!interceptor_from_pair(pair, gate)) return nullptr;
  auto agent = callable_agent(name, std::move(text), a[1]);
  return PyWorkerAgent::create_in(type, std::make_shared<tamrix::orchestration::WorkerAgent>(
                                            std::move(name), std::move(*clean), std::move(agent), std::move(gate)));
}

template <class F>
PyObject* read(PyObject* self, F f) {
  return frame::read_shared<PyWorkerAgent>(self, [&](const WorkerHandle& w) { return f(*w); });
}

PyObject* worker_name(PyObject* self) {
  return read(self, [](const tamrix::orchestration::WorkerAgent& w) { return frame::str(w.name()); });
}
PyObject* worker_description(PyObject* self) {
  return read(self, [](const tamrix::orchestration::WorkerAgent& w) { return frame::str(w.description()); });
}
PyObject* worker_status(PyObject* self) {
  return read(self, [](const tamrix::orchestration::WorkerAgent& w) {
    return frame::str(tamrix::orchestration::worker_status_text(w.status()));
  });
}
// Hundredths read back in single precision, as they are stored.
PyObject* worker_progress(PyObject* self) {
  return read(self, [](const tamrix::orchestration::WorkerAgent& w) {
    // A stored 10 comes back as 0.1f, which widens to about 0.1000000015 in Python, so comparing
    // the result with 0.1 for equality fails.
    const float hundredths = static_cast<float>(w.progress()->load());
    return PyFloat_FromDouble(static_cast<double>(hundredths / 100.0f));
  });
}

constexpr frame::Param kProgressParams[] = {{"progress"}};
constexpr frame::Signature kProgressSig{"WorkerAgent.report_progress()", kProgressParams, 1};

PyObject* worker_report_progress(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyWorkerAgent, 1> call;
  double given = 0;
  if (!call.begin(kProgressSig, self, args, nargs, kwnames) || !frame::arg_f64(call[0], call.name(0), given)) {
    return nullptr;
  }
  float p = static_cast<float>(given);
  // NaN has to go first: it would pass through std::clamp, and casting it to an integer is
  // undefined. The clamp then keeps the product within 0 to 100, which the unsigned cast needs
  // when the input is negative.
  p = std::isnan(p) ? 0.0f : std::clamp(p, 0.0f, 1.0f);
  // The cast drops the fraction: 0.456 is stored as 45 and reads back as about 0.45, while 1.7 was
  // clamped to 1 and is stored as 100.
  call.value()->progress()->store(static_cast<std::uint32_t>(p * 100.0f));
  return frame::none();
}

// Neither parameter is required by the parser; resolve_input settles from the two which text the
// run gets, or fails.
constexpr frame::Param kRunParams[] = {{"input", false}, {"input_text", false}};
constexpr frame::Signature kRunSig{"WorkerAgent.run()", kRunParams, 2};

// Handle and input are taken by value so that the coroutine's frame owns them; the worker then
// lives to the end of the run even if the Python object goes first.
AgentRun worker_run_op(WorkerHandle worker, std::string input) {
  RowTask task;
  co_return co_await worker->run(std::move(input));
}

PyObject* worker_run(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyWorkerAgent, 2> call;
  std::string input;
  if (!call.begin(kRunSig, self, args, nargs, kwnames) || !resolve_input("WorkerAgent.run", call[0], call[1], input)) {
    return nullptr;
  }
  return run_to_dict(worker_run_op(call.value(), std::move(input)), "worker run failed: ");
}

// Capitalised words for repr only; the status getter uses worker_status_text instead. A status
// other than Idle and Working reads as Failed.
std::string_view display_status(WorkerStatus s) {
  switch (s) {
    case WorkerStatus::Idle: return "Idle";
    case WorkerStatus::Working: return "Working";
    default: return "Failed";
  }
}

PyObject* worker_repr(PyObject* self) {
  return read(self, [](const tamrix::orchestration::WorkerAgent& w) {
    std::string out = "WorkerAgent(name=";
    common::append_quoted(out, w.name());
    out += ", description=";
    common::append_quoted(out, w.description());
    out += ", status=";
    out += display_status(w.status());
    out += ')';
    return frame::str(out);
  });
}

PyMethodDef kMethods[] = {
    frame::method<&worker_report_progress>("report_progress", kProgressSig,
                                           "Reports progress (0.0 to 1.0), kept in hundredths."),
    frame::method<&worker_run>(
        "run", kRunSig,
        "Runs the worker once on the input and returns the agent-result dict.\n\n"
        "Raises RuntimeError \"worker run failed: ...\" when the callable raises or returns a\n"
        "non-str, or the worker's governance gate refuses the call."),
    frame::end_of_methods(),
};

PyGetSetDef kGetSets[] = {
    frame::getter<&worker_name>("name", "The worker's name."),
    frame::getter<&worker_description>(
        "description",
        "The sanitised capability description.\n\nIn the LLM-first routing model capabilities are advertised as a "
        "natural-language description rather than a keyword list; a router LLM reasons about it when selecting a "
        "worker."),
    frame::getter<&worker_status>("status", "The worker's status: \"idle\", \"working\" or \"failed\"."),
    frame::getter<&worker_progress>("progress", "The worker's progress, 0.0 to 1.0."),
    frame::end_of_getsets(),
};

PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&worker_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&worker_repr>)},
    {0, nullptr},
};

}  // namespace

bool worker_arg(PyObject* o, frame::SharedBorrow& holder, WorkerHandle& out) {
  auto* obj = PyWorkerAgent::extract(o, "worker", holder);
  if (obj == nullptr) return false;
  // Copying the handle shares the worker, so it stays alive after the holder's borrow ends; on the
  // failure above, `out` is left as it was.
  out = obj->value;
  return true;
}

frame::ClassSpec WorkerAgentClass::spec() {
  return {"quorvel._quorvel.WorkerAgent",
          frame::class_doc(
              "WorkerAgent", kNewSig,
              "A worker agent that receives tasks from a supervisor.\n\n"
              "Wraps a Python callable with capability declarations and status tracking.\n\n"
              "Args:\n    name: The worker's name (^[a-z][a-z0-9_-]{2,63}$).\n"
              "    callback: A callable (input: str) -> str.\n"
              "    capabilities: Optional list of capability strings for routing.\n"
              "    description: Optional description (replaces the one built from the capabilities).\n"
              "    governance, role_address: Optional governance engine and D/T/R role address, together."),
          kMethods, kGetSets, kSlots};
}

}  // namespace quorvel::python::tamrix_area
