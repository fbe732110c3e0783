/*
 * Adds the trust-directory classes and then the area's functions to a Python module, driven by a
 * constant table of function pointers. Each row is frame::add_class instantiated for one class
 * description, and all rows share the Add signature, so the loop needs to know nothing about the
 * classes. A new class needs its header included and one row, and the row's place is visible to
 * Python.
 */
#include "trust_directory/register.hpp"

#include "frame/frame.hpp"
#include "trust_directory/conformance_report_class.hpp"
#include "trust_directory/constraint_dimension_classes.hpp"
#include "trust_directory/audit_session_classes.hpp"
#include "trust_directory/constraint_envelope_class.hpp"
#include "trust_directory/delegation_classes.hpp"
#include "trust_directory/diagnostics_class.hpp"
#include "trust_directory/enforcement_classes.hpp"
#include "trust_directory/intersection_result_class.hpp"
#include "trust_directory/oversight_classes.hpp"
#include "trust_directory/record_classes.hpp"
#include "trust_directory/report_classes.hpp"
#include "trust_directory/shadow_classes.hpp"
#include "trust_directory/trust_directory_functions.hpp"
#include "trust_directory/trust_project_class.hpp"

namespace quorvel::python {

namespace {

using Add = bool (*)(PyObject*);

// The classes in their fixed order, which is their order in __all__.
constexpr Add kClasses[] = {
    &frame::add_class<TrustProjectClass>,
    &frame::add_class<ConstraintEnvelopeClass>,
    &frame::add_class<StrictEnforcerClass>,
    &frame::add_class<VerdictDetailClass>,
    &frame::add_class<EnforcementContextClass>,
    &frame::add_class<VerificationReportClass>,
    &frame::add_class<VerificationIssueClass>,
    &frame::add_class<RepairReportClass>,
    &frame::add_class<VerificationBundleClass>,
    &frame::add_class<ConformanceReportClass>,
    &frame::add_class<DelegationManagerClass>,
    &frame::add_class<DelegateClass>,
    &frame::add_class<HoldManagerClass>,
    &frame::add_class<HoldRecordClass>,
    &frame::add_class<MirrorManagerClass>,
    &frame::add_class<MirrorRecordsClass>,
    &frame::add_class<CompetencyMapClass>,
    &frame::add_class<TemplateRegistryClass>,
    &frame::add_class<ShadowConfigClass>,
    &frame::add_class<ShadowRecordClass>,
    &frame::add_class<ShadowReportClass>,
    &frame::add_class<ShadowEnforcerClass>,
    &frame::add_class<IntersectionResultClass>,
    &frame::add_class<AuditSessionClass>,
    &frame::add_class<FileChangeClass>,
    &frame::add_class<ConstraintDiagnosticsClass>,
    &frame::add_class<CheckRecordClass>,
    &frame::add_class<ActionResultClass>,
    &frame::add_class<HeldBehaviorClass>,
    &frame::add_class<PostureTransitionRequestClass>,
    &frame::add_class<DecisionRecordClass>,
    &frame::add_class<MilestoneRecordClass>,
    &frame::add_class<TrustExecutionRecordClass>,
    &frame::add_class<EscalationRecordClass>,
    &frame::add_class<InterventionRecordClass>,
    &frame::add_class<AnchorRecordClass>,
    &frame::add_class<ProjectManifestClass>,
    &frame::add_class<OperationalConstraintsClass>,
    &frame::add_class<DataAccessConstraintsClass>,
    &frame::add_class<FinancialConstraintsClass>,
    &frame::add_class<TemporalConstraintsClass>,
    &frame::add_class<CommunicationConstraintsClass>,
};

// Then the module functions, added by add_trust_directory_functions.

}  // namespace

// Steps run strictly in turn and nothing is undone on failure: if the fourth row fails, the first
// three classes stay on the module, and the remaining rows and the functions are not tried.
bool register_trust_directory(PyObject* module) {
  for (Add add : kClasses) {
    // Stopping at once keeps the Python error from this row as the one the caller sees; going on
    // would call into Python with an exception already pending.
    if (!add(module)) return false;
  }
  // Reached only when every class was added. The result is passed on unchanged, so true means that
  // both the table and the functions went in.
  return add_trust_directory_functions(module);
}

}  // namespace quorvel::python
