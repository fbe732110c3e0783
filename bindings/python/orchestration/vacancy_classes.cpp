// OrchVacancyManager, OrchVacancyEvent, OrchVacancyAction and
// OrchOrphanType: agents that lost their parent and what was done about
// them. Python only reads the manager; runs fill it.
#include <array>
#include <optional>
#include <string>

#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "orchestration/governance_classes.hpp"
#include "orchestration/orch_frame.hpp"
#include "orchestration/orchestration_classes.hpp"

namespace quorvel::python::orchestration {
namespace {

using frame::read_shared;
using frame::str;
using gov::OrphanType;
using gov::VacancyAction;
using gov::VacancyEvent;
using Manager = PyOrchVacancyManager;

// ---------------------------------------------------------------------------
// OrchVacancyAction

constexpr std::array<std::string_view, 3> kActionNames{"cascade_terminated", "reassigned", "frozen"};
// The order here fixes the indices used in action_new: a[0] is the variant and a[1] the detail.
// The false marks detail as one that may be left out.
constexpr frame::Param kActionParams[] = {{"variant"}, {"detail", false}};
constexpr frame::Signature kActionSig{"OrchVacancyAction.__new__()", kActionParams, 2};

// Builds the action in three steps: parse the arguments, turn the variant name into an enum value,
// then read the detail where the variant needs it. A nullptr return tells Python that an exception
// is set, so each helper that fails here must have set one before returning.
PyObject* action_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  std::string_view variant;
  std::optional<std::string> detail;
  if (!a.parse(kActionSig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), variant) ||
      !frame::arg_optional_str(a[1], a.name(1), detail)) {
    return nullptr;
  }
  // The index is the name's position in kActionNames, so "reassigned" gives 1.
  const auto index = parse_variant(OrchEnum::VacancyAction, variant, kActionNames);
  if (!index) return nullptr;
  // The cast makes the order of kActionNames part of the contract: it must match the order of
  // VacancyAction::Kind, or a name would silently select another action.
  VacancyAction action{static_cast<VacancyAction::Kind>(*index), {}};
  // Only this variant uses the detail. For "cascade_terminated" and "frozen" a detail that was
  // passed is dropped and reassigned_to stays empty.
  if (action.kind == VacancyAction::Kind::Reassigned) {
    if (!detail) {
      frame::raise(PyExc_ValueError, "'reassigned' requires a new_parent UUID string as detail");
      return nullptr;
    }
    // The parsed UUID goes straight into the action, so text that is no UUID ends the construction
    // before any Python object exists.
    if (!parse_uuid_text(*detail, action.reassigned_to)) return nullptr;
  }
  return PyOrchVacancyAction::create_in(type, std::move(action));
}
// The text comes from VacancyAction::name(), not from the string given to the constructor. For a
// name to read back as it was written, name() and kActionNames must agree.
PyObject* action_variant(PyObject* self) {
  return read_shared<PyOrchVacancyAction>(self, [](const VacancyAction& v) { return str(v.name()); });
}
PyObject* action_repr(PyObject* self) {
  return read_shared<PyOrchVacancyAction>(
      self, [](const VacancyAction& v) { return str("OrchVacancyAction('" + std::string(v.name()) + "')"); });
}
PyGetSetDef kActionGetSets[] = {
    frame::getter<&action_variant>("variant", nullptr),
    frame::end_of_getsets(),
};
// CPython finds the end of a slot table by its zero entry, so that entry must stay last; the same
// holds for the closing entries of the getter and method tables.
PyType_Slot kActionSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&action_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&action_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OrchOrphanType

constexpr std::array<std::string_view, 3> kOrphanNames{"parent_terminated", "parent_failed", "parent_unreachable"};
constexpr frame::Param kOrphanParams[] = {{"variant"}};
constexpr frame::Signature kOrphanSig{"OrchOrphanType.__new__()", kOrphanParams, 1};

// Works as action_new does, but the whole value is the enum, so there is no detail to check.
PyObject* orphan_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  std::string_view variant;
  if (!a.parse(kOrphanSig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), variant)) return nullptr;
  const auto index = parse_variant(OrchEnum::OrphanType, variant, kOrphanNames);
  if (!index) return nullptr;
  // As with the actions, the cast ties the order of kOrphanNames to the order of OrphanType:
  // "parent_failed" is at index 1 and becomes the enumerator with value 1.
  return PyOrchOrphanType::create_in(type, static_cast<OrphanType>(*index));
}
// Reads the name from gov::orphan_type_name, a second list beside kOrphanNames; a new reason has
// to be added to both.
PyObject* orphan_name(PyObject* self) {
  return read_shared<PyOrchOrphanType>(self, [](OrphanType t) { return str(gov::orphan_type_name(t)); });
}
PyObject* orphan_repr(PyObject* self) {
  return read_shared<PyOrchOrphanType>(
      self, [](OrphanType t) { return str("OrchOrphanType('" + std::string(gov::orphan_type_name(t)) + "')"); });
}
PyGetSetDef kOrphanGetSets[] = {
    frame::getter<&orphan_name>("name", nullptr),
    frame::end_of_getsets(),
};
PyType_Slot kOrphanSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&orphan_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&orphan_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OrchVacancyEvent

