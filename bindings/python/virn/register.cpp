/*
 * Fills a Python module from one constant table of function pointers, each taking the module and
 * answering true or false. Class rows are instances of the add_class template, one per class,
 * while add_intersect_envelopes has the same signature and so can stand among them in its own
 * place. The loop calls the rows from top to bottom and stops at the first false, which makes the
 * position of a row the moment its name reaches the module. Moving a row therefore changes what is
 * already present when a later one fails.
 */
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
    &frame::add_class<VirnGovernanceVerdictClass>,
    &frame::add_class<VirnAccessDecisionClass>,
    &frame::add_class<VirnAddressClass>,
    &frame::add_class<VirnCompiledOrgClass>,
    &frame::add_class<VirnOrgNodeClass>,
    &frame::add_class<VirnRoleSummaryClass>,
    &frame::add_class<VirnClassificationLevelClass>,
    &frame::add_class<VirnRoleClearanceClass>,
    &frame::add_class<VirnRoleEnvelopeClass>,
    &frame::add_class<VirnTaskEnvelopeClass>,
    &frame::add_class<VirnEffectiveEnvelopeSnapshotClass>,
    &frame::add_class<VirnBridgeClass>,
    &frame::add_class<VirnKnowledgeItemClass>,
    &frame::add_class<VirnKnowledgeSharePolicyClass>,
    &frame::add_class<VirnVacancyStatusClass>,
    // RbacCell
    // RbacMatrix
    &frame::add_class<VirnDimensionNameClass>,
    &frame::add_class<VirnVacancyDesignationClass>,
    &frame::add_class<VirnBridgeApprovalStatusClass>,
    // VirnGovernedAgent
    // VirnRecorder
    &frame::add_class<VirnEnforcementModeClass>,
    &frame::add_class<VirnGradientZoneClass>,
    &frame::add_class<VirnApprovalStateClass>,
    &frame::add_class<VirnHeldActionClass>,
    &frame::add_class<VirnMemoryHeldActionStoreClass>,
    &frame::add_class<VirnVettingStatusClass>,
    &frame::add_class<VirnExplainStepClass>,
    &frame::add_class<VirnExplainedAccessDecisionClass>,
    &frame::add_class<VirnGovernanceErrorClass>,
    &frame::add_class<VirnFiniteF64Class>,
    &frame::add_class<VirnMonotonicTighteningErrorClass>,
    &frame::add_class<VirnEnvelopeWarningClass>,
    &frame::add_class<VirnDimensionVerdictClass>,
    &frame::add_class<VirnDelegationRecordClass>,
    &frame::add_class<VirnDegenerateWarningClass>,
    &frame::add_class<TrustPostureLevelClass>,
    &add_intersect_envelopes,
    // VirnTieredAuditDispatcher
    &frame::add_class<VirnChainVerificationResultClass>,
    &frame::add_class<VirnEnvelopeSnapshotClass>,
};
// clang-format on

}  // namespace

// Raises nothing itself: the Python error seen by the caller is the one the failing entry set, so
// an entry that returns false must have set one.
bool register_virn(PyObject* module) {
  for (const Registration add : kCatalogue) {
    // Stopping here keeps later entries from running while an exception is pending.
    if (!add(module)) return false;
  }
  return true;
}

}  // namespace quorvel::python
