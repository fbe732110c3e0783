// OrchAgentLifecycleManager, OrchAgentRecord, OrchLifecycleState and
// OrchSpawnPolicyConfig: agents per plan node, their records and states,
// and the thresholds of the spawn-or-inline decision.
#include <array>
#include <string>
#include <utility>

#include "common/float_text.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "orchestration/orch_frame.hpp"
#include "orchestration/orchestration_classes.hpp"

namespace quorvel::python::orchestration {
namespace {

using frame::read_shared;
using frame::str;
using gov::AgentRecord;
using gov::LifecycleState;
using Code = gov::LifecycleState::Code;

// ---------------------------------------------------------------------------
// OrchLifecycleState

constexpr std::array<std::string_view, 6> kStateNames{"pending",   "running", "waiting",
                                                      "completed", "failed",  "terminated"};

// The detail parameter is optional but has no default text, unlike the optional parameters of
// OrchSpawnPolicyConfig below.
constexpr frame::Param kStateParams[] = {{"variant"}, {"detail", false}};
constexpr frame::Signature kStateSig{"OrchLifecycleState.__new__()", kStateParams, 2};

// Turns a variant name into a state. Both arguments are converted before the name is looked up, so
// a detail of the wrong type is reported even when the variant is unknown too.
PyObject* state_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  std::string_view variant;
  std::optional<std::string> detail;
  if (!a.parse(kStateSig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), variant) ||
      !frame::arg_optional_str(a[1], a.name(1), detail)) {
    return nullptr;
  }
  // The position in kStateNames becomes the enum code through a plain cast, so the table must list
  // the names in the order of LifecycleState::Code. For example, "failed" is found at index 4 and
  // becomes the code with value 4.
  const auto index = parse_variant(OrchEnum::LifecycleState, variant, kStateNames);
  if (!index) return nullptr;
  LifecycleState state{static_cast<Code>(*index), {}};
  // Only the two ending states carry a text; the others drop what was given.
  if (state.code == Code::Failed || state.code == Code::Terminated) state.detail = detail.value_or(std::string());
  return PyOrchLifecycleState::create_in(type, std::move(state));
}

// The reverse of the lookup in state_new, using the same table. The view points to a string
// literal, so it stays valid after the state is gone. The code has to be one of the six listed, as
// the index is not checked.
std::string_view state_variant(const LifecycleState& s) { return kStateNames[static_cast<std::size_t>(s.code)]; }

PyObject* state_variant_get(PyObject* self) {
  return read_shared<PyOrchLifecycleState>(self, [](const LifecycleState& s) { return str(state_variant(s)); });
}
// The question is passed to the state itself, so the rule for which codes are final is not
// repeated in the binding.
PyObject* state_is_terminal(PyObject* self) {
  return read_shared<PyOrchLifecycleState>(self,
                                           [](const LifecycleState& s) { return frame::boolean(s.is_terminal()); });
}
// The detail is left out: a failed state that carries a text still prints as
// OrchLifecycleState('failed').
PyObject* state_repr(PyObject* self) {
  return read_shared<PyOrchLifecycleState>(
      self, [](const LifecycleState& s) { return str("OrchLifecycleState('" + std::string(state_variant(s)) + "')"); });
}

// There is no getter for the detail. Python code can hand a text in through the constructor, and
// it travels with the state to the manager, but it can't be read back from this object.
PyGetSetDef kStateGetSets[] = {
    frame::getter<&state_variant_get>("variant", nullptr),
    frame::getter<&state_is_terminal>("is_terminal", nullptr),
    frame::end_of_getsets(),
};
PyType_Slot kStateSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&state_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&state_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OrchSpawnPolicyConfig

using tamrix::planning::SpawnPolicyConfig;

// The third element is the default as text. The value used for an omitted argument comes from the
// initialisers of SpawnPolicyConfig, so a change of default has to be made in both places.
constexpr frame::Param kPolicyParams[] = {
    {"complexity_threshold", false, "0.5"}, {"tool_count_threshold", false, "3"}, {"min_budget_pct", false, "0.10"}};
constexpr frame::Signature kPolicySig{"OrchSpawnPolicyConfig.__new__()", kPolicyParams, 3};

