// The governance engine's core: one organisation compiled once, its stores,
// and the queries and envelope, clearance and vacancy mutations the other
// governance operations build on.
//
//   auto engine = GovernanceEngine::create(definition);            // Result<GovernanceEngine, VirnError>
//   QV_TRY(engine->set_role_envelope(role_envelope));              // tightening against the nearest ancestor
//   auto ctx = engine->get_context("D1-R1", TrustPostureLevel::Supervised);
//   ctx->is_action_allowed("read");
//   auto snap = engine->compute_envelope("D1-R1-T1-R1", "task-7");
//   engine->is_envelope_chain_current("D1-R1-T1-R1", *snap);
//
// Thread safety: a GovernanceEngine is a cheap handle to one shared state
// behind one reader-writer lock; every operation here takes it shared
// (stores and the envelope cache serialise their own writers), so any
// number of threads may call any operation at once. Two concurrent
// set_role_envelope calls on a parent and a child may each pass their
// check against the state they read, and an ancestor envelope set later is
// never compared with its descendants: kept so, since the effective
// envelope composes the tighter of all of them, so no role runs under a
// wider envelope than its ancestors allow.
//
// Contracts:
//   create: compile_org; its failure is VirnError Compilation.
//   get_context: Address error for a text that does not parse; Access
//     RoleNotFound ("role not found: '<text as given>'") for no such node.
//     An envelope that cannot be computed is logged (WARN) and gives a
//     context that allows no action; a clearance that cannot be read counts
//     as none.
//   compute_envelope: the role envelopes of the address's valid ancestors,
//     shortest first, then its own, and the task's when one is stored;
//     Envelope MissingAncestor when none is stored anywhere; Store errors.
//   set_role_envelope / set_task_envelope: RoleNotFound; check_inert_entries
//     (path_patterns.hpp); InvalidAction for unusable gradient thresholds;
//     Envelope WideningViolation "role D1-R1-R2 widens ancestor D1-R1: ..."
//     against the nearest ancestor holding an envelope (a task against its
//     role's: "task t widens role D1-R1: ..."); then the store write, then
//     the cache invalidation with its INFO event on "virn.n2".
//   delete_task_envelope: clears the whole cache.
//   Clearances by role id or address; vacancy answers use the text exactly
//     as given (" D1-R1" names no node: none).
//   is_envelope_chain_current: whether the stored chain's version
//     fingerprint still equals the snapshot's.
//
// The envelope cache (10,000 entries, 60 s) holds role effective envelopes
// by rendered address text; action verification and the rate controls fill
// it (governance/decision/), every invalidation here runs and is logged. Invalidating D1-R1's subtree also
// drops D1-R10 (a byte-prefix test): a recomputation, never a wrong answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "governance/access/access_records.hpp"
#include "governance/decision/audit_anchor_chain.hpp"
#include "governance/decision/rate_controls.hpp"
#include "governance/engine/compiled_org.hpp"
#include "governance/envelope/composition.hpp"
#include "governance/store/governance_stores.hpp"

namespace quorvel::governance {

enum class EnforcementMode : std::uint8_t { Enforce, Audit, Disabled };

inline constexpr std::size_t kEnvelopeCacheCapacity = 10000;
inline constexpr std::chrono::seconds kEnvelopeCacheTtl{60};

// An insertion-ordered cache of effective envelopes by role address text.
// Thread-safe (its own reader-writer lock).
class EnvelopeCache {
 public:
  // Every entry whose key begins with `prefix` (a byte-prefix test).
  void invalidate_subtree(std::string_view prefix);
  // The entry whose key equals `key`.
  void invalidate_role(std::string_view key);
  void invalidate_all();

  void put(std::string key, ConstraintEnvelope envelope, UtcDateTime stored_at);
  // Bumped by every invalidation. A value computed from the stores is put
  // with put_if_unchanged and the generation read before the computation,
  // so an invalidation that raced the computation keeps the stale value out.
  std::uint64_t generation() const;
  void put_if_unchanged(std::string key, ConstraintEnvelope envelope, UtcDateTime stored_at, std::uint64_t generation);
  // A copy, when an entry younger than the time to live is held.
  std::optional<ConstraintEnvelope> get(std::string_view key, UtcDateTime now) const;
  std::size_t size() const;

 private:
  struct Entry {
    std::string key;
    ConstraintEnvelope envelope;
    UtcDateTime stored_at;
  };
  mutable std::shared_mutex mutex_;
  std::vector<Entry> entries_;  // in insertion order
  std::uint64_t generation_ = 0;
};

// A frozen snapshot of one role's governance state.
struct GovernanceContext {
  Address role_address;
  TrustPostureLevel posture = TrustPostureLevel::PseudoAgent;
  std::optional<ConstraintEnvelope> effective_envelope;
  std::optional<RoleClearance> clearance;
  std::optional<ClassificationLevel> effective_clearance;  // the lower of posture and clearance
  std::set<std::string> allowed_actions;
  std::set<std::string> compartments;
  std::string org_id;
  UtcDateTime created_at;

