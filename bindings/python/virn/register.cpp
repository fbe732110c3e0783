#include "virn/register.hpp"

#include "virn/virn_classes.hpp"

namespace quorvel::python {
namespace {

using Registration = bool (*)(PyObject*);
using namespace virn;

// In this order, which is the area's order in the module's __all__; one
// entry a line, built or not.
// clang-format off
constexpr Registration kCatalogue[] = {
    &frame::add_class<VirnGovernanceEngineClass>,
    &frame::add_class<VirnGovernanceContextClass>,
    // VirnGovernanceVerdict
    // VirnAccessDecision
    &frame::add_class<VirnAddressClass>,
    &frame::add_class<VirnCompiledOrgClass>,
    &frame::add_class<VirnOrgNodeClass>,
    &frame::add_class<VirnRoleSummaryClass>,
    &frame::add_class<VirnClassificationLevelClass>,
    &frame::add_class<VirnRoleClearanceClass>,
    // VirnRoleEnvelope
    // VirnTaskEnvelope
    // VirnEffectiveEnvelopeSnapshot
    // VirnBridge
    // VirnKnowledgeItem
    // VirnKnowledgeSharePolicy
    // VirnVacancyStatus
    // RbacCell
    // RbacMatrix
    &frame::add_class<VirnDimensionNameClass>,
    // VirnVacancyDesignation
    &frame::add_class<VirnBridgeApprovalStatusClass>,
    // VirnGovernedAgent
    // VirnRecorder
    // VirnEnforcementMode
    // VirnGradientZone
    &frame::add_class<VirnApprovalStateClass>,
    // VirnHeldAction
    // VirnMemoryHeldActionStore
    &frame::add_class<VirnVettingStatusClass>,
    // VirnExplainStep
    // VirnExplainedAccessDecision
    // VirnGovernanceError
    // VirnFiniteF64
    // VirnMonotonicTighteningError
    // VirnEnvelopeWarning
    // VirnDimensionVerdict
    // VirnDelegationRecord
    // VirnDegenerateWarning
    &frame::add_class<TrustPostureLevelClass>,
    // virn_intersect_envelopes (the module function)
    // VirnTieredAuditDispatcher
    // VirnChainVerificationResult
    // VirnEnvelopeSnapshot
};
// clang-format on

}  // namespace

bool register_virn(PyObject* module) {
  for (const Registration add : kCatalogue) {
    if (!add(module)) return false;
  }
  return true;
}

}  // namespace quorvel::python
