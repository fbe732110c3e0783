#include "delegate/register.hpp"

#include "delegate/handle_classes.hpp"
#include "delegate/module_functions.hpp"
#include "delegate/spine_classes.hpp"
#include "frame/exceptions.hpp"

namespace quorvel::python {
namespace {

using Registration = bool (*)(PyObject*);
using Id = frame::ExceptionId;

template <class V>
bool add_spine(PyObject* module) {
  return frame::add_class<SpineDef<V>>(module);
}
template <class Def>
bool add_handle(PyObject* module) {
  return frame::add_class<Def>(module);
}
template <DelegateFunction F>
bool add_function(PyObject* module) {
  return add_delegate_function(module, F);
}
template <Id E>
bool add_exception(PyObject* module) {
  return frame::add_exception(module, E);
}

// One row per name, in the order of the module's __all__. The commented
// rows are names of the group not built yet, kept at their places.
constexpr Registration kCatalogue[] = {
    // The spine value wrappers.
    &add_spine<delegate::DelegateId>,
    &add_spine<delegate::DelegateIdentity>,
    &add_spine<delegate::DelegateIdentityMetadata>,
    &add_spine<delegate::Role>,
    &add_spine<delegate::RoleId>,
    &add_spine<delegate::RoleBinding>,
    &add_spine<delegate::RoleScope>,
    &add_spine<delegate::CapabilitySet>,
    &add_spine<delegate::VoiceAttrs>,
    &add_spine<delegate::RoleLifecycleState>,
    &add_spine<delegate::SpineLifecycleState>,
    &add_spine<delegate::DelegateConstraintEnvelope>,
    &add_spine<delegate::DelegateMessage>,
    &add_spine<delegate::InboundIntentEnvelope>,
    &add_spine<delegate::IntentSource>,
    &add_spine<delegate::DelegateGenesisRecord>,
    &add_spine<delegate::AuditChainRecord>,
    &add_spine<delegate::Principal>,
    &add_spine<delegate::PostureLevel>,
    // The operations group.
    &add_exception<Id::DelegateError>,
    &add_exception<Id::DelegateGenesisError>,
    &add_exception<Id::DelegateLifecycleError>,
    &add_exception<Id::DelegateAccessDeniedError>,
    &add_handle<DelegateTrustKeyPairDef>,
    &add_handle<DelegateRehydrationProofDef>,
    // DelegateChainId, DelegateAuditChain,
    // DelegateLifecycle, DelegateDispatchEngine, DelegateDispatchOutcome
    &add_spine<governance::OrgDefinition>,
    &add_handle<DelegateCompiledOrgDef>,
    &add_spine<governance::KnowledgeItem>,
    &add_spine<governance::RoleClearance>,
    &add_spine<delegate::TrustPostureValue>,
    &add_spine<governance::KnowledgeSharePolicy>,
    &add_spine<governance::VirnBridge>,
    &add_handle<DelegateAccessDecisionDef>,
    &add_function<DelegateFunction::VerifyGenesis>,
    &add_function<DelegateFunction::RootedGenesis>,
    &add_function<DelegateFunction::LegalNext>,
    &add_function<DelegateFunction::IsLegalTransition>,
    &add_function<DelegateFunction::CompileOrg>,
    &add_function<DelegateFunction::CheckVirnAccess>,
    &add_exception<Id::DelegateEnvelopeError>,
    &add_exception<Id::DelegateCascadeError>,
    &add_exception<Id::DelegateTenantIsolationError>,
    &add_exception<Id::DelegateCascadeWideningError>,
    &add_exception<Id::DelegateTighteningError>,
    &add_spine<governance::RoleEnvelope>,
    &add_spine<governance::TaskEnvelope>,
    &add_spine<ovex::records::DelegationScope>,
    &add_spine<ovex::envelope::ConstraintEnvelope>,
    // DelegateTenantScope
    &add_handle<DelegateEffectiveEnvelopeSnapshotDef>,
    // DelegateCascadeApproval, DelegateTenantScopedCascade
    &add_function<DelegateFunction::EffectiveMultiRoleEnvelope>,
    // The conformance group.
    &add_exception<Id::DelegateConformanceError>,
    // DelegateConformanceVector, delegate_spec_vectors, delegate_validate_vector_set,
    // delegate_conformance_vectors_json
};

}  // namespace

bool register_delegate(PyObject* module) {
  for (const Registration add : kCatalogue) {
    if (!add(module)) return false;
  }
  return true;
}

}  // namespace quorvel::python
