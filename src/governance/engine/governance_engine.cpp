/*
 * Answers questions about roles in a compiled organisation, their envelopes, clearances and
 * vacancies, and writes changes to the stores behind them. The path starts at create, which
 * compiles the definition and fills a shared State that the other engine methods work on through
 * state_. Text identifying a role is matched against the compiled nodes, then the stores are read
 * or written. An envelope change is checked, saved and then followed by a cache invalidation, in
 * that order. The engine mutex is taken exclusively only to swap the listener or the clock, while
 * the cache guards its entries and generation with a mutex of its own.
 */
#include "governance/engine/governance_engine.hpp"

#include "governance/engine/engine_state.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "common/log.hpp"
#include "governance/engine/path_patterns.hpp"
#include "governance/envelope/tightening.hpp"

namespace quorvel::governance {

namespace {

constexpr std::string_view kCacheTarget = "virn.n2";
constexpr std::string_view kEngineTarget = "quorvel_governance::engine";

VirnError role_not_found(std::string text) { return AccessError(AccessError::RoleNotFound{std::move(text)}); }
VirnError invalid_action(std::string reason) { return VirnError(VirnError::InvalidAction{std::move(reason)}); }
// A designation refused for the organisation's sake, not for its text: "governance: ...".
VirnError designation_refused(std::string text) { return VirnError(VirnError::Governance{std::move(text)}); }

// An envelope without gradient thresholds passes, since there is nothing to compare. Both envelope
// setters call this before saving, so a refused envelope leaves the store and the cache as they
// were.
Result<void, VirnError> check_thresholds(const ConstraintEnvelope& e) {
  if (!e.gradient_thresholds) return {};
  if (auto valid = e.gradient_thresholds->validate(); !valid) {
    return Err(invalid_action("envelope gradient_thresholds cannot be compared against: " + valid.error().message() +
                              ". A threshold that is not finite and ordered in [0.0, 1.0] silently disables the "
                              "escalation it configures."));
  }
  return {};
}

}  // namespace

// --- cache -------------------------------------------------------------------------

void EnvelopeCache::invalidate_subtree(std::string_view prefix) {
  // The generation rises together with the removal, under one exclusive lock and even when no
  // entry matches. A computation that began earlier then fails the comparison in put_if_unchanged
  // and cannot bring back an outdated envelope.
  std::unique_lock lock(mutex_);
  ++generation_;
  // The prefix is compared as text, not by address segment. "D1-R1" drops D1-R1 and D1-R1-T1-R1,
  // and also D1-R10, which costs that role no more than a recomputation.
  std::erase_if(entries_, [&](const Entry& e) { return std::string_view(e.key).starts_with(prefix); });
}

void EnvelopeCache::invalidate_role(std::string_view key) {
  std::unique_lock lock(mutex_);
  ++generation_;
  // Exact match, so entries for roles below this one stay cached.
  std::erase_if(entries_, [&](const Entry& e) { return e.key == key; });
}

void EnvelopeCache::invalidate_all() {
  std::unique_lock lock(mutex_);
  ++generation_;
  entries_.clear();
}

void EnvelopeCache::put(std::string key, ConstraintEnvelope envelope, UtcDateTime stored_at) {
  std::unique_lock lock(mutex_);
  // Removing the old entry first keeps at most one entry per key, and means that replacing a key
  // in a full cache evicts no other role.
  std::erase_if(entries_, [&](const Entry& e) { return e.key == key; });
  // New entries go to the back, so the front one was stored longest ago. Reads do not reorder
  // entries, so a frequently read envelope is evicted in its turn like the rest.
  if (entries_.size() >= kEnvelopeCacheCapacity) entries_.erase(entries_.begin());
  entries_.push_back({std::move(key), std::move(envelope), stored_at});
}

// Read this before loading the envelopes to be cached and hand the value to put_if_unchanged. Read
// afterwards, it would miss an invalidation that happened during the computation.
std::uint64_t EnvelopeCache::generation() const {
  std::shared_lock lock(mutex_);
  return generation_;
}

void EnvelopeCache::put_if_unchanged(std::string key, ConstraintEnvelope envelope, UtcDateTime stored_at,
                                     std::uint64_t generation) {
  std::unique_lock lock(mutex_);
  // Compared under the same lock as the insertion, so no invalidation can slip between the two. If
  // a reader noted 7 and an invalidation made it 8, the result is dropped without an error, even
  // when the invalidation concerned another role. The caller still has its computed envelope, and
  // a later lookup computes again.
  if (generation != generation_) return;
  std::erase_if(entries_, [&](const Entry& e) { return e.key == key; });
  if (entries_.size() >= kEnvelopeCacheCapacity) entries_.erase(entries_.begin());
  entries_.push_back({std::move(key), std::move(envelope), stored_at});
}

std::optional<ConstraintEnvelope> EnvelopeCache::get(std::string_view key, UtcDateTime now) const {
  std::shared_lock lock(mutex_);
  for (const Entry& e : entries_) {
    // Keys are unique in the list, so the first match settles the answer and the scan need not go
    // on after it.
    if (e.key != key) continue;
    const __int128 age = common::time::nanoseconds_between(now, e.stored_at);
    // The bound is strict: an entry whose age equals the time to live is already a miss. It is not
    // erased here, because the lock is shared. It stays until a put replaces it, an invalidation
    // removes it or it is evicted.
    if (age < std::chrono::nanoseconds(kEnvelopeCacheTtl).count()) return e.envelope;
    return std::nullopt;
  }
  return std::nullopt;
}

std::size_t EnvelopeCache::size() const {
  std::shared_lock lock(mutex_);
  // Expired entries that have not yet been removed are counted too.
  return entries_.size();
}

// --- context -----------------------------------------------------------------------

bool GovernanceContext::is_action_allowed(std::string_view action) const {
  // Compares the whole name, with no patterns. An empty set, which get_context leaves when the
  // envelope fails or has no operational dimension, denies every action.
  return allowed_actions.find(std::string(action)) != allowed_actions.end();
}

bool GovernanceContext::has_compartment(std::string_view name) const {
  return compartments.find(std::string(name)) != compartments.end();
}

bool GovernanceContext::has_clearance_for(ClassificationLevel level) const {
  // Tests the level already capped by the posture, not the one granted. A role with no clearance
  // is refused at every level, the lowest included.
  return effective_clearance && *effective_clearance >= level;
}

bool is_active(const VacancyDesignation& designation, const UtcDateTime& now) noexcept {
  // The expiry instant itself still counts as active; the designation lapses once now is later.
  return !(designation.expires_at < now);
}

// --- engine ------------------------------------------------------------------------

Result<GovernanceEngine, VirnError> GovernanceEngine::create(OrgDefinition definition, EngineStores stores) {
  // Compiled before anything is built, so a bad definition yields an error and no engine. The
  // definition is moved into the state only further down, after this call has read it.
  auto compiled = compile_org(definition);
  if (!compiled) return Err(VirnError(std::move(compiled).error()));
  auto state = std::make_shared<State>();
  // A store left null keeps the in-memory default that State creates.
  if (stores.envelopes) state->envelopes = std::move(stores.envelopes);
  if (stores.clearances) state->clearances = std::move(stores.clearances);
  if (stores.access_policies) state->access_policies = std::move(stores.access_policies);
  if (stores.vacancies) state->vacancies = std::move(stores.vacancies);
  state->compiled = std::make_shared<const CompiledOrg>(std::move(*compiled));
  state->org_definition = std::move(definition);
  // Must follow the assignment of state->compiled, because the organisation store is given that
  // same shared pointer.
  state->org_store = std::make_unique<MemoryOrgStore>(state->compiled);
  return GovernanceEngine(std::move(state));
}

Result<GovernanceContext, VirnError> GovernanceEngine::get_context(std::string_view role_address,
                                                                   TrustPostureLevel posture) const {
  auto parsed = Address::parse(role_address);
  if (!parsed) return Err(VirnError(std::move(parsed).error()));
  std::shared_lock lock(state_->mutex);
  // Looks up the rendered form of the parsed address, as the node map is keyed by that text.
  const OrgNode* node = state_->node(parsed->render());
  if (node == nullptr) return Err(role_not_found(std::string(role_address)));
  GovernanceContext ctx;
  ctx.role_address = *parsed;
  ctx.posture = posture;
  // Clearances are keyed by role id, not by address. A failed lookup is treated like an absent
  // clearance: the context is still returned, with no effective clearance and no compartments, so
  // clearance checks deny.
  if (auto clearance = state_->clearances->get_clearance(node->node_id); clearance && *clearance) {
    ctx.clearance = **clearance;
    // The lower of the two wins: a high grant is cut to the posture's ceiling, and a high ceiling
    // does not raise a low grant.
    ctx.effective_clearance = std::min(posture_ceiling(posture), ctx.clearance->max_clearance);
    ctx.compartments = ctx.clearance->compartments;
  }
  auto snap = state_->compute(*parsed, std::nullopt);
  // A failed computation does not fail the call. The caller gets a context without an effective
  // envelope, and the warning is where the reason appears.
  if (!snap) {
    common::log::warn(kEngineTarget,
                      "could not compute the effective envelope; this context reports NO allowed actions, so every "
                      "is_action_allowed check will deny. A WideningViolation here means two envelopes in the chain "
                      "are disjoint rather than that anyone attempted to widen — the message names both lists",
                      {{"role_address", std::string(role_address)}, {"error", snap.error().message()}});
  } else {
    if (snap->envelope.dimensions.operational) {
      const auto& ops = snap->envelope.dimensions.operational->allowed_operations;
      ctx.allowed_actions.insert(ops.begin(), ops.end());
    }
    ctx.effective_envelope = std::move(snap->envelope);
  }
  ctx.org_id = state_->compiled->org_id;
  ctx.created_at = state_->clock();
  return ctx;
}

// Computes from the stores on each call and bypasses the cache. The address has to parse but is
// not looked up in the organisation, so one with no node is not reported as role not found.
Result<EffectiveEnvelopeSnapshot, VirnError> GovernanceEngine::compute_envelope(
    std::string_view role_address, std::optional<std::string> task_id) const {
  auto parsed = Address::parse(role_address);
  if (!parsed) return Err(VirnError(std::move(parsed).error()));
  std::shared_lock lock(state_->mutex);
  return state_->compute(*parsed, task_id);
}

// Returns the envelope stored at this very address, without combining it with those of its
// ancestors. An empty optional means that none is stored.
Result<std::optional<RoleEnvelope>, VirnError> GovernanceEngine::get_role_envelope(std::string_view role_address) const {
  auto parsed = Address::parse(role_address);
  if (!parsed) return Err(VirnError(std::move(parsed).error()));
  std::shared_lock lock(state_->mutex);
  QV_TRY_ASSIGN(std::optional<RoleEnvelope> e, state_->envelopes->get_role_envelope(*parsed));
  return e;
}

std::optional<std::string> GovernanceEngine::resolve_role_identifier(std::string_view identifier) const {
  std::shared_lock lock(state_->mutex);
  // The address reading is tried first, so text that is both a node's address and another role's
  // id resolves to the node at that address. The text must match the key byte for byte, as it is
  // not parsed.
  if (const OrgNode* node = state_->node(identifier)) return node->node_id;
  if (state_->compiled->node_by_role_id(identifier)) return std::string(identifier);
  return std::nullopt;
}

Result<void, VirnError> GovernanceEngine::set_role_envelope(RoleEnvelope envelope) {
  std::shared_lock lock(state_->mutex);
  // Rendered up front because the envelope is moved into the store before the cache invalidation
  // needs this text.
  const std::string role = envelope.role_address.render();
  if (state_->node(role) == nullptr) return Err(role_not_found(role));
  QV_TRY(check_inert_entries(envelope.envelope));
  QV_TRY(check_thresholds(envelope.envelope));
  std::vector<Address> ancestors = envelope.role_address.ancestors();
  // Ancestors come shortest first, so the reverse walk starts at the nearest. For D1-R1-T1-R1 with
  // nothing stored in between, the comparison is against the envelope at D1-R1.
  for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
    auto parent = state_->envelopes->get_role_envelope(*it);
    if (!parent || !*parent) continue;  // a failed lookup weakens the check, as a missing envelope does
    if (auto finding = check_monotonic_tightening((*parent)->envelope, envelope.envelope)) {
      return Err(VirnError(EnvelopeError(EnvelopeError::WideningViolation{
          "role " + role + " widens ancestor " + it->render() + ": " + finding->display()})));
    }
    // Only the nearest ancestor with an envelope is compared; those further up are not consulted.
    break;
  }
  QV_TRY(state_->envelopes->save_role_envelope(std::move(envelope)));
  // Effective envelopes below this role draw on its envelope, so their entries go as well.
  // Invalidating before the save would let a reader compute from the old envelope and cache it
  // under the new generation.
  state_->cache.invalidate_subtree(role);
  common::log::info(kCacheTarget, "envelope_cache.invalidate_subtree", {{"role", role}, {"trigger", "set_role_envelope"}});
  return {};
}

