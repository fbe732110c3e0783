/*
 * Exposes one Python type whose state is a shared pointer to an engine orchestrator. The changing
 * methods convert their arguments first and then go through writable(), which copies the
 * orchestrator if someone else still holds it. orchestrate() takes its own pointer to the current
 * orchestrator, runs it as a coroutine through bridge::call and turns the result into nested
 * dicts. Agents and custom routes wrap Python callables, so a run calls back into Python while it
 * is under way.
 */
#include "tamrix/orchestration/multi_agent_class.hpp"

#include <string>
#include <string_view>
#include <utility>

#include "common/quote.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "tamrix/governance_pair/governance_pair.hpp"
#include "tamrix/orchestration/orchestration_calls.hpp"
#include "tamrix/tamrix_calls.hpp"

namespace quorvel::python::tamrix_area {
namespace {

using tamrix::AgentError;
using tamrix::orchestration::MultiAgentOrchestrator;
using tamrix::orchestration::OrchestrationResult;

constexpr char kAlways[] = "always";

// The orchestrator to change: a run still holding the current one keeps
// it, and the change goes to a copy.
MultiAgentOrchestrator& writable(MultiAgentState& s) {
  // With a count of 1 the orchestrator is changed in place. With 2, say while a run holds it, the
  // state is pointed at a copy, and the next change finds a count of 1 again. Call this under the
  // exclusive borrow and afresh for each change: a reference kept from earlier may be to an
  // orchestrator that a run has since picked up.
  if (s.orchestrator.use_count() > 1) s.orchestrator = std::make_shared<MultiAgentOrchestrator>(*s.orchestrator);
  return *s.orchestrator;
}

// A custom route's condition: holds only when the callable returns True
// itself; a raise (cleared) or any other value is no match.
MultiAgentOrchestrator::Predicate python_predicate(PyObject* callable) {
  // The closure captures this holder by value, so the callable lives as long as the route that
  // uses it.
  frame::SharedRef held(callable);
  return std::make_shared<const std::function<bool(std::string_view)>>([held](std::string_view input) {
    // Declared before the GIL guard and so released after it. When no slot is entered, the route
    // counts as not matching and the callable is not run.
    const PythonCallbackSlot slot;
    if (!slot.entered) return false;
    // Must precede the two references below: locals are destroyed in reverse order, so both are
    // dropped while the GIL is still held.
    const frame::GilAcquire gil;
    // surrogateescape keeps input that is not valid UTF-8 from failing the decode: a stray byte
    // 0xFF reaches the callable as U+DCFF.
    frame::Ref arg =
        frame::Ref::steal(PyUnicode_DecodeUTF8(input.data(), static_cast<Py_ssize_t>(input.size()), "surrogateescape"));
    frame::Ref returned = arg ? frame::Ref::steal(PyObject_CallOneArg(held.get(), arg.get())) : frame::Ref();
    // A pending exception left here would surface in some later, unrelated Python call.
    if (!returned) PyErr_Clear();
    // Compares identity, not truth, so a predicate returning 1 or a coroutine object does not
    // match. After a failed call the pointer is null, which also gives false.
    return returned.get() == Py_True;
  });
}

constexpr frame::Param kNewParams[] = {{"governance", false}, {"role_address", false}};
constexpr frame::Signature kNewSigFull{"MultiAgentOrchestrator.__new__()", kNewParams, 2};

PyObject* orchestrator_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  GovernancePairArgs pair;
  if (!a.parse(kNewSigFull, args, nargs, kwnames) || !convert_governance_args(a[0], a[1], pair)) return nullptr;
  auto orchestrator = std::make_shared<MultiAgentOrchestrator>();
  tamrix::executor::InterceptorHandle gate;
  if (!interceptor_from_pair(pair, gate)) return nullptr;
  // The gate is set before Python can see the object; no method of this class changes it later.
  orchestrator->set_gate(std::move(gate));
  return PyMultiAgentOrchestrator::create_in(type, MultiAgentState{std::move(orchestrator)});
}

constexpr frame::Param kAddAgentParams[] = {{"name"}, {"callback"}, {"description", false}};
constexpr frame::Signature kAddAgentSig{"MultiAgentOrchestrator.add_agent()", kAddAgentParams, 3};

PyObject* orchestrator_add_agent(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyMultiAgentOrchestrator, 3> call;
  std::string name;
  // Stands when description is omitted.
  std::string description = "agent";
  if (!call.begin(kAddAgentSig, self, args, nargs, kwnames) || !frame::arg_text(call[0], call.name(0), name) ||
      (frame::given(call[2]) && !frame::arg_text(call[2], call.name(2), description))) {
    return nullptr;
  }
  // name is copied here because the next line moves it away as the registration key; swapping the
  // two steps would give the agent a moved-from name.
  auto agent = callable_agent(name, std::move(description), call[1]);
  writable(call.value()).add_agent(std::move(name), std::move(agent));
  return frame::none();
}

constexpr frame::Param kAddRouteParams[] = {{"condition"}, {"target_agent"}};
constexpr frame::Signature kAddRouteSig{"MultiAgentOrchestrator.add_route()", kAddRouteParams, 2};

PyObject* orchestrator_add_route(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyMultiAgentOrchestrator, 2> call;
  // A view is enough for condition, which is just compared and quoted, while target is an owned
  // string because it is moved into the route.
  std::string_view condition;
  std::string target;
  if (!call.begin(kAddRouteSig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), condition) ||
      !frame::arg_text(call[1], call.name(1), target)) {
    return nullptr;
  }
  // The match is exact, so "Always" or "always " is refused too.
  if (condition != kAlways) {
    // Matching keywords or patterns on the input is routing by text, which
    // the framework leaves to a model the caller owns.
    const bool textual = condition.starts_with("contains:") || condition.starts_with("regex:");
    // Both cases raise ValueError and differ in the advice given: "regex:^a" gets the BLOCKED
    // text, "sometimes" the unknown-condition text. The prefix test is case-sensitive, so
    // "Regex:^a" counts as unknown.
    frame::raise(PyExc_ValueError,
                 textual ? "routing condition " + common::quoted(condition) +
                               " is BLOCKED: keyword and regex matching on agent input violate the LLM-first "
                               "routing rule (LLM-first routing). Use \"always\" for unconditional routing, or "
                               "add_custom_route(predicate, target) with a caller-owned (typically LLM-backed) "
                               "predicate."
                         : "unknown routing condition: " + common::quoted(condition) +
                               "; only \"always\" is supported. For caller-owned predicate routing, use "
                               "add_custom_route(predicate, target).");
    return nullptr;
  }
  // Reached after all checks, so a refused condition never causes a copy of the orchestrator. A
  // route added without a predicate is the unconditional one.
  writable(call.value()).add_route(std::move(target));
  return frame::none();
}

