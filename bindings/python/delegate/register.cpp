/*
 * Fills the Python module with the delegation names by walking one constant table of registration
 * functions. Classes, exceptions and module functions are added through different frame calls, so
 * small templates give them a common signature with the type or id fixed at compile time.
 * register_delegate then calls the rows from top to bottom and stops at the first failure. The
 * position of a row is the position of its name in the module's __all__, so moving a row changes
 * what Python sees.
 */
#include "delegate/register.hpp"

#include "delegate/chain_classes.hpp"
#include "delegate/conformance_classes.hpp"
#include "delegate/dispatch_classes.hpp"
#include "delegate/handle_classes.hpp"
#include "delegate/module_functions.hpp"
#include "delegate/spine_classes.hpp"
#include "delegate/tenant_classes.hpp"
#include "frame/exceptions.hpp"

namespace quorvel::python {
namespace {

using Registration = bool (*)(PyObject*);
using Id = frame::ExceptionId;

// Takes the C++ value type, not the Python class, and finds the class through SpineDef<V>. Classes
// that have a Def of their own skip this step and use frame::add_class directly in the table.
template <class V>
bool add_spine(PyObject* module) {
  return frame::add_class<SpineDef<V>>(module);
}
// The enum value is a template argument because a table row is a plain function pointer and has no
// room for data; each value used gives a function of its own.
template <DelegateFunction F>
bool add_function(PyObject* module) {
  return add_delegate_function(module, F);
}
// Does the same for exceptions, turning the id into part of the function so that it fits the
// one-argument row type.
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
    &frame::add_class<DelegateTrustKeyPairDef>,
    &frame::add_class<DelegateRehydrationProofDef>,
    &frame::add_class<DelegateChainIdDef>,
    &frame::add_class<DelegateAuditChainDef>,
    &frame::add_class<DelegateLifecycleDef>,
    &frame::add_class<DelegateDispatchEngineDef>,
    &frame::add_class<DelegateDispatchOutcomeDef>,
    &add_spine<governance::OrgDefinition>,
    &frame::add_class<DelegateCompiledOrgDef>,
    &add_spine<governance::KnowledgeItem>,
    &add_spine<governance::RoleClearance>,
    &add_spine<delegate::TrustPostureValue>,
    &add_spine<governance::KnowledgeSharePolicy>,
    &add_spine<governance::VirnBridge>,
    &frame::add_class<DelegateAccessDecisionDef>,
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
    &frame::add_class<DelegateTenantScopeDef>,
    &frame::add_class<DelegateEffectiveEnvelopeSnapshotDef>,
    &frame::add_class<DelegateCascadeApprovalDef>,
    &frame::add_class<DelegateTenantScopedCascadeDef>,
    &add_function<DelegateFunction::EffectiveMultiRoleEnvelope>,
    // The conformance group.
    &add_exception<Id::DelegateConformanceError>,
    &frame::add_class<ConformanceVectorDef>,
    &add_delegate_spec_vectors,
    &add_delegate_validate_vector_set,
    &add_delegate_conformance_vectors_json,
};

}  // namespace

// Returns false as soon as one row fails, without trying the later ones. Names added before the
// failure stay on the module, since nothing is rolled back, so the caller has to give up on the
// module and not go on with a partly filled one.
bool register_delegate(PyObject* module) {
  for (const Registration add : kCatalogue) {
    if (!add(module)) return false;
  }
  return true;
}

}  // namespace quorvel::python