Result<void, VirnError> GovernanceEngine::set_task_envelope(TaskEnvelope envelope) {
  std::shared_lock lock(state_->mutex);
  const std::string role = envelope.role_address.render();
  if (state_->node(role) == nullptr) return Err(role_not_found(role));
  QV_TRY(check_inert_entries(envelope.envelope));
  QV_TRY(check_thresholds(envelope.envelope));
  // A task is compared with the envelope stored for its own role, not with those of ancestors. If
  // none is found, or the lookup fails, the task envelope is saved without this comparison.
  if (auto parent = state_->envelopes->get_role_envelope(envelope.role_address); parent && *parent) {
    if (auto finding = check_monotonic_tightening((*parent)->envelope, envelope.envelope)) {
      return Err(VirnError(EnvelopeError(EnvelopeError::WideningViolation{
          "task " + envelope.task_id + " widens role " + role + ": " + finding->display()})));
    }
  }
  QV_TRY(state_->envelopes->save_task_envelope(std::move(envelope)));
  state_->cache.invalidate_role(role);
  common::log::info(kCacheTarget, "envelope_cache.invalidate_role", {{"role", role}, {"trigger", "set_task_envelope"}});
  return {};
}

Result<void, VirnError> GovernanceEngine::delete_task_envelope(const std::string& task_id) {
  std::shared_lock lock(state_->mutex);
  QV_TRY(state_->envelopes->delete_task_envelope(task_id));
  // The task id alone does not tell which role the envelope belonged to, so the whole cache is
  // cleared.
  state_->cache.invalidate_all();
  common::log::info(kCacheTarget, "envelope_cache.invalidate_all",
                    {{"task_id", task_id}, {"trigger", "delete_task_envelope"}});
  return {};
}

