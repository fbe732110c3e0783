/*
 * Exposes a governed agent and the recorder it can write through to Python as two extension
 * classes. Entry points parse their arguments against a constexpr signature, borrow the native
 * value inside self or an argument, call the C++ object, and turn its result into a Python object
 * or a raised exception. A recorder is built first, from an engine, and is then passed to
 * with_recorder; the plain agent constructor takes an engine directly. The method, getter and slot
 * tables bind the functions to Python names, and the two spec functions at the end hand those
 * tables to the class framework.
 */
#include "virn/agent_classes.hpp"

#include <string>

#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "virn/engine_call.hpp"
#include "virn/value_args.hpp"

namespace quorvel::python::virn {
namespace {

using quorvel::virn::DecisionRecorder;
using quorvel::virn::GovernedAgent;
using frame::read_shared;
using frame::str;

// ---------------------------------------------------------------------------
// VirnRecorder

constexpr frame::Param kFileBackedParams[] = {{"engine"}, {"audit_dir"}};
// The trailing number is the length of the parameter array and must also match the slot count of
// the parser used with it: 2 here, and frame::Args<2> in recorder_file_backed. Adding a parameter
// means changing all three together.
constexpr frame::Signature kFileBackedSig{"VirnRecorder.file_backed()", kFileBackedParams, 2};
constexpr frame::Param kInMemoryParams[] = {{"engine"}};
constexpr frame::Signature kInMemorySig{"VirnRecorder.in_memory()", kInMemoryParams, 1};
// A signature without parameters has an empty list and a count of 0; the functions that use one
// leave out the second template argument of MethodCall.
constexpr frame::Signature kEvidenceCountSig{"VirnRecorder.evidence_count()", {}, 0};
constexpr frame::Signature kDroppedCountSig{"VirnRecorder.dropped_count()", {}, 0};

// Copies the engine out of its Python object, then reads the directory, then calls the native
// factory. A bad argument returns early, so the factory does not run until both arguments have
// been read.
PyObject* recorder_file_backed(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  // An optional lets the engine be declared here and filled inside the inner block, so it can
  // outlive the borrow taken there without first needing a placeholder engine.
  std::optional<gov::GovernanceEngine> engine;
  std::string_view dir;
  if (!a.parse(kFileBackedSig, args, nargs, kwnames)) return nullptr;
  {
    // The borrow ends with this block, so the Python engine object is no longer held while the
    // recorder is being created. What leaves the block is a copy of e->value, not the pointer e.
    frame::SharedBorrow borrow;
    auto* e = PyVirnGovernanceEngine::extract(a[0], a.name(0), borrow);
    if (e == nullptr) return nullptr;
    engine = e->value;
  }
  if (!frame::arg_str(a[1], a.name(1), dir)) return nullptr;
  // The local engine copy has no further use and is moved; the directory is only a view so far and
  // is turned into an owned string for the recorder.
  auto recorder = DecisionRecorder::file_backed(std::move(*engine), std::string(dir));
  if (!recorder) {
    frame::raise(PyExc_OSError, recorder.error());
    return nullptr;
  }
  return PyVirnRecorder::create(std::move(*recorder));
}

// The factory hands back a recorder rather than a Result, so there is no error branch after it.
// Here the borrow lasts to the end of the function, because e->value is read directly in the call
// instead of being copied out beforehand.
PyObject* recorder_in_memory(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kInMemorySig, args, nargs, kwnames)) return nullptr;
  frame::SharedBorrow borrow;
  auto* e = PyVirnGovernanceEngine::extract(a[0], a.name(0), borrow);
  if (e == nullptr) return nullptr;
  return PyVirnRecorder::create(DecisionRecorder::in_memory(e->value));
}

