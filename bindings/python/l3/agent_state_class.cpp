// AgentState: one of the six agent lifecycle states, made by its static
// constructors or read from JSON, compared by value; transitions are judged
// by the two variants alone.
#include <memory>
#include <string>
#include <utility>

#include "convert/convert.hpp"
#include "core/value/json_record.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "l3/agent_value_classes.hpp"

namespace quorvel::python {
namespace {

using tamrix::l3::AgentState;
using tamrix::l3::TerminationReason;
using tamrix::l3::WaitReason;
using Kind = AgentState::Kind;

// Creates AgentState values for Python, from static constructors or from JSON, and lets Python
// name, compare, serialise and test them. Constructors without arguments share one template that
// pairs a small factory function with its signature; those that carry a result, an error or a
// dimension parse their own argument. Where a second state comes in, as a transition target or the
// other side of ==, extract_agent_state checks it and borrows it, and the holder must outlive the
// pointer it returns. No function here changes a state once it is made.
AgentState waiting(WaitReason::Kind kind) {
  WaitReason reason;
  reason.kind = kind;
  return AgentState::waiting(std::move(reason));
}

// Sets only the kind and leaves the rest of the reason at its defaults. Budget exhaustion also
// needs a dimension, so budget_exhausted builds its own reason and does not come through here.
AgentState terminated(TerminationReason::Kind kind) {
  TerminationReason reason;
  reason.kind = kind;
  return AgentState::terminated(std::move(reason));
}

using Make = AgentState (*)();

// A Python method entry holds a bare function pointer with no room for extra data, so the factory
// and the signature are template arguments and each pair becomes a function of its own. `Sig` is a
// reference, which is why the signatures below are named constants with static storage.
template <Make M, const frame::Signature& Sig>
PyObject* make(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // With room for no arguments, parsing serves only to refuse any that are passed; the state is
  // made after that check.
  frame::Args<0> a;
  if (!a.parse(Sig, args, nargs, kwnames)) return nullptr;
  return PyAgentState::create(M());
}

// The method name in each signature and the one in kMethods are separate strings, so renaming a
// constructor means changing both.
constexpr frame::Signature kPendingSig{"AgentState.pending()", {}, 0};
constexpr frame::Signature kRunningSig{"AgentState.running()", {}, 0};
constexpr frame::Signature kChildSig{"AgentState.waiting_child_agent()", {}, 0};
constexpr frame::Signature kHumanSig{"AgentState.waiting_human_approval()", {}, 0};
constexpr frame::Signature kExternalSig{"AgentState.waiting_external_resource()", {}, 0};
constexpr frame::Signature kAvailabilitySig{"AgentState.waiting_resource_availability()", {}, 0};
constexpr frame::Signature kCancelledSig{"AgentState.terminated_cancelled()", {}, 0};
constexpr frame::Signature kTimeoutSig{"AgentState.terminated_timeout()", {}, 0};
constexpr frame::Signature kParentSig{"AgentState.terminated_parent()", {}, 0};

// These wrappers give every constructor the argument-free shape that `Make` requires. waiting()
// and terminated() take a kind, so they cannot be passed to the template directly.
AgentState pending() { return AgentState::pending(); }
AgentState running() { return AgentState::running(); }
AgentState child_agent() { return waiting(WaitReason::Kind::ChildAgent); }
AgentState human_approval() { return waiting(WaitReason::Kind::HumanApproval); }
AgentState external_resource() { return waiting(WaitReason::Kind::ExternalResource); }
AgentState resource_availability() { return waiting(WaitReason::Kind::ResourceAvailability); }
AgentState cancelled() { return terminated(TerminationReason::Kind::Cancelled); }
AgentState timeout() { return terminated(TerminationReason::Kind::Timeout); }
AgentState parent() { return terminated(TerminationReason::Kind::ParentTerminated); }

constexpr frame::Param kResultParams[] = {{"result"}};
constexpr frame::Signature kCompletedSig{"AgentState.completed()", kResultParams, 1};

PyObject* completed(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kCompletedSig, args, nargs, kwnames)) return nullptr;
  core::Value result;
  // The result is turned into a JSON value now, so later changes to the Python object do not reach
  // the state, and an object with no JSON form fails here and not in to_json.
  if (!l3_py_to_json(a[0], result)) return nullptr;
  return PyAgentState::create(AgentState::completed(std::move(result)));
}

constexpr frame::Param kErrorParams[] = {{"error"}};
constexpr frame::Signature kFailedSig{"AgentState.failed()", kErrorParams, 1};

PyObject* failed(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  std::string error;
  // The order matters: a[0] may be read only once parse has succeeded, and || guarantees that.
  if (!a.parse(kFailedSig, args, nargs, kwnames) || !frame::arg_text(a[0], a.name(0), error)) return nullptr;
  return PyAgentState::create(AgentState::failed(std::move(error)));
}