Result<void, VirnError> GovernanceEngine::grant_clearance_by_identifier(std::string_view identifier,
                                                                        ClassificationLevel level) {
  // Called with no lock held: this helper and grant_clearance each lock the mutex themselves, and
  // a thread must not lock a std::shared_mutex it already holds.
  auto role_id = resolve_role_identifier(identifier);
  if (!role_id) return Err(role_not_found(std::string(identifier)));
  RoleClearance c;
  c.role_id = std::move(*role_id);
  c.max_clearance = level;
  c.vetting_status = VettingStatus::Active;
  c.nda_signed = true;
  return grant_clearance(std::move(c));
}

Result<void, VirnError> GovernanceEngine::grant_clearance(RoleClearance clearance) {
  std::shared_lock lock(state_->mutex);
  // Accepts a role id only; an address has to go through grant_clearance_by_identifier. No cache
  // invalidation follows, since the cache holds envelopes and get_context reads clearances from
  // the store.
  if (state_->compiled->node_by_role_id(clearance.role_id) == nullptr) return Err(role_not_found(clearance.role_id));
  QV_TRY(state_->clearances->save_clearance(std::move(clearance)));
  return {};
}

Result<void, VirnError> GovernanceEngine::revoke_clearance(std::string_view identifier) {
  // Must stay above the lock below, because resolving takes the same mutex and releases it on
  // return.
  auto role_id = resolve_role_identifier(identifier);
  if (!role_id) return Err(role_not_found(std::string(identifier)));
  std::shared_lock lock(state_->mutex);
  QV_TRY(state_->clearances->remove_clearance(*role_id));
  return {};
}