PyObject* event_id(PyObject* self) {
  return read_shared<PyOrchVacancyEvent>(self, [](const VacancyEvent& e) { return str(e.id); });
}
PyObject* event_orphan(PyObject* self) {
  return read_shared<PyOrchVacancyEvent>(self, [](const VacancyEvent& e) { return str(e.orphaned_agent_id); });
}
// The parent goes through optional_str where the other ids use str, because an event need not have
// one.
PyObject* event_parent(PyObject* self) {
  return read_shared<PyOrchVacancyEvent>(self, [](const VacancyEvent& e) { return frame::optional_str(e.parent_id); });
}
PyObject* event_timestamp(PyObject* self) {
  return read_shared<PyOrchVacancyEvent>(self, [](const VacancyEvent& e) { return instant_text(e.timestamp); });
}
PyObject* event_repr(PyObject* self) {
  return read_shared<PyOrchVacancyEvent>(
      self, [](const VacancyEvent& e) { return str("OrchVacancyEvent(orphan=" + e.orphaned_agent_id + ")"); });
}
PyGetSetDef kEventGetSets[] = {
    frame::getter<&event_id>("id", nullptr),
    frame::getter<&event_orphan>("orphaned_agent_id", nullptr),
    frame::getter<&event_parent>("parent_id", nullptr),
    frame::getter<&event_timestamp>("timestamp", nullptr),
    frame::end_of_getsets(),
};
// No tp_new slot is given: events reach Python as the objects manager_events makes from the
// manager's records.
PyType_Slot kEventSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&event_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OrchVacancyManager

constexpr frame::Signature kManagerSig{"OrchVacancyManager.__new__()", {}, 0};
constexpr frame::Param kAgentParams[] = {{"agent_id"}};
constexpr frame::Signature kKnownSig{"OrchVacancyManager.is_known_orphan()", kAgentParams, 1};
constexpr frame::Signature kEventsSig{"OrchVacancyManager.events()", {}, 0};

// The argument is parsed as a UUID before the lookup, and the lookup uses the parsed id. Text that
// is no UUID therefore raises an error, where a well-formed id the manager has not recorded gives
// False.
PyObject* manager_known(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Manager, 1> call;
  if (!call.begin(kKnownSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view text;
  std::string id;
  if (!frame::arg_str(call[0], call.name(0), text) || !parse_uuid_text(text, id)) return nullptr;
  return frame::boolean(call.value()->is_known_orphan(id));
}

// Builds a new list on each call, so a list fetched earlier does not grow when a later run records
// more events.
PyObject* manager_events(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Manager> call;
  if (!call.begin(kEventsSig, self, args, nargs, kwnames)) return nullptr;
  return frame::list_of_new<PyOrchVacancyEvent>(call.value()->events());
}

// Asks only for the count, which avoids creating an event object for each record; two events give
// "OrchVacancyManager(events=2)".
PyObject* manager_repr(PyObject* self) {
  return read_shared<Manager>(self, [](const std::shared_ptr<gov::VacancyManager>& m) {
    return str("OrchVacancyManager(events=" + std::to_string(m->event_count()) + ")");
  });
}

PyMethodDef kManagerMethods[] = {
    frame::method<&manager_known>("is_known_orphan", kKnownSig, "Check if an agent is a known orphan."),
    frame::method<&manager_events>("events", kEventsSig, "Get all vacancy events."),
    frame::end_of_methods(),
};
// The constructor is the shared new_component template, which takes the signature as a template
// argument. kManagerSig must therefore stay a constexpr object at namespace scope.
PyType_Slot kManagerSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&new_component<Manager, kManagerSig>>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&manager_repr>)},
    {0, nullptr},
};

}  // namespace

// The two table positions are methods first, then getters; nullptr stands for a table the class
// does not have. This class has getters only, while OrchVacancyManager has methods only.
frame::ClassSpec OrchVacancyActionClass::spec() {
  return {"builtins.OrchVacancyAction",
          frame::class_doc("OrchVacancyAction", kActionSig,
                           "Remediation action taken for an orphaned agent.\n\nVariants: \"cascade_terminated\", "
                           "\"reassigned\", \"frozen\"."),
          nullptr, kActionGetSets, kActionSlots};
}
frame::ClassSpec OrchOrphanTypeClass::spec() {
  return {"builtins.OrchOrphanType",
          frame::class_doc("OrchOrphanType", kOrphanSig,
                           "Reason an agent became orphaned.\n\nVariants: \"parent_terminated\", \"parent_failed\", "
                           "\"parent_unreachable\"."),
          nullptr, kOrphanGetSets, kOrphanSlots};
}
// The doc is a plain string without class_doc, since there is no constructor signature to put in
// front of it.
frame::ClassSpec OrchVacancyEventClass::spec() {
  return {"builtins.OrchVacancyEvent", "Record of an orphan detection and action taken.", nullptr, kEventGetSets,
          kEventSlots};
}
frame::ClassSpec OrchVacancyManagerClass::spec() {
  return {"builtins.OrchVacancyManager",
          frame::class_doc("OrchVacancyManager", kManagerSig, "Detects orphaned agents and records remediation actions."),
          kManagerMethods, nullptr, kManagerSlots};
}

}  // namespace quorvel::python::orchestration