// An omitted argument is skipped by the given() test and keeps the value the struct started with.
// The conditions run from left to right and stop at the first failed conversion, so a single error
// is raised.
PyObject* policy_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  if (!a.parse(kPolicySig, args, nargs, kwnames)) return nullptr;
  SpawnPolicyConfig c;
  // No range is checked: the thresholds are stored as given.
  if ((frame::given(a[0]) && !frame::arg_f64(a[0], a.name(0), c.complexity_threshold)) ||
      (frame::given(a[1]) && !frame::arg_u64(a[1], a.name(1), c.tool_count_threshold)) ||
      (frame::given(a[2]) && !frame::arg_f64(a[2], a.name(2), c.min_budget_pct))) {
    return nullptr;
  }
  // The config is handed over by value, with no link back to the arguments it was built from.
  return PyOrchSpawnPolicyConfig::create_in(type, c);
}

PyObject* policy_complexity(PyObject* self) {
  return read_shared<PyOrchSpawnPolicyConfig>(
      self, [](const SpawnPolicyConfig& c) { return PyFloat_FromDouble(c.complexity_threshold); });
}
// The threshold was read as an unsigned 64-bit number, so it goes back through the unsigned
// conversion. A signed one would turn values above the signed range negative.
PyObject* policy_tools(PyObject* self) {
  return read_shared<PyOrchSpawnPolicyConfig>(
      self, [](const SpawnPolicyConfig& c) { return PyLong_FromUnsignedLongLong(c.tool_count_threshold); });
}
PyObject* policy_budget(PyObject* self) {
  return read_shared<PyOrchSpawnPolicyConfig>(
      self, [](const SpawnPolicyConfig& c) { return PyFloat_FromDouble(c.min_budget_pct); });
}
// The labels are shorter than the constructor's keywords, so this text can't be pasted back as a
// call: tools stands for tool_count_threshold, and budget for min_budget_pct.
PyObject* policy_repr(PyObject* self) {
  return read_shared<PyOrchSpawnPolicyConfig>(self, [](const SpawnPolicyConfig& c) {
    return str("OrchSpawnPolicyConfig(complexity=" + common::plain_float(c.complexity_threshold) + ", tools=" +
               std::to_string(c.tool_count_threshold) + ", budget=" + common::plain_float(c.min_budget_pct) + ")");
  });
}

PyGetSetDef kPolicyGetSets[] = {
    frame::getter<&policy_complexity>("complexity_threshold", nullptr),
    frame::getter<&policy_tools>("tool_count_threshold", nullptr),
    frame::getter<&policy_budget>("min_budget_pct", nullptr),
    frame::end_of_getsets(),
};
// The config has a constructor and a repr and no methods. Its values are read through the getters
// above.
PyType_Slot kPolicySlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&policy_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&policy_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OrchAgentRecord

PyObject* record_agent_id(PyObject* self) {
  return read_shared<PyOrchAgentRecord>(self, [](const AgentRecord& r) { return str(r.agent_id); });
}
PyObject* record_node_id(PyObject* self) {
  return read_shared<PyOrchAgentRecord>(self, [](const AgentRecord& r) { return str(r.node_id); });
}
PyObject* record_spec_id(PyObject* self) {
  return read_shared<PyOrchAgentRecord>(self, [](const AgentRecord& r) { return str(r.spec_id); });
}
// The parent is optional in the record, as it is in spawn_for_node, hence the optional form of the
// string conversion.
PyObject* record_parent_id(PyObject* self) {
  return read_shared<PyOrchAgentRecord>(self, [](const AgentRecord& r) { return frame::optional_str(r.parent_id); });
}
// Builds a Python list of ids from the record's children on each read. Appending to that list in
// Python does not change the record.
PyObject* record_children(PyObject* self) {
  return read_shared<PyOrchAgentRecord>(self, [](const AgentRecord& r) {
    return frame::list_of(r.children, [](const std::string& c) { return str(c); });
  });
}
// Python gets the spawn time as text made by instant_text, not as a datetime object.
PyObject* record_spawned_at(PyObject* self) {
  return read_shared<PyOrchAgentRecord>(self, [](const AgentRecord& r) { return instant_text(r.spawned_at); });
}
// The agent id is printed without quotes, while node and spec are quoted. Parent, children and
// spawn time are left out.
PyObject* record_repr(PyObject* self) {
  return read_shared<PyOrchAgentRecord>(self, [](const AgentRecord& r) {
    return str("OrchAgentRecord(agent=" + r.agent_id + ", node='" + r.node_id + "', spec='" + r.spec_id + "')");
  });
}

PyGetSetDef kRecordGetSets[] = {
    frame::getter<&record_agent_id>("agent_id", nullptr),
    frame::getter<&record_node_id>("node_id", nullptr),
    frame::getter<&record_spec_id>("spec_id", nullptr),
    frame::getter<&record_parent_id>("parent_id", nullptr),
    frame::getter<&record_children>("children", nullptr),
    frame::getter<&record_spawned_at>("spawned_at", nullptr),
    frame::end_of_getsets(),
};
// No Py_tp_new is listed, because records are not meant to be assembled from arguments here.
// manager_get_record creates them from what the manager returns.
PyType_Slot kRecordSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&record_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OrchAgentLifecycleManager

