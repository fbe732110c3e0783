// OrchAccountabilityTracker, OrchAccountabilityRecord and
// OrchAccountabilityOutcome: who holds a D/T/R address and what was done
// there.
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
using gov::AccountabilityOutcome;
using gov::AccountabilityRecord;
using gov::AccountabilityTracker;
using Tracker = PyOrchAccountabilityTracker;

// A component refusal of an address is the caller's bad value.
PyObject* raise_invalid(const tamrix::executor::OrchestrationError& error) {
  frame::raise(PyExc_ValueError, error.to_string());
  return nullptr;
}

// ---------------------------------------------------------------------------
// OrchAccountabilityOutcome

constexpr std::array<std::string_view, 4> kOutcomeNames{"success", "failure", "escalated", "cascaded"};
constexpr frame::Param kOutcomeParams[] = {{"variant"}, {"detail", false}};
constexpr frame::Signature kOutcomeSig{"OrchAccountabilityOutcome.__new__()", kOutcomeParams, 2};

PyObject* outcome_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  std::string_view variant;
  std::optional<std::string> detail;
  if (!a.parse(kOutcomeSig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), variant) ||
      !frame::arg_optional_str(a[1], a.name(1), detail)) {
    return nullptr;
  }
  const auto index = parse_variant(OrchEnum::AccountabilityOutcome, variant, kOutcomeNames);
  if (!index) return nullptr;
  AccountabilityOutcome o{static_cast<AccountabilityOutcome::Kind>(*index), {}};
  if (o.kind == AccountabilityOutcome::Kind::Failure || o.kind == AccountabilityOutcome::Kind::Escalated) {
    o.detail = detail.value_or(std::string());
  }
  return PyOrchAccountabilityOutcome::create_in(type, std::move(o));
}
PyObject* outcome_variant(PyObject* self) {
  return read_shared<PyOrchAccountabilityOutcome>(self, [](const AccountabilityOutcome& o) { return str(o.name()); });
}
PyObject* outcome_repr(PyObject* self) {
  return read_shared<PyOrchAccountabilityOutcome>(self, [](const AccountabilityOutcome& o) {
    return str("OrchAccountabilityOutcome('" + std::string(o.name()) + "')");
  });
}
PyGetSetDef kOutcomeGetSets[] = {
    frame::getter<&outcome_variant>("variant", nullptr),
    frame::end_of_getsets(),
};
PyType_Slot kOutcomeSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&outcome_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&outcome_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OrchAccountabilityRecord

PyObject* record_timestamp(PyObject* self) {
  return read_shared<PyOrchAccountabilityRecord>(self,
                                                 [](const AccountabilityRecord& r) { return instant_text(r.timestamp); });
}
PyObject* record_address(PyObject* self) {
  return read_shared<PyOrchAccountabilityRecord>(self, [](const AccountabilityRecord& r) { return str(r.address); });
}
PyObject* record_agent(PyObject* self) {
  return read_shared<PyOrchAccountabilityRecord>(self, [](const AccountabilityRecord& r) { return str(r.agent_id); });
}
PyObject* record_action(PyObject* self) {
  return read_shared<PyOrchAccountabilityRecord>(self, [](const AccountabilityRecord& r) { return str(r.action); });
}
PyObject* record_repr(PyObject* self) {
  return read_shared<PyOrchAccountabilityRecord>(self, [](const AccountabilityRecord& r) {
    return str("OrchAccountabilityRecord(address='" + r.address + "', agent=" + r.agent_id + ")");
  });
}
PyGetSetDef kRecordGetSets[] = {
    frame::getter<&record_timestamp>("timestamp", nullptr),
    frame::getter<&record_address>("address", nullptr),
    frame::getter<&record_agent>("agent_id", nullptr),
    frame::getter<&record_action>("action", nullptr),
    frame::end_of_getsets(),
};
PyType_Slot kRecordSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&record_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OrchAccountabilityTracker

constexpr frame::Signature kTrackerSig{"OrchAccountabilityTracker.__new__()", {}, 0};