// The count arrives as a Result, since reading the sink can fail; a failure becomes RuntimeError
// and never a count of 0, so callers can tell an empty sink from an unreadable one.
PyObject* recorder_evidence_count(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyVirnRecorder> call;
  // begin has to succeed before value() is used; on failure the function leaves at once with the
  // exception already set.
  if (!call.begin(kEvidenceCountSig, self, args, nargs, kwnames)) return nullptr;
  auto count = call.value()->evidence_count();
  if (!count) {
    frame::raise(PyExc_RuntimeError, count.error().message());
    return nullptr;
  }
  return PyLong_FromSize_t(*count);
}

// The native counter is a plain number with no error state, so begin is the one check needed
// before reading it, unlike in recorder_evidence_count.
PyObject* recorder_dropped_count(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyVirnRecorder> call;
  if (!call.begin(kDroppedCountSig, self, args, nargs, kwnames)) return nullptr;
  return PyLong_FromUnsignedLongLong(call.value()->dropped_count());
}

// The text holds no recorder state, so the callback ignores its argument and the result is the
// same for a file-backed and an in-memory recorder.
PyObject* recorder_repr(PyObject* self) {
  return read_shared<PyVirnRecorder>(self, [](const auto&) { return str("VirnRecorder()"); });
}

PyMethodDef kRecorderMethods[] = {
    frame::static_method<&recorder_file_backed>(
        "file_backed", kFileBackedSig,
        "A durable recorder writing append-only JSON Lines files into audit_dir: zone1-pseudo.jsonl, "
        "zone2-guardian.jsonl, zone3-cognate.jsonl and evidence.jsonl.\n\nThe directory is created 0700 and each "
        "file 0600 (restricted to its owner), never through a symbolic link. Zone 4 is refused because its rows "
        "cannot carry signatures here, so a \"delegated\" agent on this recorder has every decision refused.\n\n"
        "Raises:\n    OSError: the directory or a file cannot be created or opened."),
    frame::static_method<&recorder_in_memory>(
        "in_memory", kInMemorySig,
        "An in-memory recorder for short-lived processes: a store for each of the four zones (zone 4 "
        "included, without signatures or durability) and an in-memory evidence sink."),
    frame::method<&recorder_evidence_count>(
        "evidence_count", kEvidenceCountSig,
        "The number of evidence records in the sink.\n\nRaises:\n    RuntimeError: the sink cannot be read, or "
        "an unparseable line is followed by more content."),
    frame::method<&recorder_dropped_count>(
        "dropped_count", kDroppedCountSig,
        "The number of audit events no store took because their zone has none."),
    frame::end_of_methods(),
};

// There is no Py_tp_new entry here, unlike in kAgentSlots: recorders are made through the static
// methods file_backed and in_memory. The zero entry ends the array and must stay last, as CPython
// reads slots until it meets one.
PyType_Slot kRecorderSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&recorder_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// VirnGovernedAgent

constexpr frame::Param kAgentParams[] = {{"engine"}, {"role_address"}, {"posture"}};
constexpr frame::Signature kAgentNewSig{"VirnGovernedAgent.__new__()", kAgentParams, 3};
constexpr frame::Param kWithRecorderParams[] = {{"recorder"}, {"role_address"}, {"posture"}};
constexpr frame::Signature kWithRecorderSig{"VirnGovernedAgent.with_recorder()", kWithRecorderParams, 3};
// The false flags mark parameters the caller may leave out; action has no flag and is required.
// The order of the entries fixes the indexes used later: call[0] is action, call[1] the cost and
// call[2] the resource.
constexpr frame::Param kRegisterParams[] = {{"action"}, {"estimated_cost", false}, {"resource", false}};
constexpr frame::Signature kRegisterSig{"VirnGovernedAgent.register_tool()", kRegisterParams, 3};
// The default given for description is signature text. The value used when the argument is omitted
// comes from the default-constructed view in agent_register_described, so the two have to be kept
// in step.
constexpr frame::Param kRegisterDescribedParams[] = {
    {"action"}, {"estimated_cost", false}, {"resource", false}, {"description", false, "\"\""}};
constexpr frame::Signature kRegisterDescribedSig{"VirnGovernedAgent.register_tool_with_description()",
                                                 kRegisterDescribedParams, 4};
