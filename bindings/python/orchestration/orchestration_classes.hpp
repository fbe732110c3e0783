// The orchestration area's classes of agent governance, each made once per
// process by the frame (Class<Def>):
//
//   OrchAgentLifecycleManager  a shared AgentLifecycleManager handle
//   OrchAgentRecord, OrchLifecycleState,
//   OrchSpawnPolicyConfig      a copied record, state and thresholds
//                              (lifecycle_classes.cpp)
//   OrchClearanceLevel, OrchClearanceEnforcer  levels and the raise-only
//                              enforcer (clearance_classes.cpp)
//   OrchBypassManager, OrchHeldAction, OrchBypassRecord,
//   OrchRejectionRecord        held actions and decisions (bypass_classes.cpp)
//   OrchAuditTrail, OrchAuditRecord,
//   OrchAuditEventType         the audit trail (audit_classes.cpp)
//   OrchCascadeManager, OrchCascadeEvent,
//   OrchCascadeTrigger         cascades over a lifecycle (cascade_classes.cpp)
//
// What the managers' methods refuse (every UUID argument in any standard
// form, else ValueError "invalid UUID: <fault>" before the component is
// touched; a refused call changes nothing unless said):
//   OrchAgentLifecycleManager  RuntimeError: a node's second agent, the
//                              agent limit, an unknown agent, a move out of
//                              a terminal state
//   OrchClearanceEnforcer      ValueError: an unknown level name; grants
//                              only raise, an agent without an entry is
//                              Public in checks and None when read
//   OrchBypassManager          ValueError: a time-out that is negative, not
//                              finite or not below 2^64 s; RuntimeError: an
//                              approver naming nobody visibly, a blank
//                              rejecter, a hold not pending, a time-out
//                              passed (the hold is dropped) or one whose
//                              deadline has no date (the hold stays)
//   OrchAuditTrail             ValueError: context text that is not one
//                              JSON value or nests 128 levels
//   OrchCascadeManager         RuntimeError "cascade failed: ..." for an
//                              agent never spawned, nothing recorded
//
// Thread safety: every call holds the interpreter lock for its length and
// makes one call of a thread-safe component, so each is atomic against
// other holders of the component (plan runs on other threads included).
//
// Managers hold shared handles of their component, so every holder (hooks,
// a cascade manager, a plan run) sees one state and the component lives
// until its last holder goes; records, configurations and enumerations hold
// copies. Every class has base object, type name "builtins.<Name>", no
// subclassing, no __dict__, no weak references and identity comparison.
// Reprs insert stored texts raw between the template's quotes.
//
// Needs the interpreter lock; nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include <cstdint>
#include <functional>
#include <memory>

#include "frame/frame.hpp"
#include "frame/method_call.hpp"
#include "tamrix/governance/agent_lifecycle.hpp"
#include "tamrix/governance/audit_trail.hpp"
#include "tamrix/governance/bypass.hpp"
#include "tamrix/governance/cascade_vacancy.hpp"
#include "tamrix/governance/governed_supervisor.hpp"
#include "tamrix/planning/planning_engines.hpp"

