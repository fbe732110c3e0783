// OrchCascadeManager, OrchCascadeEvent and OrchCascadeTrigger: an agent's
// termination carried down its subtree, and the record of it.
#include <array>
#include <string>

#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "orchestration/orch_frame.hpp"
#include "orchestration/orchestration_classes.hpp"

namespace quorvel::python::orchestration {
namespace {

using frame::read_shared;
using frame::str;
using gov::CascadeEvent;
using gov::CascadeTrigger;

// ---------------------------------------------------------------------------
// OrchCascadeTrigger

constexpr std::array<std::string_view, 5> kTriggerNames{"trust_revocation", "envelope_violation", "parent_termination",
                                                        "dereliction_critical", "manual_override"};

constexpr frame::Param kTriggerParams[] = {{"variant"}};
constexpr frame::Signature kTriggerSig{"OrchCascadeTrigger.__new__()", kTriggerParams, 1};

// Turns a variant name into the enum by its position in kTriggerNames: "parent_termination" is at
// index 2 and becomes the enumerator with value 2. The names must therefore stay in the order of
// the enumerators of gov::CascadeTrigger; a swap would compile and quietly build the wrong
// trigger.
PyObject* trigger_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  std::string_view variant;
  if (!a.parse(kTriggerSig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), variant)) return nullptr;
  const auto index = parse_variant(OrchEnum::CascadeTrigger, variant, kTriggerNames);
  // The test is for a missing index, not for zero: "trust_revocation" has index 0 and is valid.
  if (!index) return nullptr;
  // The object is made in the type Python passed in, not in a fixed one, as __new__ must do for a
  // subclass.
  return PyOrchCascadeTrigger::create_in(type, static_cast<CascadeTrigger>(*index));
}

PyObject* trigger_name(PyObject* self) {
  // This name comes from gov::cascade_trigger_name, not from kTriggerNames. Both must spell a
  // variant alike, or a trigger would report a name its own constructor does not accept.
  return read_shared<PyOrchCascadeTrigger>(self, [](CascadeTrigger t) { return str(gov::cascade_trigger_name(t)); });
}
PyObject* trigger_repr(PyObject* self) {
  return read_shared<PyOrchCascadeTrigger>(self, [](CascadeTrigger t) {
    // The explicit std::string is needed because neither a string view nor a C string can be added
    // to a literal with +.
    return str("OrchCascadeTrigger('" + std::string(gov::cascade_trigger_name(t)) + "')");
  });
}

PyGetSetDef kTriggerGetSets[] = {
    frame::getter<&trigger_name>("name", nullptr),
    frame::end_of_getsets(),
};
// Py_tp_str reuses the getter behind the name attribute, so str(t) and t.name give the same text.
PyType_Slot kTriggerSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&trigger_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&trigger_repr>)},
    {Py_tp_str, reinterpret_cast<void*>(&frame::unary_trampoline<&trigger_name>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OrchCascadeEvent

PyObject* event_id(PyObject* self) {
  return read_shared<PyOrchCascadeEvent>(self, [](const CascadeEvent& e) { return str(e.id); });
}
PyObject* event_timestamp(PyObject* self) {
  return read_shared<PyOrchCascadeEvent>(self, [](const CascadeEvent& e) { return instant_text(e.timestamp); });
}
PyObject* event_source(PyObject* self) {
  return read_shared<PyOrchCascadeEvent>(self, [](const CascadeEvent& e) { return str(e.source_agent); });
}
PyObject* event_affected(PyObject* self) {
  // The list is built again on each read of the attribute, so changing it in Python leaves the
  // recorded event as it was. A loop over many ids does better to read it once into a local.
  return read_shared<PyOrchCascadeEvent>(self, [](const CascadeEvent& e) {
    return frame::list_of(e.affected_agents, [](const std::string& a) { return str(a); });
  });
}
PyObject* event_reclaimed(PyObject* self) {
  // The amount stays a whole number of microdollars, so 1500000 stands for 1.50 dollars and no
  // rounding enters. The unsigned conversion covers the full 64-bit range.
  return read_shared<PyOrchCascadeEvent>(
      self, [](const CascadeEvent& e) { return PyLong_FromUnsignedLongLong(e.budget_reclaimed_microdollars); });
}
PyObject* event_reason(PyObject* self) {
  return read_shared<PyOrchCascadeEvent>(self, [](const CascadeEvent& e) { return str(e.reason); });
}
PyObject* event_repr(PyObject* self) {
  // Shows how many agents were affected, not their ids, so the text stays short however large the
  // subtree was.
  return read_shared<PyOrchCascadeEvent>(self, [](const CascadeEvent& e) {
    return str("OrchCascadeEvent(source=" + e.source_agent + ", affected=" + std::to_string(e.affected_agents.size()) +
               ")");
  });
}

PyGetSetDef kEventGetSets[] = {
    frame::getter<&event_id>("id", nullptr),
    frame::getter<&event_timestamp>("timestamp", nullptr),
    frame::getter<&event_source>("source_agent", nullptr),
    frame::getter<&event_affected>("affected_agents", nullptr),
    frame::getter<&event_reclaimed>("budget_reclaimed_microdollars", nullptr),
    frame::getter<&event_reason>("reason", nullptr),
    frame::end_of_getsets(),
};
// There is no Py_tp_new entry: the events built in this file come from trigger_cascade() and
// events().
PyType_Slot kEventSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&event_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OrchCascadeManager

using Manager = PyOrchCascadeManager;

constexpr frame::Param kManagerParams[] = {{"lifecycle"}};
constexpr frame::Signature kManagerSig{"OrchCascadeManager.__new__()", kManagerParams, 1};

PyObject* manager_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kManagerSig, args, nargs, kwnames)) return nullptr;
  // Declared before the extraction and kept to the end of the function, so that the borrow still
  // holds when lifecycle->value is read twice below.
  frame::SharedBorrow borrow;
  auto* lifecycle = PyOrchAgentLifecycleManager::extract(a[0], a.name(0), borrow);
  if (lifecycle == nullptr) return nullptr;
  // The lifecycle is shared, not copied: both objects see one agent table.
  CascadeHandles handles{std::make_shared<gov::CascadeManager>(lifecycle->value), lifecycle->value};
  // The handles keep the lifecycle beside the cascade manager built on it, and are moved into the
  // new object, so the local must not be used afterwards.
  return Manager::create_in(type, std::move(handles));
}