constexpr frame::Param kCustomRouteParams[] = {{"predicate"}, {"target_agent"}};
constexpr frame::Signature kCustomRouteSig{"MultiAgentOrchestrator.add_custom_route()", kCustomRouteParams, 2};

PyObject* orchestrator_add_custom_route(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyMultiAgentOrchestrator, 2> call;
  std::string target;
  if (!call.begin(kCustomRouteSig, self, args, nargs, kwnames) || !frame::arg_text(call[1], call.name(1), target)) {
    return nullptr;
  }
  writable(call.value()).add_route(std::move(target), python_predicate(call[0]));
  return frame::none();
}

constexpr frame::Param kDependencyParams[] = {{"dependent"}, {"dependency"}};
constexpr frame::Signature kDependencySig{"MultiAgentOrchestrator.add_dependency()", kDependencyParams, 2};

PyObject* orchestrator_add_dependency(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyMultiAgentOrchestrator, 2> call;
  std::string dependent;
  std::string dependency;
  if (!call.begin(kDependencySig, self, args, nargs, kwnames) || !frame::arg_text(call[0], call.name(0), dependent) ||
      !frame::arg_text(call[1], call.name(1), dependency)) {
    return nullptr;
  }
  // The waiting agent comes first: add_dependency("writer", "researcher") makes researcher run
  // before writer.
  writable(call.value()).add_dependency(std::move(dependent), std::move(dependency));
  return frame::none();
}