  bool is_action_allowed(std::string_view action) const;
  bool has_compartment(std::string_view name) const;
  bool has_clearance_for(ClassificationLevel level) const;
};

// The organisation's role nodes and which of them the definition marks
// vacant (designations do not change it); the ids in ascending address order.
struct VacancyStatus {
  std::vector<std::string> vacant_role_ids;
  std::uint64_t total_roles = 0;
  std::uint64_t vacant_roles = 0;
  double vacancy_rate = 0.0;  // 0.0 without roles
};

// One role of the organisation, as list_roles gives it: department is the
// name of the department whose roles, head or teams hold it (empty: none).
struct RoleListing {
  std::string address;
  std::string role_id;
  std::string name;
  std::string department;
};

// Whether a designation still covers its role at `now` (its expiry inclusive).
bool is_active(const VacancyDesignation& designation, const UtcDateTime& now) noexcept;

using EngineClock = std::function<UtcDateTime()>;
using HeldActionListener = std::function<void(const HeldAction&)>;

// Stores an engine starts with in place of the in-memory ones (a store left
// empty is in-memory), so an engine can run on other backends and tests
// can put a failing store in.
struct EngineStores {
  std::unique_ptr<EnvelopeStore> envelopes;
  std::unique_ptr<ClearanceStore> clearances;
  std::unique_ptr<AccessPolicyStore> access_policies;
  std::unique_ptr<VacancyStore> vacancies;
};

class GovernanceEngine {
 public:
  static Result<GovernanceEngine, VirnError> create(OrgDefinition definition, EngineStores stores = {});

  Result<GovernanceContext, VirnError> get_context(std::string_view role_address, TrustPostureLevel posture) const;
  Result<EffectiveEnvelopeSnapshot, VirnError> compute_envelope(std::string_view role_address,
                                                                std::optional<std::string> task_id = {}) const;
  Result<std::optional<RoleEnvelope>, VirnError> get_role_envelope(std::string_view role_address) const;
  // A node's address text gives its role id; a role id gives itself.
  std::optional<std::string> resolve_role_identifier(std::string_view identifier) const;

  Result<void, VirnError> set_role_envelope(RoleEnvelope envelope);
  Result<void, VirnError> set_task_envelope(TaskEnvelope envelope);
  Result<void, VirnError> delete_task_envelope(const std::string& task_id);

  Result<void, VirnError> grant_clearance_by_identifier(std::string_view identifier, ClassificationLevel level);
  Result<void, VirnError> grant_clearance(RoleClearance clearance);
  Result<void, VirnError> revoke_clearance(std::string_view identifier);
  std::optional<bool> is_role_vacant(std::string_view role_address) const;
  std::optional<bool> is_role_suspended(std::string_view role_address) const;
  Result<void, VirnError> set_vacancy_designation(VacancyDesignation designation);
  // The store's designation keyed by `role_address` exactly as given (an
  // expired one too); remove is idempotent.
  Result<std::optional<VacancyDesignation>, VirnError> get_vacancy_designation(std::string_view role_address) const;
  Result<void, VirnError> remove_vacancy_designation(std::string_view role_address) const;
  VacancyStatus vacancy_status() const;

  Result<bool, VirnError> is_envelope_chain_current(std::string_view role_address,
                                                    const EffectiveEnvelopeSnapshot& snapshot) const;

  // Action verification (governance/decision/action_verification.hpp).
  Result<GovernanceVerdict, VirnError> verify_action(std::string_view role_address, std::string_view action,
                                                     const Context& context,
                                                     const std::optional<RiskDeclaration>& risk = std::nullopt,
                                                     std::optional<std::string_view> resource = std::nullopt) const;
  Result<std::vector<GovernanceVerdict>, VirnError> verify_action_chain(
      std::string_view role_address, std::string_view action, const Context& context,
      std::optional<std::string_view> resource = std::nullopt) const;

  // Held actions and the audit-anchor chain (governance/decision/held_actions.hpp).
  Result<void, VirnError> approve_held_action(std::uint64_t action_id, std::string_view approver) const;
  Result<void, VirnError> reject_held_action(std::uint64_t action_id, std::string_view rejector,
                                             std::string_view reason) const;
  Result<GovernanceVerdict, VirnError> retry_held_action(std::uint64_t action_id) const;
  Result<std::vector<HeldAction>, VirnError> list_held_actions(bool pending_only) const;
  Result<CanonicalAnchorEntry, AnchorInputError> record_audit_anchor(AnchorInput input);
  std::vector<CanonicalAnchorEntry> iter_audit_anchors() const;
  EnvelopeSnapshot envelope_snapshot(std::string_view envelope_id) const;
  AnchorChainVerification verify_audit_chain() const;
  std::optional<std::string> last_audit_anchor_hash() const;
  std::size_t audit_anchor_count() const;

