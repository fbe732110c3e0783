// The governance area's classes: each holds one engine value by value (the
// engine and the compiled organisation by shared handle) and is made once
// per process by the frame (Class<Def>).
//
//   VirnGovernanceEngine    a GovernanceEngine handle; built from an
//                           organisation definition in JSON (engine_call.hpp
//                           is the frame of its methods)
//   VirnGovernanceContext   a frozen GovernanceContext (role_address, org_id, posture)
//   VirnAddress             one parsed Address (address_class.cpp)
//   VirnCompiledOrg         a shared, immutable CompiledOrg
//   VirnOrgNode             a copy of one OrgNode
//   VirnRoleSummary         four texts: address, role id, role name, department
//   VirnClassificationLevel, VirnVettingStatus, TrustPostureLevel,
//   VirnRoleClearance       the clearance vocabulary (level_classes.cpp)
//   VirnBridgeApprovalStatus, VirnDimensionName,
//   VirnApprovalState       the other small enumerations (status_classes.cpp)
//   VirnBridge, VirnKnowledgeItem,
//   VirnKnowledgeSharePolicy  bridges and knowledge (knowledge_classes.cpp)
//   VirnAccessDecision, VirnExplainedAccessDecision, VirnExplainStep,
//   VirnGovernanceVerdict, VirnChainVerificationResult,
//   VirnGovernanceError     the engine's answers (decision_classes.cpp)
//   VirnHeldAction, VirnMemoryHeldActionStore, VirnGradientZone,
//   VirnEnforcementMode     review values, the context map (review_classes.cpp)
//   VirnDelegationRecord, VirnVacancyDesignation,
//   VirnVacancyStatus       who acts for whom (delegation_classes.cpp)
//   VirnRoleEnvelope, VirnTaskEnvelope, VirnEffectiveEnvelopeSnapshot,
//   VirnEnvelopeSnapshot, VirnDimensionVerdict,
//   VirnFiniteF64           envelopes and their values (envelope_classes.cpp;
//                           their JSON texts: envelope_json.hpp)
//   VirnEnvelopeWarning, VirnDegenerateWarning,
//   VirnMonotonicTighteningError  advisory findings (warning_classes.cpp)
//
// Every class has base object, type name "builtins.<Name>", no subclassing,
// no __dict__ and no weak references; attribute reads and text forms take a
// shared borrow and build new Python objects. Reprs insert texts raw between
// the template's quotes: a quote inside a stored text is not escaped.
// Enumerations without their own comparison compare and hash by identity;
// those with one (VirnAddress, VirnVettingStatus, VirnBridgeApprovalStatus,
// VirnDimensionName, TrustPostureLevel) are unhashable.
//
// Record lists (held actions, bridges, audit anchors) cross as
// frame::list_of_new<PyX>(std::move(records)): a list of the final length,
// one new object per record in order, and on a failure no list at all.
// Maps read as dicts through value_args.hpp, without a promised key order.
//
// Needs the interpreter lock; nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/time/utc_date_time.hpp"
#include "frame/frame.hpp"
#include "governance/engine/governance_engine.hpp"
#include "ovex/records/trust_records.hpp"