// None means that no node has this exact text, which callers must tell apart from false. False
// covers both a filled role and a vacant one with an active designation. Suspension is answered
// separately by is_role_suspended.
std::optional<bool> GovernanceEngine::is_role_vacant(std::string_view role_address) const {
  std::shared_lock lock(state_->mutex);
  const OrgNode* node = state_->node(role_address);
  if (node == nullptr) return std::nullopt;
  if (!node->is_vacant) return false;
  auto designation = state_->vacancies->get_designation(std::string(role_address));
  // A failed lookup counts as no designation: the role reads as vacant.
  if (designation && *designation && is_active(**designation, state_->clock())) return false;
  return true;
}

std::optional<bool> GovernanceEngine::is_role_suspended(std::string_view role_address) const {
  std::shared_lock lock(state_->mutex);
  const OrgNode* node = state_->node(role_address);
  if (node == nullptr) return std::nullopt;
  // Fixed when the organisation was compiled, so a vacancy designation does not change this
  // answer.
  return node->suspended;
}

Result<void, VirnError> GovernanceEngine::set_vacancy_designation(VacancyDesignation designation) {
  std::shared_lock lock(state_->mutex);
  const std::string role = designation.role_address.render();
  const OrgNode* node = state_->node(role);
  if (node == nullptr) {
    return Err(designation_refused("cannot set vacancy designation: no role found at address '" + role + "'"));
  }
  // A suspended role qualifies even if it is filled itself, because the vacancy that suspends it
  // lies above it.
  if (!node->is_vacant && !node->suspended) {
    return Err(designation_refused("cannot set vacancy designation: role at '" + role + "' is neither vacant nor suspended"));
  }
  // The acting occupant is given as a role id; an address would be refused here. The expiry is not
  // tested on saving, but is_role_vacant weighs it at each read.
  if (state_->compiled->node_by_role_id(designation.acting_occupant) == nullptr) {
    return Err(designation_refused("cannot set vacancy designation: acting occupant '" + designation.acting_occupant +
                              "' is not a known role"));
  }
  QV_TRY(state_->vacancies->save_designation(std::move(designation)));
  return {};
}

