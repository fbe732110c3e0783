/*
 * Adds the orchestration area's classes to a Python module by walking one compile-time table of
 * function pointers. An entry is an instantiation of frame::add_class for one class definition,
 * taken from the four included class headers, and all share the signature bool(PyObject*), so the
 * loop needs no knowledge of a single class. Control runs straight through the table from first to
 * last entry and stops at the first that reports failure. The table is constant and nothing else
 * is kept here, so the order of its entries alone decides the order of registration.
 */
#include "orchestration/register.hpp"

#include "orchestration/governance_classes.hpp"
#include "orchestration/orchestration_classes.hpp"
#include "orchestration/virn_classes.hpp"
#include "orchestration/planning_classes.hpp"

namespace quorvel::python {
namespace {

using Registration = bool (*)(PyObject*);
using namespace orchestration;

// All Orch classes in their fixed order, which is the area's order in the
// module's __all__; one entry a line, a commented one not built yet.
// clang-format off
constexpr Registration kCatalogue[] = {
    &frame::add_class<OrchClearanceLevelClass>,
    &frame::add_class<OrchCascadeTriggerClass>,
    &frame::add_class<OrchAccountabilityOutcomeClass>,
    &frame::add_class<OrchDutyTypeClass>,
    &frame::add_class<OrchDerelictionSeverityClass>,
    &frame::add_class<OrchOrphanTypeClass>,
    &frame::add_class<OrchVacancyActionClass>,
    // &frame::add_class<OrchTurnRoleClass>,
    &frame::add_class<OrchOrchestrationDecisionClass>,
    &frame::add_class<OrchEscalationSeverityClass>,
    &frame::add_class<OrchBudgetEventTypeClass>,
    &frame::add_class<OrchBudgetWarningZoneClass>,
    &frame::add_class<OrchLifecycleStateClass>,
    &frame::add_class<OrchMcpVerdictClass>,
    &frame::add_class<OrchTransportPayloadClass>,
    &frame::add_class<OrchSupervisorConfigClass>,
    &frame::add_class<OrchSupervisorResultClass>,
    &frame::add_class<OrchMonitorConfigClass>,
    &frame::add_class<OrchMonitorResultClass>,
    &frame::add_class<OrchHistoryConfigClass>,
    &frame::add_class<OrchConversationTurnClass>,
    &frame::add_class<OrchReasoningRecordClass>,
    &frame::add_class<OrchTransportEnvelopeClass>,
    &frame::add_class<OrchAccountabilityRecordClass>,
    &frame::add_class<OrchDimensionSnapshotClass>,
    &frame::add_class<OrchBudgetSnapshotClass>,
    &frame::add_class<OrchBudgetEventClass>,
    &frame::add_class<OrchHeldActionClass>,
    &frame::add_class<OrchBypassRecordClass>,
    &frame::add_class<OrchRejectionRecordClass>,
    &frame::add_class<OrchCascadeEventClass>,
    &frame::add_class<OrchVacancyEventClass>,
    &frame::add_class<OrchDerelictionWarningClass>,
    &frame::add_class<OrchDerelictionConfigClass>,
    &frame::add_class<OrchBudgetWarningClass>,
    &frame::add_class<OrchBudgetWarningConfigClass>,
    &frame::add_class<OrchToolPolicyClass>,
    &frame::add_class<OrchAgentContextClass>,
    &frame::add_class<OrchGovernanceSnapshotClass>,
    &frame::add_class<OrchAgentRecordClass>,
    &frame::add_class<OrchAuditRecordClass>,
    &frame::add_class<OrchAuditEventTypeClass>,
    &frame::add_class<OrchAccountabilityTrackerClass>,
    &frame::add_class<OrchClearanceEnforcerClass>,
    &frame::add_class<OrchDerelictionDetectorClass>,
    &frame::add_class<OrchGovernanceBudgetTrackerClass>,
    &frame::add_class<OrchBypassManagerClass>,
    &frame::add_class<OrchVacancyManagerClass>,
    &frame::add_class<OrchCascadeManagerClass>,
    &frame::add_class<OrchAuditTrailClass>,
    &frame::add_class<OrchReasoningStoreClass>,
    &frame::add_class<OrchTraceEmitterClass>,
    &frame::add_class<OrchMessageTransportClass>,
    &frame::add_class<OrchVirnMcpBridgeClass>,
    &frame::add_class<OrchGovernedSupervisorClass>,
    &frame::add_class<OrchPlanMonitorClass>,
    &frame::add_class<OrchGovernanceHooksClass>,
    &frame::add_class<OrchConversationHistoryClass>,
    &frame::add_class<OrchAgentLifecycleManagerClass>,
    &frame::add_class<OrchVirnEngineConfigClass>,
    &frame::add_class<OrchDelegateResultClass>,
    &frame::add_class<OrchVirnEngineClass>,
    &frame::add_class<OrchTaodResultWireClass>,
    &frame::add_class<OrchCallerEventWireClass>,
    &frame::add_class<OrchSubtaskClass>,
    &frame::add_class<OrchDiagnosisCategoryClass>,
    &frame::add_class<OrchRecoveryStrategyClass>,
    &frame::add_class<OrchDiagnosisClass>,
    &frame::add_class<OrchAgentCapabilityClass>,
    &frame::add_class<OrchSpawnPolicyConfigClass>,
    &frame::add_class<OrchDesignedAgentSpecClass>,
    &frame::add_class<OrchCapabilityMatcherClass>,
    &frame::add_class<OrchClarificationMessageClass>,
    &frame::add_class<OrchEscalationActionClass>,
    &frame::add_class<OrchEscalationMessageClass>,
    &frame::add_class<OrchDelegationPriorityClass>,
    &frame::add_class<OrchDelegationMessageClass>,
    &frame::add_class<OrchDelegationResultClass>,
    &frame::add_class<OrchComposedEdgeTypeClass>,
    &frame::add_class<OrchComposedEdgeClass>,
    &frame::add_class<OrchComposedNodeClass>,
    &frame::add_class<OrchComposedPlanClass>,
    &frame::add_class<OrchRecompositionActionClass>,
    &frame::add_class<OrchRecompositionResultClass>,
    &frame::add_class<OrchSummarizerConfigClass>,
    &frame::add_class<OrchSummarizedContextClass>,
    &frame::add_class<OrchInjectionMethodClass>,
    &frame::add_class<OrchInjectionResultClass>,
    &frame::add_class<OrchContextInjectorClass>,
    &frame::add_class<OrchBudgetPolicyClass>,
    &frame::add_class<OrchChildAllocationClass>,
    &frame::add_class<OrchEnvelopeAllocatorClass>,
    &frame::add_class<OrchStructuredRequestClass>,
    &frame::add_class<OrchResearchResultClass>,
    &frame::add_class<OrchL3VerdictSourceClass>,
    &frame::add_class<OrchL3LayerResultClass>,
    &frame::add_class<OrchL3VerdictClass>,
    &frame::add_class<OrchBudgetEvaluatorClass>,
};
// clang-format on

}  // namespace

// There is no rollback. If the third entry, OrchAccountabilityOutcomeClass, fails, the two before
// it have already been added to the module and the entries after it are not tried. The caller must
// therefore treat false as a failed module setup and pass the pending Python error on, instead of
// carrying on with a partly filled module.
bool register_orchestration(PyObject* module) {
  // The array's length is deduced from its initialiser, so adding or removing an entry needs no
  // count to be changed. An entry that is commented out leaves no gap or null pointer in the
  // table, which is why the pointer is called without a check.
  for (const Registration add : kCatalogue) {
    // Leaving at once keeps the first error intact: going on would call into the interpreter with
    // an exception already pending, which its C API does not expect and which could replace the
    // error that matters.
    if (!add(module)) return false;
  }
  // Reached only when each entry returned true, so true means the whole table was added.
  return true;
}

}  // namespace quorvel::python