constexpr frame::Param kDimensionParams[] = {{"dimension"}};
constexpr frame::Signature kBudgetSig{"AgentState.terminated_budget_exhausted()", kDimensionParams, 1};

// The reason is filled in place, but no state is created until the dimension has been accepted as
// text. The dimension is not compared with any list of names here.
PyObject* budget_exhausted(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  TerminationReason reason;
  reason.kind = TerminationReason::Kind::BudgetExhausted;
  if (!a.parse(kBudgetSig, args, nargs, kwnames) || !frame::arg_text(a[0], a.name(0), reason.dimension)) {
    return nullptr;
  }
  return PyAgentState::create(AgentState::terminated(std::move(reason)));
}

constexpr frame::Param kJsonParams[] = {{"s"}};
constexpr frame::Signature kFromJsonSig{"AgentState.from_json()", kJsonParams, 1};

PyObject* from_json(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  std::string_view text;
  if (!a.parse(kFromJsonSig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), text)) return nullptr;
  // read_document handles the text as a whole, while the lambda reads the single record inside it.
  auto read = core::json::read_document<AgentState>(
      text, [](core::json::Reader& r, AgentState& out) -> Result<void, core::json::Error> {
        // AgentState::from_json returns its result, whereas read_document wants it written to
        // `out`; this line bridges the two and passes a read error on to the caller.
        QV_TRY_ASSIGN(out, AgentState::from_json(r));
        return {};
      });
  if (!read) {
    frame::raise(PyExc_ValueError, read.error().to_string());
    return nullptr;
  }
  return PyAgentState::create(std::move(*read));
}

// The label comes from the kind alone, so waiting_child_agent() and waiting_human_approval() have
// the same label although their reasons differ.
PyObject* label(PyObject* self) {
  return frame::read_shared<PyAgentState>(
      self, [](const AgentState& s) { return frame::str(tamrix::l3::agent_state_name(s.kind)); });
}

PyObject* is_terminal(PyObject* self) {
  return frame::read_shared<PyAgentState>(self, [](const AgentState& s) {
    // The terminal kinds are listed by hand and not derived from can_transition, so a new kind
    // counts as non-terminal until it is added here.
    return frame::boolean(s.kind == Kind::Completed || s.kind == Kind::Failed || s.kind == Kind::Terminated);
  });
}

constexpr frame::Param kTargetParams[] = {{"target"}};
constexpr frame::Signature kTransitionSig{"AgentState.can_transition_to()", kTargetParams, 1};

// Only answers the question: neither state is changed, and a refused transition is a False result,
// not an exception. An exception means the argument itself could not be used.
PyObject* can_transition_to(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyAgentState, 1> call;
  if (!call.begin(kTransitionSig, self, args, nargs, kwnames)) return nullptr;
  // Declared in the function's scope so that the borrow lasts until `target` has been read for the
  // last time.
  frame::SharedBorrow held;
  const AgentState* target = extract_agent_state(call[0], held, call.name(0));
  if (target == nullptr) return nullptr;
  return frame::boolean(tamrix::l3::can_transition(call.value().kind, target->kind));
}

constexpr frame::Signature kToJsonSig{"AgentState.to_json()", {}, 0};

PyObject* to_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyAgentState> call;
  if (!call.begin(kToJsonSig, self, args, nargs, kwnames)) return nullptr;
  std::string out;
  // A starting size only; a state with a large result or error text makes the string grow.
  out.reserve(64);
  call.value().to_json(out);
  return frame::str(out);
}

// Shows the state's name without its reason, result or error, so states that compare unequal can
// print the same.
PyObject* state_repr(PyObject* self) {
  return frame::read_shared<PyAgentState>(self, [](const AgentState& s) {
    return frame::str("AgentState(" + std::string(tamrix::l3::agent_state_name(s.kind)) + ")");
  });
}

// Equality by value; anything that is not a state (or cannot be read now)
// leaves the answer to Python, which falls back to identity.
PyObject* state_richcompare(PyObject* self, PyObject* other, int op) noexcept {
  // This function goes into its slot directly, without a trampoline, and is noexcept, so a C++
  // exception that got past this guard would end the process.
  return frame::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    // Inequality is worked out from equality, so the two operators cannot disagree.
    if (op == Py_NE) return frame::negated_equality(self, other);
    // States have no order. For < and the like Python then asks the other operand, and raises
    // TypeError if that declines too.
    if (op != Py_EQ) Py_RETURN_NOTIMPLEMENTED;
    frame::SharedBorrow mine;
    // A state that cannot be borrowed on this side is an error for the caller, unlike the other
    // side, where the same trouble only yields NotImplemented. Both borrows are shared, so
    // comparing a state with itself does not conflict.
    if (!mine.take(PyAgentState::of(self)->borrow)) return nullptr;
    frame::SharedBorrow held;
    const AgentState* theirs = extract_agent_state(other, held, "other");
    if (theirs == nullptr) {
      // The failed extraction left an exception set. Returning NotImplemented with one pending
      // would make the interpreter raise SystemError, so it is cleared first.
      PyErr_Clear();
      Py_RETURN_NOTIMPLEMENTED;
    }
    return frame::boolean(PyAgentState::of(self)->value == *theirs);
  });
}