  // Circuit breakers and rate limits (governance/decision/rate_controls.hpp).
  // No breaker: none; an unusable configuration: its error text.
  Result<std::optional<CircuitConfig>, std::string> resolve_circuit_config(const Address& subject) const;
  // None admits; otherwise the hold message.
  std::optional<std::string> check_circuit_breaker(const Address& subject, std::string_view operation) const;
  void record_circuit_outcome(const Address& subject, std::string_view operation, bool failed) const;
  RateLimitOutcome enforce_rate_limit(const Address& subject, std::string_view operation) const;
  // The agent executor's entry points, for an address text.
  std::optional<std::string> circuit_breaker_check(std::string_view subject, std::string_view operation) const;
  RateLimitOutcome enforce_rate_limit_for_text(std::string_view subject, std::string_view operation) const;
  void record_circuit_breaker_outcome(std::string_view subject, std::string_view operation, bool failed) const;

  // Bridges (governance/decision/bridges.hpp).
  Result<void, VirnError> create_bridge(VirnBridge bridge) const;
  Result<std::string, VirnError> request_bridge(VirnBridge bridge) const;
  Result<void, VirnError> approve_bridge(std::string_view bridge_id, std::string_view approver) const;
  Result<void, VirnError> reject_bridge(std::string_view bridge_id, std::string_view rejector,
                                        std::string_view reason) const;
  Result<std::vector<VirnBridge>, VirnError> overdue_bridges() const;
  Result<Address, VirnError> compute_bridge_lca(std::string_view role_a, std::string_view role_b) const;
  // The stored bridges and policies in id order; removing an unknown id is no error.
  Result<std::vector<VirnBridge>, VirnError> list_bridges() const;
  Result<void, VirnError> remove_bridge(const std::string& bridge_id) const;
  Result<std::vector<KnowledgeSharePolicy>, VirnError> list_ksps() const;

  // Knowledge access (governance/access/access_check.hpp,
  // knowledge_share.hpp). check_access judges policies at `now` (absent: the
  // clock); it never fails, every failure is a denial.
  KnowledgeAccessDecision check_access(std::string_view role_id, const KnowledgeItem& item, TrustPostureLevel posture,
                                       std::optional<UtcDateTime> now = std::nullopt) const;
  static KnowledgeAccessDecision evaluate_access(std::string_view role_id, const KnowledgeItem& item,
                                                 TrustPostureLevel posture, const AccessInputs& inputs);
  static std::optional<KnowledgeAccessDecision> evaluate_policies(const OrgNode& role, const Address& owner,
                                                                  const KnowledgeItem& item,
                                                                  std::span<const KnowledgeSharePolicy> policies,
                                                                  const UtcDateTime& now,
                                                                  ClassificationLevel raw_max_clearance,
                                                                  TrustPostureLevel posture);
  Result<void, VirnError> create_ksp(KnowledgeSharePolicy policy) const;
  Result<GovernanceVerdict, VirnError> verify_bridge_access(std::string_view source_address,
                                                            std::string_view target_address,
                                                            std::string_view action) const;

  // Explanations and the access matrix (governance/access/explanations.hpp,
  // rbac_matrix.hpp).
  ExplainedAccessDecision explain_access(std::string_view role_id, const KnowledgeItem& item,
                                         TrustPostureLevel posture) const;
  Result<std::string, VirnError> explain_envelope(std::string_view role_address) const;
  Result<std::string, VirnError> describe_address(std::string_view address) const;
  RbacMatrix export_rbac_matrix() const;
  // The role nodes in byte order of their address text.
  std::vector<RoleListing> list_roles() const;

  const CompiledOrg& compiled_org() const noexcept;
  EnforcementMode enforcement_mode() const noexcept;
  void set_enforcement_mode(EnforcementMode mode) noexcept;
  void set_held_action_listener(std::shared_ptr<HeldActionListener> listener);
  void set_clock(EngineClock clock);
  const EnvelopeCache& envelope_cache() const noexcept;

 private:
  struct State;
  // approve_bridge and reject_bridge: one check sequence, two outcomes.
  Result<void, VirnError> decide_bridge(std::string_view bridge_id, std::string_view actor, bool approve,
                                        std::string_view reason) const;
  explicit GovernanceEngine(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace quorvel::governance
