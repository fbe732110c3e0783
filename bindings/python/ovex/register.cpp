#include "ovex/register.hpp"

#include <initializer_list>

#include "frame/exceptions.hpp"
#include "ovex/authority_classes.hpp"
#include "ovex/challenge_classes.hpp"
#include "ovex/claims_classes.hpp"
#include "ovex/evidence_classes.hpp"
#include "ovex/hold_queue_class.hpp"
#include "ovex/key_classes.hpp"
#include "ovex/lineage_classes.hpp"
#include "ovex/store_classes.hpp"
#include "ovex/taxonomy_classes.hpp"
#include "ovex/trust_classes.hpp"

namespace quorvel::python {
namespace {

using Registration = bool (*)(PyObject*);

// The family, bases first.
bool add_ovex_exceptions(PyObject* module) {
  using Id = frame::ExceptionId;
  for (const Id id : {Id::OvexError, Id::OvexValidationError, Id::OvexAuthorityError, Id::OvexEnvelopeError,
                      Id::OvexConstraintError, Id::OvexDelegationError}) {
    if (!frame::add_exception(module, id)) return false;
  }
  return true;
}

// In this order; each later issue fills the row of its group.
constexpr Registration kGroups[] = {
    // 1. AlgorithmId, SignedArtifact, OvexKeyPair, OvexSignature, then OvexOrgId, OvexAgentId,
    //    OvexConstraintDimensions, OvexResourceLimits, OvexConfidentialityLevel, OvexEvidenceReference,
    //    OvexReasoningTrace, OvexTulmChain, OvexNonceTracker
    &add_key_classes,
    &add_identifier_classes,
    &add_constraint_dimensions_class,
    &add_trace_classes,
    &add_tulm_chain_class,
    &add_nonce_tracker_class,
    // 2. ovex_create_challenge
    &add_challenge_function,
    // 3. OvexActionType, OvexActionOutcome, OvexResourceConsumption, OvexTracker, OvexDelegationScope,
    //    OvexDelegationChain, OvexDelegationRecord, OvexConstraintEnvelope, OvexGenesisRecord, OvexAuditAnchor,
    //    OvexCapabilityRerozaation, OvexTrustLineageChain, OvexHumanOrigin, OvexHoldQueue,
    //    OvexPseudoAgentConfig, OvexPseudoAgent, OvexTrustScoreConfig
    &add_tracker_classes,
    &add_delegation_classes,
    &add_lineage_record_classes,
    &add_human_origin_class,
    &add_hold_queue_class,
    &add_pseudo_agent_classes,
    &add_trust_score_config_class,
    // 4. ovex_posture_score, ovex_chain_depth_score, ovex_constraint_coverage_score, ovex_track_record_score
    &add_score_functions,
    // 5. OvexEuAiActArticle, OvexOwaspAgenticItem
    &add_taxonomy_classes,
    // 6. ovex_suggest_eu_ai_act_articles
    &add_suggestion_function,
    // 7. OvexSubjectType, OvexRotationStatus, OvexRotationConfig, OvexReasoningVerificationLevel,
    //    OvexVerifyOptions, OvexMemoryStore, OvexFilesystemStore, OvexSqlxStore, OvexTsaConfig,
    //    OvexInMemoryLedger, LedgerIntegrity, OvexGovernedTaodConfig, OvexJwtClaims,
    //    OvexOrganizationalAuthority, OvexAuthorityRegistry, OvexVerdict, OvexStrictEnforcer,
    //    OvexHeldBehavior, OvexTrustOperations
    &add_rotation_classes,
    &add_verification_classes,
    &add_store_classes,
    &add_tsa_config_class,
    &add_ledger_classes,
    &add_governed_taod_config_class,
    &add_jwt_claims_class,
    &add_authority_classes,
    &add_enforcement_classes,
    // 8. the exception family
    &add_ovex_exceptions,
};

}  // namespace

bool register_ovex(PyObject* module) {
  for (const Registration group : kGroups) {
    if (!group(module)) return false;
  }
  return true;
}

}  // namespace quorvel::python
