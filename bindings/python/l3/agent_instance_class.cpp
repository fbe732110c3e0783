// AgentInstance: one layer-3 agent with its lifecycle state, moved through
// the lifecycle by transition_to and linked to a parent by set_parent.
#include <string>
#include <utility>

#include "frame/binding_helpers.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "l3/agent_json.hpp"
#include "l3/agent_value_classes.hpp"
#include "trust_directory/constraint_envelope_class.hpp"

namespace quorvel::python {
namespace {

using tamrix::l3::AgentInstance;
using tamrix::l3::AgentState;

// kNewSig serves twice: instance_new parses its arguments against it, and spec() passes it to
// class_doc, so renaming or adding a parameter affects both. The count at the end goes with the
// Args<1> in instance_new.
constexpr frame::Param kNewParams[] = {{"agent_card_name"}};
constexpr frame::Signature kNewSig{"AgentInstance.__new__()", kNewParams, 1};

// Parses one text argument and wraps what AgentInstance::create returns. create_in receives the
// requested `type`, so a Python subclass gets an object of its own type; from_spec and from_json
// are static, receive no type and use plain create.
PyObject* instance_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  std::string card;
  if (!a.parse(kNewSig, args, nargs, kwnames) || !frame::arg_text(a[0], a.name(0), card)) return nullptr;
  return PyAgentInstance::create_in(type, AgentInstance::create(std::move(card)));
}

// The order fixes the indexes used in from_spec: a[0] is spec_id, a[1] the card name, a[2] the
// envelope. The false marks envelope as the one argument that may be left out.
constexpr frame::Param kFromSpecParams[] = {{"spec_id"}, {"agent_card_name"}, {"envelope", false}};
constexpr frame::Signature kFromSpecSig{"AgentInstance.from_spec()", kFromSpecParams, 3};

// `envelope` starts default-constructed and is filled only when the caller gave one; otherwise
// AgentInstance::from_spec receives that default. The || chain stops at the first failing step, so
// no later argument is converted once one has failed.
PyObject* from_spec(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  std::string spec_id, card;
  tamrix::ConstraintEnvelope envelope;
  if (!a.parse(kFromSpecSig, args, nargs, kwnames) || !frame::arg_text(a[0], a.name(0), spec_id) ||
      !frame::arg_text(a[1], a.name(1), card) ||
      (frame::given(a[2]) && !copy_constraint_envelope(a[2], a.name(2), envelope))) {
    return nullptr;
  }
  return PyAgentInstance::create(AgentInstance::from_spec(std::move(spec_id), std::move(card), envelope));
}

constexpr frame::Param kTransitionParams[] = {{"new_state"}};
constexpr frame::Signature kTransitionSig{"AgentInstance.transition_to()", kTransitionParams, 1};

// Moves the agent to the state held by an AgentState object, if can_transition allows the step
// from the current kind. A refused step raises RuntimeError naming both states and leaves the
// record as it was, since the assignment comes last.
PyObject* transition_to(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyAgentInstance, 1> call;
  if (!call.begin(kTransitionSig, self, args, nargs, kwnames, frame::Order::borrow_first)) return nullptr;
  // `target` points at the state inside the argument object, so this borrow must live until the
  // assignment below; in a narrower scope the pointer would outlast it.
  frame::SharedBorrow held;
  const AgentState* target = extract_agent_state(call[0], held, call.name(0));
  if (target == nullptr) return nullptr;
  AgentState& current = call.value().state;
  if (!tamrix::l3::can_transition(current.kind, target->kind)) {
    frame::raise(PyExc_RuntimeError, "invalid state transition from " +
                                         std::string(tamrix::l3::agent_state_name(current.kind)) + " to " +
                                         std::string(tamrix::l3::agent_state_name(target->kind)));
    return nullptr;
  }
  // Copies the whole AgentState, not just its kind, so anything else the old state carried is
  // replaced too.
  current = *target;
  return frame::none();
}

constexpr frame::Param kParentParams[] = {{"parent_id"}};
constexpr frame::Signature kParentSig{"AgentInstance.set_parent()", kParentParams, 1};

// Stores a parent id given as UUID text. The id is parsed into a local string and moved into the
// record only on success, so text that does not parse leaves the previous parent in place.
PyObject* set_parent(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyAgentInstance, 1> call;
  std::string_view text;
  if (!call.begin(kParentSig, self, args, nargs, kwnames, frame::Order::borrow_first) ||
      !frame::arg_str(call[0], call.name(0), text)) {
    return nullptr;
  }
  std::string id;
  if (!parse_uuid_text(text, id)) return nullptr;
  call.value().parent_instance_id = std::move(id);
  return frame::none();
}

constexpr frame::Signature kToJsonSig{"AgentInstance.to_json()", {}, 0};

// Works on a local string because write_agent_instance can fail halfway, at the active envelope;
// the partial text is then dropped and the error becomes a ValueError.
PyObject* to_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyAgentInstance> call;
  if (!call.begin(kToJsonSig, self, args, nargs, kwnames)) return nullptr;
  std::string out;
  // A starting capacity that spares early reallocations, not a limit: longer text still grows the
  // string.
  out.reserve(640);
  auto written = l3::write_agent_instance(out, call.value());
  if (!written) {
    frame::raise(PyExc_ValueError, written.error());
    return nullptr;
  }
  return frame::str(out);
}

constexpr frame::Param kJsonParams[] = {{"s"}};
constexpr frame::Signature kFromJsonSig{"AgentInstance.from_json()", kJsonParams, 1};