namespace quorvel::python::virn {

namespace gov = quorvel::governance;

struct VirnGovernanceEngineClass {
  using Value = gov::GovernanceEngine;
  static constexpr const char* kName = "VirnGovernanceEngine";
  static frame::ClassSpec spec();
};
using PyVirnGovernanceEngine = frame::Class<VirnGovernanceEngineClass>;

struct VirnGovernanceContextClass {
  using Value = gov::GovernanceContext;
  static constexpr const char* kName = "VirnGovernanceContext";
  static frame::ClassSpec spec();
};
using PyVirnGovernanceContext = frame::Class<VirnGovernanceContextClass>;

struct VirnAddressClass {
  using Value = gov::Address;
  static constexpr const char* kName = "VirnAddress";
  static frame::ClassSpec spec();
};
using PyVirnAddress = frame::Class<VirnAddressClass>;

struct VirnCompiledOrgClass {
  using Value = std::shared_ptr<const gov::CompiledOrg>;
  static constexpr const char* kName = "VirnCompiledOrg";
  static frame::ClassSpec spec();
};
using PyVirnCompiledOrg = frame::Class<VirnCompiledOrgClass>;

struct VirnOrgNodeClass {
  using Value = gov::OrgNode;
  static constexpr const char* kName = "VirnOrgNode";
  static frame::ClassSpec spec();
};
using PyVirnOrgNode = frame::Class<VirnOrgNodeClass>;

struct RoleSummary {
  std::string address;
  std::string role_id;
  std::string name;
  std::string department;
};
struct VirnRoleSummaryClass {
  using Value = RoleSummary;
  static constexpr const char* kName = "VirnRoleSummary";
  static frame::ClassSpec spec();
};
using PyVirnRoleSummary = frame::Class<VirnRoleSummaryClass>;

struct VirnClassificationLevelClass {
  using Value = gov::ClassificationLevel;
  static constexpr const char* kName = "VirnClassificationLevel";
  static frame::ClassSpec spec();
};
using PyVirnClassificationLevel = frame::Class<VirnClassificationLevelClass>;

struct VirnRoleClearanceClass {
  using Value = gov::RoleClearance;
  static constexpr const char* kName = "VirnRoleClearance";
  static frame::ClassSpec spec();
};
using PyVirnRoleClearance = frame::Class<VirnRoleClearanceClass>;

struct VirnVettingStatusClass {
  using Value = gov::VettingStatus;
  static constexpr const char* kName = "VirnVettingStatus";
  static frame::ClassSpec spec();
};
using PyVirnVettingStatus = frame::Class<VirnVettingStatusClass>;

struct TrustPostureLevelClass {
  using Value = gov::TrustPostureLevel;
  static constexpr const char* kName = "TrustPostureLevel";
  static frame::ClassSpec spec();
};
using PyTrustPostureLevel = frame::Class<TrustPostureLevelClass>;

struct VirnBridgeApprovalStatusClass {
  using Value = gov::BridgeApprovalStatus;
  static constexpr const char* kName = "VirnBridgeApprovalStatus";
  static frame::ClassSpec spec();
};
using PyVirnBridgeApprovalStatus = frame::Class<VirnBridgeApprovalStatusClass>;

struct VirnDimensionNameClass {
  using Value = ovex::records::ConstraintDimension;
  static constexpr const char* kName = "VirnDimensionName";
  static frame::ClassSpec spec();
};
using PyVirnDimensionName = frame::Class<VirnDimensionNameClass>;

struct VirnApprovalStateClass {
  using Value = gov::ApprovalState;
  static constexpr const char* kName = "VirnApprovalState";
  static frame::ClassSpec spec();
};
using PyVirnApprovalState = frame::Class<VirnApprovalStateClass>;

// A governance error as a plain value: the VirnError variant's name and
// its message, never raised.
struct GovernanceErrorValue {
  std::string variant;
  std::string message;
};

// A governance-level delegation of authority from one role to another,
// optionally limited to some constraint dimensions (none: all of them; an
// empty set: none).
struct DelegationRecord {
  std::optional<std::set<ovex::records::ConstraintDimension>> dimension_scope;
  std::string delegation_id;
  gov::Address delegator;
  gov::Address delegate;
  common::time::UtcDateTime created_at;
  std::optional<common::time::UtcDateTime> expires_at;
  bool revoked = false;
};

struct VirnGovernanceVerdictClass {
  using Value = gov::GovernanceVerdict;
  static constexpr const char* kName = "VirnGovernanceVerdict";
  static frame::ClassSpec spec();
};
using PyVirnGovernanceVerdict = frame::Class<VirnGovernanceVerdictClass>;

struct VirnAccessDecisionClass {
  using Value = gov::KnowledgeAccessDecision;
  static constexpr const char* kName = "VirnAccessDecision";
  static frame::ClassSpec spec();
};
using PyVirnAccessDecision = frame::Class<VirnAccessDecisionClass>;

struct VirnBridgeClass {
  using Value = gov::VirnBridge;
  static constexpr const char* kName = "VirnBridge";
  static frame::ClassSpec spec();
};
using PyVirnBridge = frame::Class<VirnBridgeClass>;

struct VirnKnowledgeItemClass {
  using Value = gov::KnowledgeItem;
  static constexpr const char* kName = "VirnKnowledgeItem";
  static frame::ClassSpec spec();
};
using PyVirnKnowledgeItem = frame::Class<VirnKnowledgeItemClass>;

struct VirnKnowledgeSharePolicyClass {
  using Value = gov::KnowledgeSharePolicy;
  static constexpr const char* kName = "VirnKnowledgeSharePolicy";
  static frame::ClassSpec spec();
};
using PyVirnKnowledgeSharePolicy = frame::Class<VirnKnowledgeSharePolicyClass>;

struct VirnVacancyStatusClass {
  using Value = gov::VacancyStatus;
  static constexpr const char* kName = "VirnVacancyStatus";
  static frame::ClassSpec spec();
};
using PyVirnVacancyStatus = frame::Class<VirnVacancyStatusClass>;

struct VirnVacancyDesignationClass {
  using Value = gov::VacancyDesignation;
  static constexpr const char* kName = "VirnVacancyDesignation";
  static frame::ClassSpec spec();
};
using PyVirnVacancyDesignation = frame::Class<VirnVacancyDesignationClass>;

struct VirnEnforcementModeClass {
  using Value = gov::EnforcementMode;
  static constexpr const char* kName = "VirnEnforcementMode";
  static frame::ClassSpec spec();
};
using PyVirnEnforcementMode = frame::Class<VirnEnforcementModeClass>;

struct VirnGradientZoneClass {
  using Value = gov::GradientZone;
  static constexpr const char* kName = "VirnGradientZone";
  static frame::ClassSpec spec();
};
using PyVirnGradientZone = frame::Class<VirnGradientZoneClass>;

struct VirnHeldActionClass {
  using Value = gov::HeldAction;
  static constexpr const char* kName = "VirnHeldAction";
  static frame::ClassSpec spec();
};
using PyVirnHeldAction = frame::Class<VirnHeldActionClass>;

struct VirnMemoryHeldActionStoreClass {
  using Value = std::shared_ptr<gov::MemoryHeldActionStore>;
  static constexpr const char* kName = "VirnMemoryHeldActionStore";
  static frame::ClassSpec spec();
};
using PyVirnMemoryHeldActionStore = frame::Class<VirnMemoryHeldActionStoreClass>;

struct VirnExplainStepClass {
  using Value = gov::ExplainStep;
  static constexpr const char* kName = "VirnExplainStep";
  static frame::ClassSpec spec();
};
using PyVirnExplainStep = frame::Class<VirnExplainStepClass>;

struct VirnExplainedAccessDecisionClass {
  using Value = gov::ExplainedAccessDecision;
  static constexpr const char* kName = "VirnExplainedAccessDecision";
  static frame::ClassSpec spec();
};
using PyVirnExplainedAccessDecision = frame::Class<VirnExplainedAccessDecisionClass>;

struct VirnGovernanceErrorClass {
  using Value = GovernanceErrorValue;
  static constexpr const char* kName = "VirnGovernanceError";
  static frame::ClassSpec spec();
};
using PyVirnGovernanceError = frame::Class<VirnGovernanceErrorClass>;

struct VirnDelegationRecordClass {
  using Value = DelegationRecord;
  static constexpr const char* kName = "VirnDelegationRecord";
  static frame::ClassSpec spec();
};
using PyVirnDelegationRecord = frame::Class<VirnDelegationRecordClass>;

struct VirnChainVerificationResultClass {
  using Value = gov::AnchorChainVerification;
  static constexpr const char* kName = "VirnChainVerificationResult";
  static frame::ClassSpec spec();
};
using PyVirnChainVerificationResult = frame::Class<VirnChainVerificationResultClass>;

struct VirnRoleEnvelopeClass {
  using Value = gov::RoleEnvelope;
  static constexpr const char* kName = "VirnRoleEnvelope";
  static frame::ClassSpec spec();
  // A new VirnRoleEnvelope owning `record`; nullptr (the record released)
  // when the type or the instance cannot be made.
  static PyObject* from_record(gov::RoleEnvelope record);
};
using PyVirnRoleEnvelope = frame::Class<VirnRoleEnvelopeClass>;

struct VirnTaskEnvelopeClass {
  using Value = gov::TaskEnvelope;
  static constexpr const char* kName = "VirnTaskEnvelope";
  static frame::ClassSpec spec();
};
using PyVirnTaskEnvelope = frame::Class<VirnTaskEnvelopeClass>;

struct VirnEffectiveEnvelopeSnapshotClass {
  using Value = gov::EffectiveEnvelopeSnapshot;
  static constexpr const char* kName = "VirnEffectiveEnvelopeSnapshot";
  static frame::ClassSpec spec();
};
using PyVirnEffectiveEnvelopeSnapshot = frame::Class<VirnEffectiveEnvelopeSnapshotClass>;

struct VirnEnvelopeSnapshotClass {
  using Value = gov::EnvelopeSnapshot;
  static constexpr const char* kName = "VirnEnvelopeSnapshot";
  static frame::ClassSpec spec();
};
using PyVirnEnvelopeSnapshot = frame::Class<VirnEnvelopeSnapshotClass>;

// One dimension's evaluation, three texts stored as given.
struct DimensionVerdict {
  std::string dimension;
  std::string zone;
  std::string detail;
};
struct VirnDimensionVerdictClass {
  using Value = DimensionVerdict;
  static constexpr const char* kName = "VirnDimensionVerdict";
  static frame::ClassSpec spec();
};
using PyVirnDimensionVerdict = frame::Class<VirnDimensionVerdictClass>;

// Always finite: the constructor refuses NaN and the infinities.
struct VirnFiniteF64Class {
  using Value = double;
  static constexpr const char* kName = "VirnFiniteF64";
  static frame::ClassSpec spec();
};
using PyVirnFiniteF64 = frame::Class<VirnFiniteF64Class>;

// An advisory finding as a value: its kind (a warning variant, a dimension
// or a widening kind) and its message, never raised.
struct FindingValue {
  std::string kind;
  std::string message;
};
struct VirnEnvelopeWarningClass {
  using Value = FindingValue;
  static constexpr const char* kName = "VirnEnvelopeWarning";
  static frame::ClassSpec spec();
};
using PyVirnEnvelopeWarning = frame::Class<VirnEnvelopeWarningClass>;
struct VirnDegenerateWarningClass {
  using Value = FindingValue;
  static constexpr const char* kName = "VirnDegenerateWarning";
  static frame::ClassSpec spec();
};
using PyVirnDegenerateWarning = frame::Class<VirnDegenerateWarningClass>;
struct VirnMonotonicTighteningErrorClass {
  using Value = FindingValue;
  static constexpr const char* kName = "VirnMonotonicTighteningError";
  static frame::ClassSpec spec();
};
using PyVirnMonotonicTighteningError = frame::Class<VirnMonotonicTighteningErrorClass>;

// Adds the module function virn_intersect_envelopes.
bool add_intersect_envelopes(PyObject* module);

// A new list of new VirnDegenerateWarning, one per (dimension, message)
// pair in order; on a failure no list at all.
PyObject* degenerate_warnings_to_list(std::vector<std::pair<std::string, std::string>> pairs);

// The lower-case posture names the governance classes show: "pseudo_agent",
// "supervised", "shared_planning", "continuous_insight", "delegated".
std::string_view posture_name(gov::TrustPostureLevel posture) noexcept;

// "pending", "approved" or "rejected".
const char* approval_state_name(const gov::ApprovalState& state) noexcept;

// A new VirnOrgNode holding a copy of the node keyed byte for byte by
// `address_text`, or None.
PyObject* org_node_or_none(const gov::CompiledOrg& org, std::string_view address_text);
// A new VirnOrgNode for the node of a configuration role id, or None.
PyObject* org_node_by_role_id_or_none(const gov::CompiledOrg& org, std::string_view role_id);

// A VirnAddress argument, borrowed shared until `holder` goes: TypeError
// naming `param` for anything else, the borrow error when it is held
// exclusively.
const gov::Address* extract_virn_address_arg(PyObject* o, const char* param, frame::SharedBorrow& holder);

}  // namespace quorvel::python::virn
