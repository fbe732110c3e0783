// OrchClearanceLevel and OrchClearanceEnforcer: the five-level scale and
// each agent's level, which grants can only raise.
#include <algorithm>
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

// The index is the level itself, so index 4 is "TopSecret" in this table and "top_secret" in the
// next. Both tables must keep the same order, lowest level first, because check_access compares
// the indexes as numbers.
constexpr std::array<std::string_view, 5> kLevelNames{"Public", "Restricted", "Confidential", "Secret", "TopSecret"};
constexpr std::array<std::string_view, 5> kLevelTexts{"public", "restricted", "confidential", "secret", "top_secret"};

// ---------------------------------------------------------------------------
// OrchClearanceLevel

constexpr frame::Param kLevelParams[] = {{"name"}};
constexpr frame::Signature kLevelSig{"OrchClearanceLevel.__new__()", kLevelParams, 1};

PyObject* level_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  std::string_view name;
  if (!a.parse(kLevelSig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), name)) return nullptr;
  // The parser's result is tested for presence, not for zero: Public is level 0 and must get
  // through. When it is empty, the exception is already set.
  const auto level = parse_clearance_level(name);
  if (!level) return nullptr;
  return PyOrchClearanceLevel::create_in(type, *level);
}

PyObject* level_name(PyObject* self) {
  // Indexes the table without a range check, so a stored level must be 0 to 4. level_new keeps to
  // this by storing only what the parser returned. The same holds for str and repr below.
  return read_shared<PyOrchClearanceLevel>(self, [](std::uint8_t l) { return str(kLevelNames[l]); });
}
PyObject* level_value(PyObject* self) {
  return read_shared<PyOrchClearanceLevel>(self, [](std::uint8_t l) { return PyLong_FromLong(l); });
}
PyObject* level_str(PyObject* self) {
  // str() uses the lower-case spelling while name and repr use the other, so level 4 is
  // "top_secret" here and "TopSecret" there. Code that compares texts has to pick one of them.
  return read_shared<PyOrchClearanceLevel>(self, [](std::uint8_t l) { return str(kLevelTexts[l]); });
}
PyObject* level_repr(PyObject* self) {
  return read_shared<PyOrchClearanceLevel>(
      self, [](std::uint8_t l) { return str("OrchClearanceLevel('" + std::string(kLevelNames[l]) + "')"); });
}

