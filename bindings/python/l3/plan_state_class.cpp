// PlanState: one of the seven plan states, made by its static constructors
// or read from JSON; transitions are judged by the state's case alone.
#include <string>
#include <utility>

#include "convert/convert.hpp"
#include "convert/sequence_args.hpp"
#include "core/value/json_record.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "l3/plan_value_classes.hpp"
#include "tamrix/l3/plan_json.hpp"

namespace quorvel::python {
namespace {

using tamrix::l3::PlanState;
using Kind = PlanState::Kind;

// Sets the case and leaves the other fields at their defaults; completed and failed then fill in
// the data that belongs to theirs.
PlanState of(Kind kind) {
  PlanState s;
  s.kind = kind;
  return s;
}

constexpr frame::Signature kDraftSig{"PlanState.draft()", {}, 0};
constexpr frame::Signature kValidatedSig{"PlanState.validated()", {}, 0};
constexpr frame::Signature kExecutingSig{"PlanState.executing()", {}, 0};
constexpr frame::Signature kSuspendedSig{"PlanState.suspended()", {}, 0};
constexpr frame::Signature kCancelledSig{"PlanState.cancelled()", {}, 0};

// The case and the signature are template arguments, so each state without data gets a function of
// its own that fits the method table and needs no lookup at run time. The signatures are
// namespace-level constants because a reference template argument needs an object with static
// storage.
template <Kind K, const frame::Signature& Sig>
PyObject* make(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<0> a;
  if (!a.parse(Sig, args, nargs, kwnames)) return nullptr;
  return PyPlanState::create(of(K));
}

constexpr frame::Param kResultsParams[] = {{"results"}};
constexpr frame::Signature kCompletedSig{"PlanState.completed()", kResultsParams, 1};

// The dict check comes before the conversion, so a list, for example, gets the fixed "results must
// be a dict" message. The state is created only after every entry has been converted, so a refused
// entry yields no object.
PyObject* completed(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kCompletedSig, args, nargs, kwnames)) return nullptr;
  if (!PyDict_Check(a[0])) {
    frame::raise(PyExc_TypeError, "results must be a dict");
    return nullptr;
  }
  // The converter walks the entries in the dict's order, refuses a non-str
  // key and a dict changed while it runs code of its values.
  core::ValueMap map;
  if (!l3_dict_to_json_map(a[0], map)) return nullptr;
  PlanState s = of(Kind::Completed);
  // The size is known, so room is made once. The values are moved out of the local map, which is
  // not used again, while the keys are turned into strings.
  s.results.reserve(map.size());
  for (auto& [key, value] : map) s.results.insert_or_assign(key.str(), std::move(value));
  return PyPlanState::create(std::move(s));
}

constexpr frame::Param kFailedParams[] = {{"failed_nodes"}};
constexpr frame::Signature kFailedSig{"PlanState.failed()", kFailedParams, 1};

// The order in the condition matters: a[0] holds the argument only after parse has succeeded. The
// names are written straight into the state, which is dropped if the list is refused.
PyObject* failed(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  PlanState s = of(Kind::Failed);
  if (!a.parse(kFailedSig, args, nargs, kwnames) || !arg_str_list(a[0], a.name(0), s.failed_nodes)) return nullptr;
  return PyPlanState::create(std::move(s));
}

PyObject* label(PyObject* self) {
  return frame::read_shared<PyPlanState>(self, [](const PlanState& s) { return frame::str(s.label()); });
}
PyObject* is_terminal(PyObject* self) {
  return frame::read_shared<PyPlanState>(self, [](const PlanState& s) { return frame::boolean(s.is_terminal()); });
}

constexpr frame::Param kTargetParams[] = {{"target"}};
constexpr frame::Signature kTransitionSig{"PlanState.can_transition_to()", kTargetParams, 1};

// Two objects are read here: `call` gives access to self and `held` keeps the borrow on the
// target. Both have to live until the answer has been computed, as target->value is read in place
// and not copied.
PyObject* can_transition_to(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyPlanState, 1> call;
  if (!call.begin(kTransitionSig, self, args, nargs, kwnames)) return nullptr;
  frame::SharedBorrow held;
  auto* target = PyPlanState::extract(call[0], call.name(0), held);
  if (target == nullptr) return nullptr;
  return frame::boolean(call.value().can_transition_to(target->value));
}

constexpr frame::Signature kToJsonSig{"PlanState.to_json()", {}, 0};