namespace quorvel::python::orchestration {

namespace gov = tamrix::governance;

struct OrchAgentLifecycleManagerClass {
  using Value = std::shared_ptr<gov::AgentLifecycleManager>;
  static constexpr const char* kName = "OrchAgentLifecycleManager";
  static frame::ClassSpec spec();
};
using PyOrchAgentLifecycleManager = frame::Class<OrchAgentLifecycleManagerClass>;

struct OrchAgentRecordClass {
  using Value = gov::AgentRecord;
  static constexpr const char* kName = "OrchAgentRecord";
  static frame::ClassSpec spec();
};
using PyOrchAgentRecord = frame::Class<OrchAgentRecordClass>;

struct OrchLifecycleStateClass {
  using Value = gov::LifecycleState;
  static constexpr const char* kName = "OrchLifecycleState";
  static frame::ClassSpec spec();
};
using PyOrchLifecycleState = frame::Class<OrchLifecycleStateClass>;

struct OrchSpawnPolicyConfigClass {
  using Value = tamrix::planning::SpawnPolicyConfig;
  static constexpr const char* kName = "OrchSpawnPolicyConfig";
  static frame::ClassSpec spec();
};
using PyOrchSpawnPolicyConfig = frame::Class<OrchSpawnPolicyConfigClass>;

struct OrchClearanceLevelClass {
  using Value = std::uint8_t;
  static constexpr const char* kName = "OrchClearanceLevel";
  static frame::ClassSpec spec();
};
using PyOrchClearanceLevel = frame::Class<OrchClearanceLevelClass>;

struct OrchClearanceEnforcerClass {
  using Value = std::shared_ptr<gov::ClearanceEnforcer>;
  static constexpr const char* kName = "OrchClearanceEnforcer";
  static frame::ClassSpec spec();
};
using PyOrchClearanceEnforcer = frame::Class<OrchClearanceEnforcerClass>;

struct OrchBypassManagerClass {
  using Value = std::shared_ptr<gov::BypassManager>;
  static constexpr const char* kName = "OrchBypassManager";
  static frame::ClassSpec spec();
};
using PyOrchBypassManager = frame::Class<OrchBypassManagerClass>;

struct OrchHeldActionClass {
  using Value = gov::HeldAction;
  static constexpr const char* kName = "OrchHeldAction";
  static frame::ClassSpec spec();
};
using PyOrchHeldAction = frame::Class<OrchHeldActionClass>;

struct OrchBypassRecordClass {
  using Value = gov::BypassRecord;
  static constexpr const char* kName = "OrchBypassRecord";
  static frame::ClassSpec spec();
};
using PyOrchBypassRecord = frame::Class<OrchBypassRecordClass>;

struct OrchRejectionRecordClass {
  using Value = gov::RejectionRecord;
  static constexpr const char* kName = "OrchRejectionRecord";
  static frame::ClassSpec spec();
};
using PyOrchRejectionRecord = frame::Class<OrchRejectionRecordClass>;

struct OrchAuditTrailClass {
  using Value = std::shared_ptr<gov::GovernanceAuditTrail>;
  static constexpr const char* kName = "OrchAuditTrail";
  static frame::ClassSpec spec();
};
using PyOrchAuditTrail = frame::Class<OrchAuditTrailClass>;

struct OrchAuditRecordClass {
  using Value = gov::GovernanceAuditRecord;
  static constexpr const char* kName = "OrchAuditRecord";
  static frame::ClassSpec spec();
};
using PyOrchAuditRecord = frame::Class<OrchAuditRecordClass>;

struct OrchAuditEventTypeClass {
  using Value = gov::GovernanceAuditEventType;
  static constexpr const char* kName = "OrchAuditEventType";
  static frame::ClassSpec spec();
};
using PyOrchAuditEventType = frame::Class<OrchAuditEventTypeClass>;

// The cascade component and the lifecycle it works on, both shared.
struct CascadeHandles {
  std::shared_ptr<gov::CascadeManager> cascades;
  std::shared_ptr<gov::AgentLifecycleManager> lifecycle;
};

struct OrchCascadeManagerClass {
  using Value = CascadeHandles;
  static constexpr const char* kName = "OrchCascadeManager";
  static frame::ClassSpec spec();
};
using PyOrchCascadeManager = frame::Class<OrchCascadeManagerClass>;

struct OrchCascadeEventClass {
  using Value = gov::CascadeEvent;
  static constexpr const char* kName = "OrchCascadeEvent";
  static frame::ClassSpec spec();
};
using PyOrchCascadeEvent = frame::Class<OrchCascadeEventClass>;

struct OrchCascadeTriggerClass {
  using Value = gov::CascadeTrigger;
  static constexpr const char* kName = "OrchCascadeTrigger";
  static frame::ClassSpec spec();
};
using PyOrchCascadeTrigger = frame::Class<OrchCascadeTriggerClass>;

// The constructor of a manager without arguments: a new component behind
// the only handle.
template <class Py, const frame::Signature& Sig>
PyObject* new_component(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(Sig, args, nargs, kwnames)) return nullptr;
  return Py::create_in(type, std::make_shared<typename Py::Value::element_type>());
}

// A method without arguments that gives one count of the component, read
// under the component's own lock.
template <class Py, const frame::Signature& Sig, auto Count>
PyObject* count_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Py> call;
  if (!call.begin(Sig, self, args, nargs, kwnames)) return nullptr;
  return PyLong_FromSize_t(std::invoke(Count, *call.value()));
}

}  // namespace quorvel::python::orchestration