constexpr frame::Param kAddressAgentParams[] = {{"address"}, {"agent_id"}};
constexpr frame::Signature kAssignSig{"OrchAccountabilityTracker.assign()", kAddressAgentParams, 2};
constexpr frame::Signature kUnassignSig{"OrchAccountabilityTracker.unassign()", kAddressAgentParams, 2};

// address, agent_id: both extracted, then the agent parsed.
bool address_and_agent(PyObject* address_arg, const char* address_name, PyObject* agent_arg, const char* agent_name,
                       std::string_view& address, std::string& agent) {
  std::string_view agent_text;
  return frame::arg_str(address_arg, address_name, address) && frame::arg_str(agent_arg, agent_name, agent_text) &&
         parse_uuid_text(agent_text, agent);
}

PyObject* tracker_assign(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Tracker, 2> call;
  if (!call.begin(kAssignSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view address;
  std::string agent;
  if (!address_and_agent(call[0], call.name(0), call[1], call.name(1), address, agent)) return nullptr;
  auto r = call.value()->assign(address, agent);
  if (!r.ok()) return raise_invalid(r.error());
  return frame::none();
}

PyObject* tracker_unassign(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Tracker, 2> call;
  if (!call.begin(kUnassignSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view address;
  std::string agent;
  if (!address_and_agent(call[0], call.name(0), call[1], call.name(1), address, agent)) return nullptr;
  return frame::boolean(call.value()->unassign(address, agent));
}

constexpr frame::Param kAddressParams[] = {{"address"}};
constexpr frame::Signature kLookupSig{"OrchAccountabilityTracker.lookup()", kAddressParams, 1};
constexpr frame::Signature kForAddressSig{"OrchAccountabilityTracker.records_for_address()", kAddressParams, 1};

PyObject* tracker_lookup(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Tracker, 1> call;
  if (!call.begin(kLookupSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view address;
  if (!frame::arg_str(call[0], call.name(0), address)) return nullptr;
  return frame::list_of(call.value()->lookup(address), [](const std::string& a) { return str(a); });
}

PyObject* tracker_for_address(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Tracker, 1> call;
  if (!call.begin(kForAddressSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view address;
  if (!frame::arg_str(call[0], call.name(0), address)) return nullptr;
  return frame::list_of_new<PyOrchAccountabilityRecord>(call.value()->records_for_address(address));
}

constexpr frame::Param kAgentParams[] = {{"agent_id"}};
constexpr frame::Signature kForAgentSig{"OrchAccountabilityTracker.records_for_agent()", kAgentParams, 1};

PyObject* tracker_for_agent(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Tracker, 1> call;
  if (!call.begin(kForAgentSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view text;
  std::string agent;
  if (!frame::arg_str(call[0], call.name(0), text) || !parse_uuid_text(text, agent)) return nullptr;
  return frame::list_of_new<PyOrchAccountabilityRecord>(call.value()->records_for_agent(agent));
}

constexpr frame::Param kRecordActionParams[] = {{"address"}, {"agent_id"}, {"action"}, {"outcome"}};
constexpr frame::Signature kRecordActionSig{"OrchAccountabilityTracker.record_action()", kRecordActionParams, 4};
constexpr frame::Param kRecordOutcomeParams[] = {{"agent_id"}, {"outcome"}, {"address"}, {"action"}};
constexpr frame::Signature kRecordOutcomeSig{"OrchAccountabilityTracker.record_outcome()", kRecordOutcomeParams, 4};

// One recording whatever the order of the parameters: slot indexes of
// address, agent_id, action and outcome in the signature.
template <const frame::Signature& Sig, std::size_t Address, std::size_t Agent, std::size_t Action,
          std::size_t Outcome>
PyObject* tracker_record(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Tracker, 4> call;
  if (!call.begin(Sig, self, args, nargs, kwnames)) return nullptr;
  std::string_view text[4];
  frame::SharedBorrow outcome_borrow;
  PyOrchAccountabilityOutcome::Obj* outcome = nullptr;
  // Extraction in signature order, so the first bad argument is reported.
  for (std::size_t i = 0; i < 4; ++i) {
    if (i == Outcome) {
      outcome = PyOrchAccountabilityOutcome::extract(call[i], call.name(i), outcome_borrow);
      if (outcome == nullptr) return nullptr;
    } else if (!frame::arg_str(call[i], call.name(i), text[i])) {
      return nullptr;
    }
  }
  std::string agent;
  if (!parse_uuid_text(text[Agent], agent)) return nullptr;
  auto r = call.value()->record_action(text[Address], agent, text[Action], outcome->value);
  if (!r.ok()) return raise_invalid(r.error());
  return frame::none();
}

constexpr frame::Signature kRecordCountSig{"OrchAccountabilityTracker.record_count()", {}, 0};
constexpr frame::Signature kAssignmentCountSig{"OrchAccountabilityTracker.assignment_count()", {}, 0};

PyObject* tracker_repr(PyObject* self) {
  return read_shared<Tracker>(self, [](const std::shared_ptr<AccountabilityTracker>& t) {
    const std::size_t records = t->record_count();
    const std::size_t assignments = t->assignment_count();
    return str("OrchAccountabilityTracker(records=" + std::to_string(records) +
               ", assignments=" + std::to_string(assignments) + ")");
  });
}

PyMethodDef kTrackerMethods[] = {
    frame::method<&tracker_assign>("assign", kAssignSig, "Assign an agent to a D/T/R address."),
    frame::method<&tracker_unassign>("unassign", kUnassignSig,
                                     "Remove an agent from an address. Returns True if removed."),
    frame::method<&tracker_lookup>("lookup", kLookupSig, "Look up agents assigned to an address."),
    frame::method<&tracker_record<kRecordActionSig, 0, 1, 2, 3>>("record_action", kRecordActionSig,
                                                                 "Record an action at an address."),
    frame::method<&tracker_record<kRecordOutcomeSig, 2, 0, 3, 1>>(
        "record_outcome", kRecordOutcomeSig,
        "Convenience alias: record an outcome for an agent at an address.\n\nEquivalent to "
        "record_action(address, agent_id, action, outcome)."),
    frame::method<&tracker_for_agent>("records_for_agent", kForAgentSig, "Records for a specific agent."),
    frame::method<&tracker_for_address>("records_for_address", kForAddressSig,
                                        "Records for a specific D/T/R address."),
    frame::method<&count_method<Tracker, kRecordCountSig, &AccountabilityTracker::record_count>>(
        "record_count", kRecordCountSig, "Total number of recorded actions."),
    frame::method<&count_method<Tracker, kAssignmentCountSig, &AccountabilityTracker::assignment_count>>(
        "assignment_count", kAssignmentCountSig, "Total addresses with assignments."),
    frame::end_of_methods(),
};
PyType_Slot kTrackerSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&new_component<Tracker, kTrackerSig>>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&tracker_repr>)},
    {0, nullptr},
};

}  // namespace

frame::ClassSpec OrchAccountabilityOutcomeClass::spec() {
  return {"builtins.OrchAccountabilityOutcome",
          frame::class_doc("OrchAccountabilityOutcome", kOutcomeSig,
                           "Outcome of an action recorded against an accountability address.\n\nVariants: "
                           "\"success\", \"failure\", \"escalated\", \"cascaded\"."),
          nullptr, kOutcomeGetSets, kOutcomeSlots};
}
frame::ClassSpec OrchAccountabilityRecordClass::spec() {
  return {"builtins.OrchAccountabilityRecord", "A record of an action taken by an agent at an organizational address.",
          nullptr, kRecordGetSets, kRecordSlots};
}
frame::ClassSpec OrchAccountabilityTrackerClass::spec() {
  return {"builtins.OrchAccountabilityTracker",
          frame::class_doc("OrchAccountabilityTracker", kTrackerSig,
                           "Tracks D/T/R address-to-agent assignments and records actions.\n\nThread-safe: uses a "
                           "concurrent map for assignments."),
          kTrackerMethods, nullptr, kTrackerSlots};
}

}  // namespace quorvel::python::orchestration