// Shared by the signatures of unregister_tool, is_tool_registered and check_tool, so renaming the
// parameter changes the keyword callers use for all three.
constexpr frame::Param kActionParams[] = {{"action"}};
constexpr frame::Signature kUnregisterSig{"VirnGovernedAgent.unregister_tool()", kActionParams, 1};
constexpr frame::Signature kIsRegisteredSig{"VirnGovernedAgent.is_tool_registered()", kActionParams, 1};
constexpr frame::Signature kRegisteredSig{"VirnGovernedAgent.registered_tools()", {}, 0};
constexpr frame::Signature kCheckToolSig{"VirnGovernedAgent.check_tool()", kActionParams, 1};
constexpr frame::Signature kRefreshSig{"VirnGovernedAgent.refresh_context()", {}, 0};
constexpr frame::Signature kContextSig{"VirnGovernedAgent.context()", {}, 0};

// Common tail of both agent constructors. The result is taken by rvalue reference because the
// agent is a unique_ptr and must be moved into the Python object, which becomes its sole owner. A
// non-null type is the class given to __new__ and the instance is created in it; a null type
// creates a plain VirnGovernedAgent.
PyObject* agent_or_error(Result<std::unique_ptr<GovernedAgent>, gov::VirnError>&& agent, PyTypeObject* type) {
  if (!agent) {
    frame::raise(PyExc_ValueError, agent.error().message());
    return nullptr;
  }
  return type ? PyVirnGovernedAgent::create_in(type, std::move(*agent))
              : PyVirnGovernedAgent::create(std::move(*agent));
}

// Backs VirnGovernedAgent(engine, role_address, posture), which makes an agent without a recorder.
// The arguments are checked in that order, so a wrong engine is reported before a bad posture.
PyObject* agent_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  gov::GovernanceEngine* engine = nullptr;
  // Declared at function scope so that the borrow lasts until the agent has been built: engine
  // below points into the Python object and is not a copy.
  frame::SharedBorrow borrow;
  std::string_view role, posture_text;
  if (!a.parse(kAgentNewSig, args, nargs, kwnames)) return nullptr;
  auto* e = PyVirnGovernanceEngine::extract(a[0], a.name(0), borrow);
  if (e == nullptr) return nullptr;
  engine = &e->value;
  gov::TrustPostureLevel posture{};
  // The chain stops at the first failure, which guarantees that posture_text is filled before
  // read_posture converts it into the enum. A failing helper leaves its exception set, so nothing
  // more is raised here.
  if (!frame::arg_str(a[1], a.name(1), role) || !frame::arg_str(a[2], a.name(2), posture_text) ||
      !read_posture(posture_text, posture)) {
    return nullptr;
  }
  return agent_or_error(GovernedAgent::create(*engine, role, posture), type);
}

// Recording counterpart of agent_new, with the same role and posture handling. It takes no engine
// argument, since the recorder was itself built from one.
PyObject* agent_with_recorder(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  frame::SharedBorrow borrow;
  std::string_view role, posture_text;
  if (!a.parse(kWithRecorderSig, args, nargs, kwnames)) return nullptr;
  auto* r = PyVirnRecorder::extract(a[0], a.name(0), borrow);
  if (r == nullptr) return nullptr;
  gov::TrustPostureLevel posture{};
  if (!frame::arg_str(a[1], a.name(1), role) || !frame::arg_str(a[2], a.name(2), posture_text) ||
      !read_posture(posture_text, posture)) {
    return nullptr;
  }
  // The recorder value is a shared_ptr, so the Python recorder object remains usable for further
  // agents. The null type is passed because a static method receives no class; the result is a
  // plain VirnGovernedAgent even when called through a subclass.
  return agent_or_error(GovernedAgent::with_recorder(r->value, role, posture), nullptr);
}