Result<std::optional<VacancyDesignation>, VirnError> GovernanceEngine::get_vacancy_designation(
    std::string_view role_address) const {
  std::shared_lock lock(state_->mutex);
  // No expiry test is applied here, so a returned designation is not proof that the role is
  // covered; is_active decides that.
  QV_TRY_ASSIGN(std::optional<VacancyDesignation> found, state_->vacancies->get_designation(std::string(role_address)));
  return found;
}

Result<void, VirnError> GovernanceEngine::remove_vacancy_designation(std::string_view role_address) const {
  std::shared_lock lock(state_->mutex);
  // The address is not checked against the organisation, and the cache needs no invalidation
  // because it holds no vacancy data.
  QV_TRY(state_->vacancies->remove_designation(std::string(role_address)));
  return {};
}

// Counts vacancies as configured: a role with an active designation is still listed, although
// is_role_vacant reports it as filled. No lock is needed, as the compiled organisation is set in
// create and not replaced afterwards.
VacancyStatus GovernanceEngine::vacancy_status() const {
  // The node map is in byte order of the text (D10-R1 before D2-R1); the
  // ids are reported in address order.
  std::vector<const OrgNode*> vacant;
  VacancyStatus status;
  for (const auto& [key, node] : state_->compiled->nodes) {
    if (node.node_type != NodeType::Role) continue;
    ++status.total_roles;
    if (node.is_vacant) vacant.push_back(&node);
  }
  // Sorting pointers avoids copying nodes, and they stay valid because the map does not change.
  // Address order puts D2-R1 before D10-R1.
  std::sort(vacant.begin(), vacant.end(), [](const OrgNode* a, const OrgNode* b) { return a->address < b->address; });
  status.vacant_roles = vacant.size();
  status.vacant_role_ids.reserve(vacant.size());
  for (const OrgNode* node : vacant) status.vacant_role_ids.push_back(node->node_id);
  // Guards the division: with no roles the rate keeps its initial value. Otherwise 2 vacant roles
  // out of 8 give 0.25.
  if (status.total_roles != 0) {
    status.vacancy_rate = static_cast<double>(status.vacant_roles) / static_cast<double>(status.total_roles);
  }
  return status;
}

Result<bool, VirnError> GovernanceEngine::is_envelope_chain_current(std::string_view role_address,
                                                                    const EffectiveEnvelopeSnapshot& snapshot) const {
  auto parsed = Address::parse(role_address);
  if (!parsed) return Err(VirnError(std::move(parsed).error()));
  std::shared_lock lock(state_->mutex);
  QV_TRY_ASSIGN(std::vector<RoleEnvelope> roles, state_->envelopes->get_role_envelopes(chain_of(*parsed)));
  // With no role envelope left on the chain the snapshot counts as outdated, whatever its hash.
  if (roles.empty()) return false;
  // The hash is taken over the role envelopes stored now for the address and its ancestors, so a
  // change to one of them can make the snapshot outdated. Task envelopes are not loaded for it.
  return chain_version_hash(roles) == snapshot.version_hash;
}

// The reference points into the shared state, so it must not outlive the last engine handle that
// holds that state.
const CompiledOrg& GovernanceEngine::compiled_org() const noexcept { return *state_->compiled; }
// The mode is atomic, so reading or setting it does not wait for the engine mutex.
EnforcementMode GovernanceEngine::enforcement_mode() const noexcept { return state_->mode.load(); }
void GovernanceEngine::set_enforcement_mode(EnforcementMode mode) noexcept { state_->mode.store(mode); }

void GovernanceEngine::set_held_action_listener(std::shared_ptr<HeldActionListener> listener) {
  std::unique_lock lock(state_->mutex);
  state_->listener = std::move(listener);
}

void GovernanceEngine::set_clock(EngineClock clock) {
  // Readers call the clock under the shared lock, so replacing it has to wait until they are done.
  // The new clock governs cache ages and designation expiry from then on.
  std::unique_lock lock(state_->mutex);
  state_->clock = std::move(clock);
}

const EnvelopeCache& GovernanceEngine::envelope_cache() const noexcept { return state_->cache; }

}  // namespace quorvel::governance