constexpr frame::Param kTriggerCascadeParams[] = {{"source_agent"}, {"trigger"}, {"reason"}};
constexpr frame::Signature kTriggerCascadeSig{"OrchCascadeManager.trigger_cascade()", kTriggerCascadeParams, 3};

// The checks run in this order: source as text, trigger as an OrchCascadeTrigger, reason as text,
// and only then the source as an id. A wrong trigger type is thus reported ahead of a malformed
// source_agent, and no agent is touched until all four have passed.
PyObject* manager_trigger(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Manager, 3> call;
  if (!call.begin(kTriggerCascadeSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view source_text, reason;
  // Lives at function scope because trigger points into the Python object it covers, and
  // trigger->value is still read in the cascade call below.
  frame::SharedBorrow trigger_borrow;
  if (!frame::arg_str(call[0], call.name(0), source_text)) return nullptr;
  // The trigger has to be an OrchCascadeTrigger object; its variant name was already checked when
  // that object was constructed.
  auto* trigger = PyOrchCascadeTrigger::extract(call[1], call.name(1), trigger_borrow);
  if (trigger == nullptr || !frame::arg_str(call[2], call.name(2), reason)) return nullptr;
  std::string source;
  if (!parse_uuid_text(source_text, source)) return nullptr;
  auto r = call.value().cascades->trigger_cascade(source, trigger->value, reason);
  // This must come before r.value(): a refused cascade has an error and no event to move out.
  if (!r.ok()) return raise_refusal(r.error());
  return PyOrchCascadeEvent::create(std::move(r.value()));
}

constexpr frame::Signature kEventsSig{"OrchCascadeManager.events()", {}, 0};

PyObject* manager_events(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Manager> call;
  if (!call.begin(kEventsSig, self, args, nargs, kwnames)) return nullptr;
  // Wraps each recorded event in a new Python object, so two calls to events() give separate
  // lists. The event that trigger_cascade() returned is a separate object too.
  return frame::list_of_new<PyOrchCascadeEvent>(call.value().cascades->events());
}

PyObject* manager_repr(PyObject* self) {
  // Asks the manager for the count directly, without building the list that events() returns.
  return read_shared<Manager>(self, [](const CascadeHandles& h) {
    return str("OrchCascadeManager(events=" + std::to_string(h.cascades->event_count()) + ")");
  });
}

PyMethodDef kManagerMethods[] = {
    frame::method<&manager_trigger>("trigger_cascade", kTriggerCascadeSig, "Trigger a cascade termination."),
    frame::method<&manager_events>("events", kEventsSig, "All cascade events."),
    frame::end_of_methods(),
};
PyType_Slot kManagerSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&manager_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&manager_repr>)},
    {0, nullptr},
};

}  // namespace

frame::ClassSpec OrchCascadeTriggerClass::spec() {
  // The variant names are written out again in this doc text. Adding one means changing
  // kTriggerNames with its size of 5, the enum, gov::cascade_trigger_name and this text together.
  return {"builtins.OrchCascadeTrigger",
          frame::class_doc("OrchCascadeTrigger", kTriggerSig,
                           "What triggered a cascade termination.\n\nVariants: \"trust_revocation\", "
                           "\"envelope_violation\", \"parent_termination\", \"dereliction_critical\", "
                           "\"manual_override\"."),
          nullptr, kTriggerGetSets, kTriggerSlots};
}

frame::ClassSpec OrchCascadeEventClass::spec() {
  // Events are read-only records on the Python side, with attributes and no methods, hence the
  // nullptr in the method place.
  return {"builtins.OrchCascadeEvent", "A recorded cascade event.", nullptr, kEventGetSets, kEventSlots};
}

frame::ClassSpec OrchCascadeManagerClass::spec() {
  return {"builtins.OrchCascadeManager",
          frame::class_doc("OrchCascadeManager", kManagerSig, "Manages cascade terminations across agent hierarchies."),
          kManagerMethods, nullptr, kManagerSlots};
}

}  // namespace quorvel::python::orchestration