constexpr frame::Param kLimitParams[] = {{"limit"}};
constexpr frame::Signature kLimitSig{"MultiAgentOrchestrator.set_concurrency_limit()", kLimitParams, 1};

PyObject* orchestrator_set_limit(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyMultiAgentOrchestrator, 1> call;
  std::uint64_t limit = 0;
  if (!call.begin(kLimitSig, self, args, nargs, kwnames) || !frame::arg_u64(call[0], call.name(0), limit)) {
    return nullptr;
  }
  // Zero is passed on rather than refused; the method's doc string gives it the meaning of 1.
  writable(call.value()).set_concurrency_limit(static_cast<std::size_t>(limit));
  return frame::none();
}

// The by-value pointer keeps the orchestrator alive for the whole run and raises the use count
// that writable() tests, so a change made meanwhile goes to a copy. It points to const because
// runs may share one orchestrator.
boost::asio::awaitable<Result<OrchestrationResult, AgentError>> orchestrate_op(
    std::shared_ptr<const MultiAgentOrchestrator> orchestrator, std::string input) {
  RowTask task;
  co_return co_await orchestrator->orchestrate(std::move(input));
}

// Returns a new reference, or null on failure. The per-agent dict is built first, so its early
// returns happen before the raw references in items exist.
PyObject* result_to_dict(const OrchestrationResult& r) {
  frame::Ref agents = frame::Ref::steal(PyDict_New());
  if (!agents) return nullptr;
  for (const auto& [name, result] : r.agent_results) {
    frame::Ref key = frame::Ref::steal(frame::str(name));
    frame::Ref value = frame::Ref::steal(agent_result_to_dict(result));
    // PyDict_SetItem takes its own references, so key and value still drop theirs at the end of
    // each pass.
    if (!key || !value || PyDict_SetItem(agents.get(), key.get(), value.get()) != 0) return nullptr;
  }
  frame::Ref out = frame::Ref::steal(PyDict_New());
  if (!out) return nullptr;
  // Each entry is an owned raw reference, possibly null, until the loop below takes it over; a
  // return between the two would leak them.
  const std::pair<const char*, PyObject*> items[] = {
      {"final_output", frame::str(r.final_output)},
      {"total_iterations", PyLong_FromUnsignedLong(r.total_iterations)},
      {"total_tokens", PyLong_FromUnsignedLongLong(r.total_tokens)},
      {"duration_ms", PyLong_FromUnsignedLongLong(r.duration_ms)},
      {"agent_results", agents.release()},
  };
  bool ok = true;
  // The loop does not stop at a failure, because the remaining references must still be released.
  // If total_tokens could not be created, ok turns false there, and duration_ms and agent_results
  // are taken over and dropped without being stored.
  for (const auto& [key, raw] : items) {
    frame::Ref value = frame::Ref::steal(raw);
    if (ok) ok = value && PyDict_SetItemString(out.get(), key, value.get()) == 0;
  }
  return ok ? out.release() : nullptr;
}

// Both names are optional to the parser, so it is resolve_input that settles which one supplies
// the text.
constexpr frame::Param kRunParams[] = {{"input", false}, {"input_text", false}};
constexpr frame::Signature kRunSig{"MultiAgentOrchestrator.orchestrate()", kRunParams, 2};