// None or omitted: no cost; anything the float protocol converts otherwise.
bool arg_optional_cost(PyObject* o, const char* param, std::optional<double>& out) {
  // Returning true with out untouched leaves the caller's optional empty. No cost and a cost of
  // zero therefore stay distinct: None gives an empty optional, while 0.0 gives one that holds
  // 0.0.
  if (!frame::given(o)) return true;
  double v = 0;
  if (!frame::arg_f64(o, param, v)) return false;
  out = v;
  return true;
}
// Follows the same convention for text: None or an omitted argument leaves out empty, whereas an
// empty Python string gives an optional holding an empty string. The view is copied so that the
// value does not depend on the Python object.
bool arg_optional_text(PyObject* o, const char* param, std::optional<std::string>& out) {
  if (!frame::given(o)) return true;
  std::string_view s;
  if (!frame::arg_str(o, param, s)) return false;
  out = std::string(s);
  return true;
}

// Shared by both registration methods so that a rejected registration, such as one that would
// loosen an earlier one, raises ValueError in either case. Success carries no value and becomes
// None.
PyObject* registration_result(Result<void, gov::VirnError>&& r) {
  if (!r) {
    frame::raise(PyExc_ValueError, r.error().message());
    return nullptr;
  }
  return frame::none();
}

// Although it changes the agent's registrations, this goes through MethodCall like the reading
// methods; agent_refresh_context is the one that uses MutatingCall.
PyObject* agent_register_tool(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyVirnGovernedAgent, 3> call;
  std::string_view action;
  std::optional<double> cost;
  std::optional<std::string> resource;
  // begin must stay first in this chain, because call[0] to call[2] hold the arguments only after
  // it has parsed them. The native method is not reached unless all three conversions succeed.
  if (!call.begin(kRegisterSig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), action) ||
      !arg_optional_cost(call[1], call.name(1), cost) || !arg_optional_text(call[2], call.name(2), resource)) {
    return nullptr;
  }
  // For register_tool("send_email", 0.02), action is "send_email", cost holds 0.02 and resource is
  // empty.
  return registration_result(call.value()->register_tool(std::string(action), cost, std::move(resource)));
}

// Differs from agent_register_tool by the fourth argument alone; cost and resource follow the same
// None rules.
PyObject* agent_register_described(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyVirnGovernedAgent, 4> call;
  std::string_view action, description;
  std::optional<double> cost;
  std::optional<std::string> resource;
  if (!call.begin(kRegisterDescribedSig, self, args, nargs, kwnames) ||
      !frame::arg_str(call[0], call.name(0), action) || !arg_optional_cost(call[1], call.name(1), cost) ||
      !arg_optional_text(call[2], call.name(2), resource)) {
    return nullptr;
  }
  // This tests for an omitted argument rather than using frame::given, so an explicit None is not
  // treated as omitted: it goes to arg_str like any other object. Omission leaves description as
  // the empty view it was declared with.
  if (call[3] != nullptr && !frame::arg_str(call[3], call.name(3), description)) return nullptr;
  return registration_result(call.value()->register_tool_with_description(std::string(action), cost,
                                                                           std::move(resource),
                                                                           std::string(description)));
}

// Removing an action that is not registered is not an error: the native call reports a bool, which
// becomes False, so no exception path is needed after the arguments are read.
PyObject* agent_unregister_tool(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyVirnGovernedAgent, 1> call;
  std::string_view action;
  if (!call.begin(kUnregisterSig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), action)) {
    return nullptr;
  }
  return PyBool_FromLong(call.value()->unregister_tool(action) ? 1 : 0);
}

// The name is passed on exactly as given, without trimming or case folding, so "Send" and "send"
// are asked about as two different actions.
PyObject* agent_is_tool_registered(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyVirnGovernedAgent, 1> call;
  std::string_view action;
  if (!call.begin(kIsRegisteredSig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), action)) {
    return nullptr;
  }
  return PyBool_FromLong(call.value()->is_tool_registered(action) ? 1 : 0);
}