// Each `make` entry names its signature twice, once for parsing and once for the method's
// description; the two must be the same constant, or the documented arguments would differ from
// the accepted ones.
PyMethodDef kMethods[] = {
    frame::static_method<&make<&pending, kPendingSig>>("pending", kPendingSig, "Creates a Pending state."),
    frame::static_method<&make<&running, kRunningSig>>("running", kRunningSig, "Creates a Running state."),
    frame::static_method<&make<&child_agent, kChildSig>>("waiting_child_agent", kChildSig,
                                                         "Creates a Waiting state with ChildAgent reason."),
    frame::static_method<&make<&human_approval, kHumanSig>>("waiting_human_approval", kHumanSig,
                                                            "Creates a Waiting state with HumanApproval reason."),
    frame::static_method<&make<&external_resource, kExternalSig>>(
        "waiting_external_resource", kExternalSig, "Creates a Waiting state with ExternalResource reason."),
    frame::static_method<&make<&resource_availability, kAvailabilitySig>>(
        "waiting_resource_availability", kAvailabilitySig, "Creates a Waiting state with ResourceAvailability reason."),
    frame::static_method<&completed>("completed", kCompletedSig,
                                     "Creates a Completed state with a JSON-serializable result."),
    frame::static_method<&failed>("failed", kFailedSig, "Creates a Failed state."),
    frame::static_method<&make<&cancelled, kCancelledSig>>("terminated_cancelled", kCancelledSig,
                                                           "Creates a Terminated state with Cancelled reason."),
    frame::static_method<&make<&timeout, kTimeoutSig>>("terminated_timeout", kTimeoutSig,
                                                       "Creates a Terminated state with Timeout reason."),
    frame::static_method<&make<&parent, kParentSig>>("terminated_parent", kParentSig,
                                                     "Creates a Terminated state with ParentTerminated reason."),
    frame::static_method<&budget_exhausted>("terminated_budget_exhausted", kBudgetSig,
                                            "Creates a Terminated state with BudgetExhausted reason."),
    frame::method<&can_transition_to>("can_transition_to", kTransitionSig,
                                      "Validates whether a transition to the target state would be allowed."),
    frame::method<&to_json>("to_json", kToJsonSig, "Serializes to a JSON string."),
    frame::static_method<&from_json>("from_json", kFromJsonSig, "Deserializes from a JSON string."),
    frame::end_of_methods(),
};

PyGetSetDef kGetSets[] = {
    frame::getter<&label>("label", "Returns the state label as a string."),
    frame::getter<&is_terminal>("is_terminal",
                                "Returns True if this is a terminal state (Completed, Failed, Terminated)."),
    frame::end_of_getsets(),
};

PyType_Slot kSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&state_repr>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&state_richcompare)},
    {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
    {0, nullptr},
};

}  // namespace

const AgentState* extract_agent_state(PyObject* o, frame::SharedBorrow& holder, const char* param) {
  // A borrow the holder still has is given back before the next is taken.
  std::destroy_at(&holder);
  // The caller's holder is destroyed again when it leaves scope, so a new object must stand in its
  // place before anything below can fail.
  std::construct_at(&holder);
  auto* obj = PyAgentState::extract(o, param, holder);
  // The pointer leads into the Python object itself, not to a copy, so it may be used only while
  // the holder keeps its borrow and the object is alive. On nullptr the exception from extract is
  // still set, for the caller to pass on or clear.
  return obj == nullptr ? nullptr : &obj->value;
}

// The documentation is plain text without a constructor signature, since kSlots lists no Py_tp_new
// and states are made by the static methods.
frame::ClassSpec AgentStateClass::spec() {
  return {"builtins.AgentState",
          "Agent lifecycle state.\n\nStates: Pending, Running, Waiting, Completed, Failed, Terminated.\n"
          "Use static constructors to create states:\n\n"
          "    state = AgentState.pending()\n"
          "    state = AgentState.running()\n"
          "    state = AgentState.waiting_child_agent()\n"
          "    state = AgentState.completed({\"result\": 42})\n"
          "    state = AgentState.failed(\"something broke\")\n"
          "    state = AgentState.terminated_cancelled()",
          kMethods, kGetSets, kSlots};
}

}  // namespace quorvel::python