PyObject* orchestrator_orchestrate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyMultiAgentOrchestrator, 2> call;
  std::string input;
  if (!call.begin(kRunSig, self, args, nargs, kwnames) ||
      !resolve_input("MultiAgentOrchestrator.orchestrate", call[0], call[1], input)) {
    return nullptr;
  }
  // Copying the pointer fixes the configuration this run sees, without copying the agents or
  // routes.
  std::shared_ptr<const MultiAgentOrchestrator> orchestrator = call.value().orchestrator;
  auto outcome = bridge::call(kOrchestrationRuns, orchestrate_op(std::move(orchestrator), std::move(input)));
  // Two layers of failure: an empty outcome means the call itself failed, and returning null
  // relies on bridge::call having set the Python error. An outcome holding an AgentError is raised
  // here instead.
  if (!outcome) return nullptr;
  if (!*outcome) {
    frame::raise(PyExc_RuntimeError, "orchestration failed: " + outcome->error().to_string());
    return nullptr;
  }
  return result_to_dict(**outcome);
}

PyObject* orchestrator_agent_count(PyObject* self) {
  return frame::read_shared<PyMultiAgentOrchestrator>(
      self, [](const MultiAgentState& s) { return PyLong_FromSize_t(s.orchestrator->agents().size()); });
}
// Lists the keys in the order agents() yields them.
PyObject* orchestrator_agent_names(PyObject* self) {
  return frame::read_shared<PyMultiAgentOrchestrator>(self, [](const MultiAgentState& s) {
    return frame::list_of(s.orchestrator->agents(), [](const auto& entry) { return frame::str(entry.first); });
  });
}
PyObject* orchestrator_repr(PyObject* self) {
  return frame::read_shared<PyMultiAgentOrchestrator>(self, [](const MultiAgentState& s) {
    return frame::str("MultiAgentOrchestrator(agents=" + std::to_string(s.orchestrator->agents().size()) + ")");
  });
}

PyMethodDef kMethods[] = {
    frame::method<&orchestrator_add_agent>("add_agent", kAddAgentSig, "Registers an agent by name."),
    frame::method<&orchestrator_add_route>("add_route", kAddRouteSig, "Adds a routing rule."),
    frame::method<&orchestrator_add_custom_route>("add_custom_route", kCustomRouteSig,
                                                  "Adds a routing rule with a custom Python callable condition."),
    frame::method<&orchestrator_add_dependency>("add_dependency", kDependencySig,
                                                "Declares a dependency between agents."),
    frame::method<&orchestrator_set_limit>("set_concurrency_limit", kLimitSig,
                                           "Sets how many agents of one level may run at once (0 means 1)."),
    frame::method<&orchestrator_orchestrate>(
        "orchestrate", kRunSig,
        "Runs the routed agents level by level in dependency order and returns the combined result dict."),
    frame::end_of_methods(),
};

PyGetSetDef kGetSets[] = {
    frame::getter<&orchestrator_agent_count>("agent_count", "Number of registered agents."),
    frame::getter<&orchestrator_agent_names>("agent_names", "Names of all registered agents."),
    frame::end_of_getsets(),
};

PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&orchestrator_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&orchestrator_repr>)},
    {0, nullptr},
};

}  // namespace

// The doc text is made of string literals alone, so it needs no static std::string to keep it
// alive.
frame::ClassSpec MultiAgentOrchestratorClass::spec() {
  return {"quorvel._quorvel.MultiAgentOrchestrator",
          frame::class_doc("MultiAgentOrchestrator", kNewSigFull,
                           "Runs named agents made from Python callables, chosen by routes and ordered by their "
                           "dependencies.\n\n"
                           "Example:\n"
                           "    o = MultiAgentOrchestrator()\n"
                           "    o.add_agent(\"researcher\", research)\n"
                           "    o.add_agent(\"writer\", write)\n"
                           "    o.add_route(\"always\", \"researcher\")\n"
                           "    o.add_route(\"always\", \"writer\")\n"
                           "    o.add_dependency(\"writer\", \"researcher\")\n"
                           "    o.orchestrate(\"topic\")[\"final_output\"]\n"
                           "    # \"--- researcher ---\\n...\\n\\n--- writer ---\\n...\""),
          kMethods, kGetSets, kSlots};
}

}  // namespace quorvel::python::tamrix_area