using Manager = PyOrchAgentLifecycleManager;

// The manager takes no arguments. This signature is used twice: new_component parses with it, and
// the class doc is built from it.
constexpr frame::Signature kManagerSig{"OrchAgentLifecycleManager.__new__()", {}, 0};

constexpr frame::Param kSpawnParams[] = {{"node_id"}, {"spec_id"}, {"parent_id", false}};
// The count 3 must agree with kSpawnParams and with the 3 in the MethodCall of manager_spawn,
// which reads the arguments by these positions.
constexpr frame::Signature kSpawnSig{"OrchAgentLifecycleManager.spawn_for_node()", kSpawnParams, 3};

// Works in three stages: convert all arguments, check the parent id, then call the manager. The
// manager is not touched until the input is known to be well formed, so a bad argument can't leave
// an agent behind.
PyObject* manager_spawn(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Manager, 3> call;
  if (!call.begin(kSpawnSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view node, spec;
  std::optional<std::string> parent_text;
  if (!frame::arg_str(call[0], call.name(0), node) || !frame::arg_str(call[1], call.name(1), spec) ||
      !frame::arg_optional_str(call[2], call.name(2), parent_text)) {
    return nullptr;
  }
  // Two optionals are kept apart on purpose: parent_text is what the caller wrote, and parent is
  // what came out of the UUID parser. The manager must be given the second one.
  std::optional<std::string> parent;
  if (!parse_optional_uuid_text(parent_text, parent)) return nullptr;
  auto r = call.value()->spawn_for_node(node, spec, std::move(parent));
  // A refusal by the manager becomes a Python exception through raise_refusal. On success the new
  // agent's id is returned as a string, the form that transition, terminate and get_record take.
  if (!r.ok()) return raise_refusal(r.error());
  return str(r.value());
}

constexpr frame::Param kTransitionParams[] = {{"agent_id"}, {"state"}};
constexpr frame::Signature kTransitionSig{"OrchAgentLifecycleManager.transition()", kTransitionParams, 2};

// Moves an agent to the state held by an OrchLifecycleState object. Python callers can't pass a
// bare name such as "running"; they have to build the state first, which is where the name is
// checked.
PyObject* manager_transition(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Manager, 2> call;
  if (!call.begin(kTransitionSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view text;
  // Declared at function level so that the borrow lasts until the manager has read state->value.
  // In an inner scope it would end while the pointer is still in use.
  frame::SharedBorrow state_borrow;
  if (!frame::arg_str(call[0], call.name(0), text)) return nullptr;
  // The class of the state is checked before the id is parsed. With both a malformed id and a
  // wrong second argument, the caller hears about the state.
  auto* state = PyOrchLifecycleState::extract(call[1], call.name(1), state_borrow);
  if (state == nullptr) return nullptr;
  std::string id;
  if (!parse_uuid_text(text, id)) return nullptr;
  // The manager gets the id as written by parse_uuid_text and not the caller's own text, so the
  // lookup does not depend on how the caller spelled it.
  auto r = call.value()->transition(id, state->value);
  if (!r.ok()) return raise_refusal(r.error());
  return frame::none();
}

constexpr frame::Param kTerminateParams[] = {{"agent_id"}, {"reason"}};
constexpr frame::Signature kTerminateSig{"OrchAgentLifecycleManager.terminate()", kTerminateParams, 2};

// Ends an agent and reports which agents were ended. Both strings are converted before the id is
// parsed, so a reason of the wrong type is reported ahead of a malformed id.
PyObject* manager_terminate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Manager, 2> call;
  if (!call.begin(kTerminateSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view text, reason;
  if (!frame::arg_str(call[0], call.name(0), text) || !frame::arg_str(call[1], call.name(1), reason)) return nullptr;
  std::string id;
  if (!parse_uuid_text(text, id)) return nullptr;
  // The reason goes through as given, and nothing here rejects an empty one.
  auto r = call.value()->terminate(id, reason);
  if (!r.ok()) return raise_refusal(r.error());
  // The list comes from the manager's answer, so its order is the manager's. Each entry is an id
  // string that get_record accepts.
  return frame::list_of(r.value(), [](const std::string& d) { return str(d); });
}

constexpr frame::Param kAgentParams[] = {{"agent_id"}};
constexpr frame::Signature kGetRecordSig{"OrchAgentLifecycleManager.get_record()", kAgentParams, 1};

// Tells three cases apart: an id that is not a UUID raises, a well-formed id without a record
// returns None, and a known id returns an OrchAgentRecord.
PyObject* manager_get_record(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Manager, 1> call;
  if (!call.begin(kGetRecordSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view text;
  std::string id;
  if (!frame::arg_str(call[0], call.name(0), text) || !parse_uuid_text(text, id)) return nullptr;
  auto record = call.value()->get_record(id);
  if (!record) return frame::none();
  // The record is moved into a new Python object, and its getters read from there. To see later
  // changes of the agent, call get_record again.
  return PyOrchAgentRecord::create(std::move(*record));
}

// Each of these two signatures appears both as a template argument of count_method and in the
// method table, so parsing and the published signature come from one definition. No separate
// wrapper functions are written for the counts.
constexpr frame::Signature kCountActiveSig{"OrchAgentLifecycleManager.count_active()", {}, 0};
constexpr frame::Signature kCountTotalSig{"OrchAgentLifecycleManager.count_total()", {}, 0};

// The wrapped value is a shared_ptr, which is why the lambda takes a pointer and calls through it.
// The numbers are the same ones that count_active() and count_total() give to Python.
PyObject* manager_repr(PyObject* self) {
  return read_shared<Manager>(self, [](const std::shared_ptr<gov::AgentLifecycleManager>& m) {
    const std::size_t active = m->count_active();
    const std::size_t total = m->count_total();
    return str("OrchAgentLifecycleManager(active=" + std::to_string(active) + ", total=" + std::to_string(total) + ")");
  });
}

// Each row repeats the signature that its function parses with. When a parameter changes, the
// table follows by itself, but the description text has to be edited by hand.
PyMethodDef kManagerMethods[] = {
    frame::method<&manager_spawn>("spawn_for_node", kSpawnSig, "Spawn an agent for a plan node. Returns agent UUID."),
    frame::method<&manager_transition>("transition", kTransitionSig, "Transition an agent to a new state."),
    frame::method<&manager_terminate>("terminate", kTerminateSig,
                                      "Terminate an agent and all descendants. Returns terminated agent UUIDs."),
    frame::method<&manager_get_record>("get_record", kGetRecordSig, "Get agent record."),
    frame::method<&count_method<Manager, kCountActiveSig, &gov::AgentLifecycleManager::count_active>>(
        "count_active", kCountActiveSig, "Count of non-terminal agents."),
    frame::method<&count_method<Manager, kCountTotalSig, &gov::AgentLifecycleManager::count_total>>(
        "count_total", kCountTotalSig, "Total registered agents."),
    frame::end_of_methods(),
};
// The constructor is the shared new_component template, given the wrapper class and its empty
// signature, so no manager_new is needed.
PyType_Slot kManagerSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&new_component<Manager, kManagerSig>>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&manager_repr>)},
    {0, nullptr},
};

}  // namespace

// The variants in this text are typed out and not derived from kStateNames, so a new state has to
// be added in both places.
frame::ClassSpec OrchLifecycleStateClass::spec() {
  return {"builtins.OrchLifecycleState",
          frame::class_doc("OrchLifecycleState", kStateSig,
                           "Agent lifecycle state.\n\nVariants: \"pending\", \"running\", \"waiting\", \"completed\", "
                           "\"failed\", \"terminated\"."),
          nullptr, kStateGetSets, kStateSlots};
}

frame::ClassSpec OrchSpawnPolicyConfigClass::spec() {
  return {"builtins.OrchSpawnPolicyConfig",
          frame::class_doc("OrchSpawnPolicyConfig", kPolicySig, "Configuration for spawn vs inline decisions."),
          nullptr, kPolicyGetSets, kPolicySlots};
}

// The doc is a plain string and not a class_doc, since there is no constructor signature to show.
frame::ClassSpec OrchAgentRecordClass::spec() {
  return {"builtins.OrchAgentRecord", "Record of an agent instance managed by the lifecycle manager.", nullptr,
          kRecordGetSets, kRecordSlots};
}

// The getter table is nullptr: state is reached through methods such as count_active(), which need
// parentheses in Python.
frame::ClassSpec OrchAgentLifecycleManagerClass::spec() {
  return {"builtins.OrchAgentLifecycleManager",
          frame::class_doc("OrchAgentLifecycleManager", kManagerSig,
                           "Manages agent lifecycle: spawning, state transitions, cascade termination."),
          kManagerMethods, nullptr, kManagerSlots};
}

}  // namespace quorvel::python::orchestration