// Rebuilds an instance from JSON text. The instance_id, state and creation time come from the
// text, so a round trip through to_json keeps the identity, and can_transition is not consulted
// for the restored state.
PyObject* from_json(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  std::string_view text;
  if (!a.parse(kFromJsonSig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), text)) return nullptr;
  auto read = l3::read_agent_instance(text);
  if (!read) {
    frame::raise(PyExc_ValueError, read.error().to_string());
    return nullptr;
  }
  return PyAgentInstance::create(std::move(*read));
}

// The kinds that is_terminal reports as final. transition_to asks can_transition instead of this
// function, so a new final kind has to be added here as well as to the transition rules.
bool terminal(AgentState::Kind k) {
  return k == AgentState::Kind::Completed || k == AgentState::Kind::Failed || k == AgentState::Kind::Terminated;
}

PyObject* instance_id(PyObject* self) {
  return frame::read_shared<PyAgentInstance>(self, [](const AgentInstance& a) { return frame::str(a.instance_id); });
}
PyObject* agent_card_name(PyObject* self) {
  return frame::read_shared<PyAgentInstance>(self,
                                             [](const AgentInstance& a) { return frame::str(a.agent_card_name); });
}
PyObject* spec_id(PyObject* self) {
  return frame::read_shared<PyAgentInstance>(self, [](const AgentInstance& a) { return frame::str(a.spec_id); });
}
PyObject* state(PyObject* self) {
  return frame::read_shared<PyAgentInstance>(self, [](const AgentInstance& a) { return PyAgentState::create(a.state); });
}
PyObject* parent_instance_id(PyObject* self) {
  return frame::read_shared<PyAgentInstance>(
      self, [](const AgentInstance& a) { return frame::optional_str(a.parent_instance_id); });
}
PyObject* is_terminal(PyObject* self) {
  return frame::read_shared<PyAgentInstance>(self,
                                             [](const AgentInstance& a) { return frame::boolean(terminal(a.state.kind)); });
}
// Tests whether a limit is present, not its value: a stored 0 comes back as the integer 0, while
// None stands for no limit.
PyObject* effective_max_depth(PyObject* self) {
  return frame::read_shared<PyAgentInstance>(self, [](const AgentInstance& a) {
    return a.effective_max_depth ? PyLong_FromUnsignedLongLong(*a.effective_max_depth) : frame::none();
  });
}
// Formats with to_rfc3339_offset, whereas the JSON writer uses to_rfc3339, so compare the two as
// instants rather than as text.
PyObject* created_at(PyObject* self) {
  return frame::read_shared<PyAgentInstance>(
      self, [](const AgentInstance& a) { return frame::str(a.created_at.to_rfc3339_offset()); });
}

// The values go in without quotes or escaping: a card named researcher shows as card=researcher.
PyObject* instance_repr(PyObject* self) {
  return frame::read_shared<PyAgentInstance>(self, [](const AgentInstance& a) {
    return frame::str("AgentInstance(id=" + a.instance_id + ", card=" + a.agent_card_name +
                      ", state=" + std::string(tamrix::l3::agent_state_name(a.state.kind)) + ")");
  });
}

PyMethodDef kMethods[] = {
    frame::static_method<&from_spec>("from_spec", kFromSpecSig, "Creates a new instance from an AgentSpec id and envelope."),
    frame::method<&transition_to>("transition_to", kTransitionSig, "Transitions the instance to a new state."),
    frame::method<&set_parent>("set_parent", kParentSig, "Sets the parent instance ID."),
    frame::method<&to_json>("to_json", kToJsonSig, "Serializes to a JSON string."),
    frame::static_method<&from_json>("from_json", kFromJsonSig, "Deserializes from a JSON string."),
    frame::end_of_methods(),
};

// Holds getters only; within this class the record changes through transition_to and set_parent,
// which take it by MutatingCall.
PyGetSetDef kGetSets[] = {
    frame::getter<&instance_id>("instance_id", "The unique instance ID."),
    frame::getter<&agent_card_name>("agent_card_name", "The agent card name this instance was created from."),
    frame::getter<&spec_id>("spec_id", "The id of the AgentSpec this instance was created from."),
    frame::getter<&state>("state", "The current lifecycle state."),
    frame::getter<&parent_instance_id>("parent_instance_id", "The parent instance ID, if any."),
    frame::getter<&is_terminal>("is_terminal", "Returns True if the instance is in a terminal state."),
    frame::getter<&effective_max_depth>("effective_max_depth",
                                        "The effective maximum delegation depth remaining below this instance.\n\n"
                                        "None means no depth limit."),
    frame::getter<&created_at>("created_at", "The creation timestamp as ISO 8601 string."),
    frame::end_of_getsets(),
};

// CPython calls tp_new with a tuple and a dict, while instance_new takes an argument array and
// keyword names; the trampoline bridges the two. The zero entry ends the list.
PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&instance_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&instance_repr>)},
    {0, nullptr},
};

}  // namespace

// The method, getter and slot tables are namespace-scope arrays because CPython's descriptors keep
// pointing into the method and getter tables for as long as the type exists.
frame::ClassSpec AgentInstanceClass::spec() {
  return {"builtins.AgentInstance",
          frame::class_doc("AgentInstance", kNewSig,
                           "A running agent instance with lifecycle tracking.\n\n"
                           "Each instance has a unique ``instance_id`` distinct from the agent card name.\n\n"
                           "Example:\n"
                           "    inst = AgentInstance(\"researcher\")\n"
                           "    assert inst.state.label == \"Pending\""),
          kMethods, kGetSets, kSlots};
}

}  // namespace quorvel::python
