#include "l3/register.hpp"

#include "l3/agent_value_classes.hpp"
#include "l3/allocation_request_class.hpp"
#include "l3/budget_classes.hpp"
#include "l3/plan_value_classes.hpp"
#include "l3/scope_classes.hpp"

namespace quorvel::python {

// The layer-3 order.
bool register_l3(PyObject* module) {
  return frame::add_class<PlanGradientClass>(module) && frame::add_class<DimensionGradientClass>(module) &&
         frame::add_class<CostEntryClass>(module) && frame::add_class<BudgetRemainingClass>(module) &&
         frame::add_class<DimensionUsageClass>(module) && frame::add_class<ReclaimResultClass>(module) &&
         frame::add_class<EnvelopeTrackerClass>(module) &&
         frame::add_class<AllocationRequestClass>(module) && frame::add_class<EnvelopeVerdictClass>(module) &&
         frame::add_class<ScopeProjectionClass>(module) &&
         frame::add_class<ContextScopeClass>(module) && frame::add_class<MergeResultClass>(module) &&
         frame::add_class<PriorityClass>(module) &&
         frame::add_class<EscalationSeverityClass>(module) && frame::add_class<ResourceSnapshotClass>(module) &&
         frame::add_class<MessageEnvelopeClass>(module) && frame::add_class<AgentSpecClass>(module) &&
         frame::add_class<AgentInstanceClass>(module) && frame::add_class<PlanClass>(module) &&
         frame::add_class<PlanNodeClass>(module) && frame::add_class<PlanEdgeClass>(module) &&
         frame::add_class<PlanNodeOutputClass>(module) &&
         frame::add_class<GradientClassificationClass>(module) && frame::add_class<PlanEventClass>(module) &&
         frame::add_class<SuspensionReasonClass>(module) &&
         frame::add_class<SuspensionRecordClass>(module) && frame::add_class<AgentStateClass>(module) &&
         frame::add_class<PlanStateClass>(module);
}

}  // namespace quorvel::python
