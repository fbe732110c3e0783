#include "delegate/register.hpp"

#include "delegate/chain_classes.hpp"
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
    // DelegateTrustKeyPair, DelegateRehydrationProof
    &frame::add_class<DelegateChainIdDef>,
    &frame::add_class<DelegateAuditChainDef>,
    &frame::add_class<DelegateLifecycleDef>,
    // DelegateDispatchEngine, DelegateDispatchOutcome
    &add_spine<governance::OrgDefinition>,
    // DelegateCompiledOrg
    &add_spine<governance::KnowledgeItem>,
    &add_spine<governance::RoleClearance>,
    &add_spine<delegate::TrustPostureValue>,
    &add_spine<governance::KnowledgeSharePolicy>,
    &add_spine<governance::VirnBridge>,
    // DelegateAccessDecision, delegate_verify_genesis, delegate_rooted_genesis, delegate_legal_next,
    // delegate_is_legal_transition, delegate_compile_org, delegate_check_virn_access
    &add_exception<Id::DelegateEnvelopeError>,
    &add_exception<Id::DelegateCascadeError>,
    &add_exception<Id::DelegateTenantIsolationError>,
    &add_exception<Id::DelegateCascadeWideningError>,
    &add_exception<Id::DelegateTighteningError>,
    &add_spine<governance::RoleEnvelope>,
    &add_spine<governance::TaskEnvelope>,
    &add_spine<ovex::records::DelegationScope>,
    &add_spine<ovex::envelope::ConstraintEnvelope>,
    // DelegateTenantScope, DelegateEffectiveEnvelopeSnapshot,
    // DelegateCascadeApproval, DelegateTenantScopedCascade, delegate_effective_multi_role_envelope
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