// Builds a new list of new Python strings, so a caller may change the list without touching the
// agent's registrations.
PyObject* agent_registered_tools(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyVirnGovernedAgent> call;
  if (!call.begin(kRegisteredSig, self, args, nargs, kwnames)) return nullptr;
  return frame::list_of(call.value()->registered_tools(), [](const std::string& s) { return str(s); });
}

// A refusal is a normal result here: a blocked or held action returns a verdict object, and an
// exception means that no verdict could be given. Callers must look at the verdict's allowed
// property, not just at whether the call raised.
PyObject* agent_check_tool(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyVirnGovernedAgent, 1> call;
  std::string_view action;
  if (!call.begin(kCheckToolSig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), action)) {
    return nullptr;
  }
  // The lambda covers the success case, moving the verdict into its Python object; engine_result
  // takes care of a failed result.
  return engine_result(call.value()->check_tool(action),
                       [](gov::GovernanceVerdict&& v) { return PyVirnGovernanceVerdict::create(std::move(v)); });
}

// Uses MutatingCall because it replaces the context that agent_context reads, so the agent must
// not be borrowed elsewhere at the same time. The success lambda has no parameter, as a refresh
// yields no value.
PyObject* agent_refresh_context(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyVirnGovernedAgent> call;
  if (!call.begin(kRefreshSig, self, args, nargs, kwnames)) return nullptr;
  return engine_result(call.value()->refresh_context(), [] { return frame::none(); });
}

// Hands out the context the agent already holds and computes nothing, so engine changes do not
// show until refresh_context has succeeded.
PyObject* agent_context(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyVirnGovernedAgent> call;
  if (!call.begin(kContextSig, self, args, nargs, kwnames)) return nullptr;
  return PyVirnGovernanceContext::create(call.value()->context());
}

// Getters take no arguments and so go through read_shared instead of MethodCall. The callback
// receives the held unique_ptr, hence the arrow on a.
PyObject* agent_role_address(PyObject* self) {
  return read_shared<PyVirnGovernedAgent>(self, [](const auto& a) { return str(a->role_address()); });
}
PyObject* agent_posture(PyObject* self) {
  return read_shared<PyVirnGovernedAgent>(self, [](const auto& a) { return str(a->posture_name()); });
}
PyObject* agent_is_recording(PyObject* self) {
  return read_shared<PyVirnGovernedAgent>(self,
                                          [](const auto& a) { return PyBool_FromLong(a->is_recording() ? 1 : 0); });
}
// An agent for D1-R1 with posture supervised and two registered tools prints as
// VirnGovernedAgent(role='D1-R1', posture='supervised', tools=2). The number is the size of the
// list from registered_tools(), so tool names themselves are not shown.
PyObject* agent_repr(PyObject* self) {
  return read_shared<PyVirnGovernedAgent>(self, [](const auto& a) {
    return str("VirnGovernedAgent(role='" + a->role_address() + "', posture='" + std::string(a->posture_name()) +
               "', tools=" + std::to_string(a->registered_tools().size()) + ")");
  });
}