PyGetSetDef kLevelGetSets[] = {
    frame::getter<&level_name>("name", nullptr),
    frame::getter<&level_value>("value", nullptr),
    frame::end_of_getsets(),
};
PyType_Slot kLevelSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&level_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&level_repr>)},
    {Py_tp_str, reinterpret_cast<void*>(&frame::unary_trampoline<&level_str>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OrchClearanceEnforcer

using Enforcer = PyOrchClearanceEnforcer;

constexpr frame::Signature kEnforcerSig{"OrchClearanceEnforcer.__new__()", {}, 0};

// Both texts first, then the id, then the level: a call wrong in both
// reports the id.
template <std::size_t N>
bool agent_and_level(const frame::MethodCall<Enforcer, N>& call, std::string& id, std::uint8_t& level) {
  std::string_view agent, name;
  // False means that a Python exception is set, and the callers return nullptr at once. The level
  // is written only on full success, but the id may already be filled in when the level turns out
  // to be bad.
  if (!frame::arg_str(call[0], call.name(0), agent) || !frame::arg_str(call[1], call.name(1), name) ||
      !parse_uuid_text(agent, id)) {
    return false;
  }
  const auto parsed = parse_clearance_level(name);
  if (!parsed) return false;
  level = *parsed;
  return true;
}

// set_clearance() and check_access() take the agent and the level in the same positions, so
// agent_and_level reads both; an error still names the second argument "level" or "required" as
// fits the call.
constexpr frame::Param kSetParams[] = {{"agent_id"}, {"level"}};
constexpr frame::Signature kSetSig{"OrchClearanceEnforcer.set_clearance()", kSetParams, 2};
constexpr frame::Param kCheckParams[] = {{"agent_id"}, {"required"}};
constexpr frame::Signature kCheckSig{"OrchClearanceEnforcer.check_access()", kCheckParams, 2};
constexpr frame::Param kGetParams[] = {{"agent_id"}};
constexpr frame::Signature kGetSig{"OrchClearanceEnforcer.get_clearance()", kGetParams, 1};
constexpr frame::Signature kCountSig{"OrchClearanceEnforcer.agent_count()", {}, 0};

PyObject* enforcer_set(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Enforcer, 2> call;
  if (!call.begin(kSetSig, self, args, nargs, kwnames)) return nullptr;
  std::string id;
  std::uint8_t level = 0;
  if (!agent_and_level(call, id, level)) return nullptr;
  // Python gets None whether or not the stored level changed. A caller who needs to know the
  // outcome has to read it with get_clearance().
  call.value()->raise_to(id, level);
  return frame::none();
}

// Access is granted when the agent's level is at least the required one: Secret (3) passes a check
// for Confidential (2) and fails one for TopSecret (4). An agent without an entry counts as 0, so
// it passes a check for Public and fails every higher one.
PyObject* enforcer_check(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Enforcer, 2> call;
  if (!call.begin(kCheckSig, self, args, nargs, kwnames)) return nullptr;
  std::string id;
  std::uint8_t required = 0;
  // A bad argument raises and does not come back as False, so a typing mistake cannot be taken for
  // a denial.
  if (!agent_and_level(call, id, required)) return nullptr;
  // An agent without an entry is Public.
  return frame::boolean(call.value()->level_of(id).value_or(0) >= required);
}

PyObject* enforcer_get(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Enforcer, 1> call;
  if (!call.begin(kGetSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view agent;
  std::string id;
  if (!frame::arg_str(call[0], call.name(0), agent) || !parse_uuid_text(agent, id)) return nullptr;
  const auto level = call.value()->level_of(id);
  // None tells an agent without an entry from one set to Public, a difference that check_access()
  // does not make, since it treats both as 0.
  if (!level) return frame::none();
  // Levels come in only through the parser, so the byte is a level; the
  // top name stands for anything above, should another holder store one.
  return str(kLevelNames[std::min<std::size_t>(*level, kLevelNames.size() - 1)]);
}

PyObject* enforcer_repr(PyObject* self) {
  return read_shared<Enforcer>(self, [](const std::shared_ptr<gov::ClearanceEnforcer>& e) {
    return str("OrchClearanceEnforcer(agents=" + std::to_string(e->agent_count()) + ")");
  });
}

// agent_count() comes from the shared count_method template, which takes its signature as a
// template argument; the same signature is given to the table entry, and the two must match.
PyMethodDef kEnforcerMethods[] = {
    frame::method<&enforcer_set>("set_clearance", kSetSig, "Set clearance for an agent (only raises, never lowers)."),
    frame::method<&enforcer_check>("check_access", kCheckSig, "Check if agent has sufficient clearance."),
    frame::method<&enforcer_get>("get_clearance", kGetSig, "Get clearance for an agent."),
    frame::method<&count_method<Enforcer, kCountSig, &gov::ClearanceEnforcer::agent_count>>(
        "agent_count", kCountSig, "Number of agents with clearance set."),
    frame::end_of_methods(),
};
PyType_Slot kEnforcerSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&new_component<Enforcer, kEnforcerSig>>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&enforcer_repr>)},
    {0, nullptr},
};

}  // namespace

frame::ClassSpec OrchClearanceLevelClass::spec() {
  // The numbers in this text are the ones the value attribute returns and check_access() compares.
  // A new level in the middle would shift those above it, for Python callers who stored the
  // numbers as well.
  return {"builtins.OrchClearanceLevel",
          frame::class_doc("OrchClearanceLevel", kLevelSig,
                           "Clearance levels for data access control.\n\nFive levels: Public (0), Restricted (1), "
                           "Confidential (2), Secret (3), TopSecret (4)."),
          nullptr, kLevelGetSets, kLevelSlots};
}

frame::ClassSpec OrchClearanceEnforcerClass::spec() {
  // The constructor takes no arguments, so clearances are set afterwards with set_clearance().
  return {
      "builtins.OrchClearanceEnforcer",
      frame::class_doc("OrchClearanceEnforcer", kEnforcerSig, "Enforces clearance-based access control for agents."),
      kEnforcerMethods, nullptr, kEnforcerSlots};
}

}  // namespace quorvel::python::orchestration