PyObject* to_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyPlanState> call;
  if (!call.begin(kToJsonSig, self, args, nargs, kwnames)) return nullptr;
  std::string out;
  // This is a starting capacity, not a limit; a state with many results simply makes the string
  // grow.
  out.reserve(128);
  // The same function writes the "state" member in write_plan, so a state has one JSON form
  // whether it stands alone or inside a plan. A change to it shows in both.
  tamrix::l3::write_plan_state(out, call.value());
  return frame::str(out);
}

constexpr frame::Param kJsonParams[] = {{"s"}};
constexpr frame::Signature kFromJsonSig{"PlanState.from_json()", kJsonParams, 1};

// Reads with the function that read_plan_at uses for a plan's "state" member, so text from to_json
// and a state cut out of a plan's JSON go through the same rules. The argument is viewed as text,
// and the state is built from it before the call returns.
PyObject* from_json(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  std::string_view text;
  if (!a.parse(kFromJsonSig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), text)) return nullptr;
  auto read = core::json::read_document<PlanState>(text, tamrix::l3::read_plan_state);
  // A failed read becomes a ValueError with the reader's message. A bad argument has already
  // returned above, with whatever exception the argument helpers set.
  if (!read) {
    frame::raise(PyExc_ValueError, read.error().to_string());
    return nullptr;
  }
  return PyPlanState::create(std::move(*read));
}

// Built from the label alone; the results and the failed nodes are not read here, so to_json is
// the way to see them.
PyObject* state_repr(PyObject* self) {
  return frame::read_shared<PyPlanState>(
      self, [](const PlanState& s) { return frame::str("PlanState(" + std::string(s.label()) + ")"); });
}

// The constructors are static methods, called on the class as in PlanState.draft(). A further
// state without data needs a signature, passed both to the make instance and to the entry, so that
// parsing and the listed signature agree. The last entry ends the table, as CPython scans until it
// meets one without a name.
PyMethodDef kMethods[] = {
    frame::static_method<&make<Kind::Draft, kDraftSig>>("draft", kDraftSig, "Creates a Draft state."),
    frame::static_method<&make<Kind::Validated, kValidatedSig>>("validated", kValidatedSig, "Creates a Validated state."),
    frame::static_method<&make<Kind::Executing, kExecutingSig>>("executing", kExecutingSig, "Creates an Executing state."),
    frame::static_method<&completed>("completed", kCompletedSig, "Creates a Completed state with results per node."),
    frame::static_method<&failed>("failed", kFailedSig, "Creates a Failed state with a list of failed node IDs."),
    frame::static_method<&make<Kind::Suspended, kSuspendedSig>>("suspended", kSuspendedSig, "Creates a Suspended state."),
    frame::static_method<&make<Kind::Cancelled, kCancelledSig>>("cancelled", kCancelledSig, "Creates a Cancelled state."),
    frame::method<&can_transition_to>("can_transition_to", kTransitionSig,
                                      "Validates whether a transition to the target state would be allowed."),
    frame::method<&to_json>("to_json", kToJsonSig, "Serializes to a JSON string."),
    frame::static_method<&from_json>("from_json", kFromJsonSig, "Deserializes from a JSON string."),
    frame::end_of_methods(),
};

// These are attributes, read without parentheses: state.label, state.is_terminal.
PyGetSetDef kGetSets[] = {
    frame::getter<&label>("label", "Returns the state label as a string."),
    frame::getter<&is_terminal>("is_terminal", "Returns True if this is a terminal state (Completed, Failed, Cancelled)."),
    frame::end_of_getsets(),
};

// Unlike PlanNodeOutput, no Py_tp_new is listed; in this class instances come from the static
// methods, from_json among them.
PyType_Slot kSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&state_repr>)},
    {0, nullptr},
};

}  // namespace

// The tables are passed as pointers, and CPython keeps referring to the method and getter entries
// after the type is made, so they must remain arrays with static lifetime.
frame::ClassSpec PlanStateClass::spec() {
  return {"builtins.PlanState",
          "Plan lifecycle state.\n\nStates: Draft, Validated, Executing, Completed, Failed, Suspended, "
          "Cancelled.\n\nExample:\n    state = PlanState.draft()\n    state.can_transition_to(PlanState.validated())  "
          "# True",
          kMethods, kGetSets, kSlots};
}

}  // namespace quorvel::python