// Rows name the same signature object that their function parses with, so a change to a signature
// reaches both places. The end marker must remain the last row.
PyMethodDef kAgentMethods[] = {
    frame::static_method<&agent_with_recorder>(
        "with_recorder", kWithRecorderSig,
        "An agent that records every tool decision through the recorder's audit router and evidence sink "
        "before returning it, and refuses a decision it cannot record.\n\nRaises:\n    ValueError: unknown "
        "posture, an invalid role address, or a role not found."),
    frame::method<&agent_register_tool>(
        "register_tool", kRegisterSig,
        "Register a tool action, with its estimated cost in USD (evaluated as the 'transaction_amount' context "
        "value) and the data source it reads.\n\nA re-registration may only tighten: the cost may stay or rise "
        "and the resource may not change; unregister the tool first to loosen it.\n\nRaises:\n    ValueError: "
        "an empty action, or a re-registration that would widen the policy."),
    frame::method<&agent_register_described>(
        "register_tool_with_description", kRegisterDescribedSig,
        "register_tool with a human-readable description; a re-registration replaces the description."),
    frame::method<&agent_unregister_tool>(
        "unregister_tool", kUnregisterSig,
        "Remove a tool registration, returning the action to default-deny. True if one was removed."),
    frame::method<&agent_is_tool_registered>("is_tool_registered", kIsRegisteredSig,
                                             "Whether the action is registered (exact, case-sensitive)."),
    frame::method<&agent_registered_tools>("registered_tools", kRegisteredSig,
                                           "The registered action names in byte order."),
    frame::method<&agent_check_tool>(
        "check_tool", kCheckToolSig,
        "The governance verdict for a tool action: a registered one is verified by the engine with its "
        "declared cost and resource; an unregistered one is blocked (default-deny). With a recorder the "
        "verdict is recorded first.\n\nRaises:\n    RuntimeError: verification fails, or the decision cannot "
        "be recorded."),
    frame::method<&agent_refresh_context>(
        "refresh_context", kRefreshSig,
        "Recompute the frozen governance context from the engine's current state; on failure the previous "
        "context stays.\n\nRaises:\n    RuntimeError: the context cannot be computed."),
    frame::method<&agent_context>("context", kContextSig,
                                  "A copy of the frozen governance context; later refreshes do not change it."),
    frame::end_of_methods(),
};

// These rows supply getters without setters, so role address, posture and recording state cannot
// be assigned from Python.
PyGetSetDef kAgentGetsets[] = {
    frame::getter<&agent_role_address>("role_address", "The agent's D/T/R role address."),
    frame::getter<&agent_posture>("posture", "The agent's trust posture name."),
    frame::getter<&agent_is_recording>("is_recording", "Whether the agent records its tool decisions."),
    frame::end_of_getsets(),
};

// agent_new takes an argument array, a count and keyword names, whereas CPython calls tp_new with
// a tuple and a dict; new_trampoline bridges the two forms, so agent_new cannot be placed in the
// slot directly.
PyType_Slot kAgentSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&agent_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&agent_repr>)},
    {0, nullptr},
};

}  // namespace

// The null after the method table stands where the agent's spec passes its getters: a recorder has
// no properties. Its documentation is a plain literal, as there is no constructor signature to
// combine with it.
frame::ClassSpec VirnRecorderClass::spec() {
  return {"builtins.VirnRecorder",
          "The audit and evidence pipeline of a governed agent.\n\nWires an engine to a tiered audit router and a "
          "structured evidence sink. An agent built with VirnGovernedAgent.with_recorder records every tool "
          "decision (default-deny verdicts included) and refuses any decision whose record cannot be written; "
          "an agent without a recorder still enforces but leaves no audit trail.\n\nExample:\n    recorder = "
          "VirnRecorder.file_backed(engine, \"/var/lib/app/audit\")\n    agent = "
          "VirnGovernedAgent.with_recorder(recorder, \"D1-R1\", \"supervised\")",
          kRecorderMethods, nullptr, kRecorderSlots};
}

frame::ClassSpec VirnGovernedAgentClass::spec() {
  // The static local makes class_doc run once, on the first call, and keeps the pointer for later
  // ones. kAgentNewSig is passed in because this class, unlike the recorder, can be constructed by
  // calling it.
  static const char* const doc = frame::class_doc(
      "VirnGovernedAgent", kAgentNewSig,
      "A governance-wrapped agent that enforces constraints on tool execution.\n\nIt holds a private engine "
      "reference and a frozen context; tools must be registered before they can be executed and unregistered "
      "tools are blocked (default-deny). The engine is private so the agent cannot modify its own governance. "
      "The plain constructor makes an enforcement-only agent that writes no audit rows and no evidence records, "
      "while with_recorder() makes one that records every tool decision and refuses any decision it cannot "
      "record; is_recording tells which.\n\nRaises:\n    ValueError: the role address is invalid or the role "
      "is not found.");
  return {"builtins.VirnGovernedAgent", doc, kAgentMethods, kAgentGetsets, kAgentSlots};
}

}  // namespace quorvel::python::virn
