/*
 * Implements the in-memory stores as thin locking layers over BoundedMap, a number-keyed map of
 * held actions and one shared organisation handle. A save takes its key from the record (a held
 * action gets the next number instead), then holds the store's mutex exclusively while the map
 * applies its capacity rule. A lookup holds the mutex shared and copies the record out, so callers
 * never keep a pointer into a map. The two "pending" operations test and write under one exclusive
 * lock, which a separate get followed by a save could not guarantee.
 */
#include "governance/store/governance_stores.hpp"

#include <mutex>

namespace quorvel::governance {

namespace {

using Shared = std::shared_lock<std::shared_mutex>;
using Exclusive = std::unique_lock<std::shared_mutex>;

// The pointer from BoundedMap::find is good only while the store's lock is held. Callers use this
// in their return statement, so the copy is complete before the lock is released. Null becomes an
// empty optional, so an absent record is a successful result and not an error.
template <class Record>
std::optional<Record> copy_of(const Record* r) {
  return r ? std::optional<Record>(*r) : std::nullopt;
}

StoreError not_found(std::string text) { return StoreError(StoreError::NotFound{std::move(text)}); }

}  // namespace

// --- envelopes -------------------------------------------------------------------

StoreResult<std::optional<RoleEnvelope>> MemoryEnvelopeStore::get_role_envelope(const Address& role) const {
  const std::string key = role.render();
  Shared lock(mutex_);
  return copy_of(roles_.find(key));
}

StoreResult<void> MemoryEnvelopeStore::save_role_envelope(RoleEnvelope envelope) {
  // The key is taken in its own statement because the record is moved in the save call, and
  // argument order is unspecified: rendering it there could read an address already moved from.
  std::string key = envelope.role_address.render();
  Exclusive lock(mutex_);
  return roles_.save(std::move(key), std::move(envelope));
}

StoreResult<std::optional<TaskEnvelope>> MemoryEnvelopeStore::get_task_envelope(const std::string& task_id) const {
  Shared lock(mutex_);
  return copy_of(tasks_.find(task_id));
}

StoreResult<void> MemoryEnvelopeStore::save_task_envelope(TaskEnvelope envelope) {
  std::string key = envelope.task_id;
  Exclusive lock(mutex_);
  return tasks_.save(std::move(key), std::move(envelope));
}

// An expired task envelope still fills a slot until it is removed here; once the map is full,
// removal is what makes room for a new task id.
StoreResult<void> MemoryEnvelopeStore::delete_task_envelope(const std::string& task_id) {
  Exclusive lock(mutex_);
  tasks_.remove(task_id);
  return {};
}

StoreResult<std::vector<RoleEnvelope>> MemoryEnvelopeStore::get_role_envelopes(std::span<const Address> roles) const {
  std::vector<std::string> keys;
  keys.reserve(roles.size());
  for (const Address& a : roles) keys.push_back(a.render());
  std::vector<RoleEnvelope> out;
  // One lock covers all the lookups, so the result shows a single state of the map with no save in
  // between. Positions do not match the input: three addresses whose second has no envelope give
  // two records, and a repeated address gives its record twice.
  Shared lock(mutex_);
  for (const std::string& key : keys) {
    if (const RoleEnvelope* e = roles_.find(key)) out.push_back(*e);
  }
  return out;
}

// The whole map is copied under the shared lock, so writers wait until the copy is done.
StoreResult<std::vector<RoleEnvelope>> MemoryEnvelopeStore::list_role_envelopes() const {
  Shared lock(mutex_);
  return roles_.list();
}

StoreResult<std::vector<TaskEnvelope>> MemoryEnvelopeStore::list_task_envelopes() const {
  Shared lock(mutex_);
  return tasks_.list();
}

// --- clearances ------------------------------------------------------------------

StoreResult<std::optional<RoleClearance>> MemoryClearanceStore::get_clearance(const std::string& role_id) const {
  Shared lock(mutex_);
  return copy_of(clearances_.find(role_id));
}

StoreResult<void> MemoryClearanceStore::save_clearance(RoleClearance clearance) {
  std::string key = clearance.role_id;
  Exclusive lock(mutex_);
  return clearances_.save(std::move(key), std::move(clearance));
}

StoreResult<void> MemoryClearanceStore::remove_clearance(const std::string& role_id) {
  Exclusive lock(mutex_);
  clearances_.remove(role_id);
  return {};
}

StoreResult<std::vector<RoleClearance>> MemoryClearanceStore::list_clearances() const {
  Shared lock(mutex_);
  return clearances_.list();
}

// --- bridges and policies ----------------------------------------------------------

StoreResult<std::vector<VirnBridge>> MemoryAccessPolicyStore::list_bridges() const {
  Shared lock(mutex_);
  return bridges_.list();
}

// An id already stored has its whole bridge replaced, approval status included, whatever that
// status was; update_pending_bridge is the guarded form.
StoreResult<void> MemoryAccessPolicyStore::save_bridge(VirnBridge bridge) {
  std::string key = bridge.id;
  Exclusive lock(mutex_);
  return bridges_.save(std::move(key), std::move(bridge));
}

StoreResult<std::optional<VirnBridge>> MemoryAccessPolicyStore::get_bridge(const std::string& id) const {
  Shared lock(mutex_);
  return copy_of(bridges_.find(id));
}

// The key is the id argument; bridge.id is not consulted, unlike in save_bridge. No new key is
// added, so this also works on a full map.
StoreResult<void> MemoryAccessPolicyStore::update_bridge(const std::string& id, VirnBridge bridge) {
  Exclusive lock(mutex_);
  if (!bridges_.replace(id, std::move(bridge))) return Err(not_found("bridge '" + id + "' not found"));
  return {};
}

StoreResult<std::optional<BridgeApprovalStatus>> MemoryAccessPolicyStore::update_pending_bridge(const std::string& id,
                                                                                                 VirnBridge bridge) {
  // Exclusive from the start, since a shared lock cannot be upgraded and another writer could
  // decide the bridge between the check and the replacement.
  Exclusive lock(mutex_);
  const VirnBridge* stored = bridges_.find(id);
  if (stored == nullptr) return Err(not_found("bridge '" + id + "' not found"));
  if (stored->approval_status.kind != BridgeApprovalStatus::Kind::Pending) {
    // Already decided: the new bridge is dropped and the caller gets a copy of the status that
    // won, with its reason if rejected.
    return std::optional<BridgeApprovalStatus>(stored->approval_status);
  }
  // The result needs no check, because the id was found under this same lock.
  bridges_.replace(id, std::move(bridge));
  return std::optional<BridgeApprovalStatus>();
}

StoreResult<void> MemoryAccessPolicyStore::delete_bridge(const std::string& id) {
  Exclusive lock(mutex_);
  bridges_.remove(id);
  return {};
}

StoreResult<std::vector<KnowledgeSharePolicy>> MemoryAccessPolicyStore::list_ksps() const {
  Shared lock(mutex_);
  return ksps_.list();
}

StoreResult<void> MemoryAccessPolicyStore::save_ksp(KnowledgeSharePolicy policy) {
  std::string key = policy.id;
  Exclusive lock(mutex_);
  return ksps_.save(std::move(key), std::move(policy));
}

StoreResult<void> MemoryAccessPolicyStore::delete_ksp(const std::string& id) {
  Exclusive lock(mutex_);
  ksps_.remove(id);
  return {};
}

// --- vacancies -------------------------------------------------------------------

StoreResult<void> MemoryVacancyStore::save_designation(VacancyDesignation designation) {
  std::string key = designation.role_address.render();
  Exclusive lock(mutex_);
  return designations_.save(std::move(key), std::move(designation));
}

// The string must be spelled as Address::render gives it, since that is the key save_designation
// files under.
StoreResult<std::optional<VacancyDesignation>> MemoryVacancyStore::get_designation(
    const std::string& role_address) const {
  Shared lock(mutex_);
  return copy_of(designations_.find(role_address));
}

StoreResult<void> MemoryVacancyStore::remove_designation(const std::string& role_address) {
  Exclusive lock(mutex_);
  designations_.remove(role_address);
  return {};
}

StoreResult<std::vector<VacancyDesignation>> MemoryVacancyStore::list_designations() const {
  Shared lock(mutex_);
  return designations_.list();
}

// --- held actions ----------------------------------------------------------------

StoreResult<std::uint64_t> MemoryHeldActionStore::insert_held_action(HeldAction action) {
  // Taken before the lock, so numbering never waits for it.
  const std::uint64_t number = next_.fetch_add(1, std::memory_order_relaxed);
  // Set before the move, so the stored record carries the same number as its key, whatever the
  // caller had put there.
  action.action_id = number;
  Exclusive lock(mutex_);
  // Concurrent inserts may arrive out of number order, so a reader can briefly see action 6 before
  // action 5.
  actions_.insert_or_assign(number, std::move(action));
  return number;
}

StoreResult<std::optional<HeldAction>> MemoryHeldActionStore::get_held_action(std::uint64_t action_id) const {
  Shared lock(mutex_);
  auto it = actions_.find(action_id);
  return it == actions_.end() ? std::nullopt : std::optional<HeldAction>(it->second);
}

// Overwrites the state even if it is already decided.
StoreResult<void> MemoryHeldActionStore::set_held_action_state(std::uint64_t action_id, ApprovalState state) {
  Exclusive lock(mutex_);
  auto it = actions_.find(action_id);
  if (it == actions_.end()) return Err(not_found("held action " + std::to_string(action_id)));
  it->second.state = std::move(state);
  return {};
}

StoreResult<ApprovalState> MemoryHeldActionStore::replace_pending_held_action_state(std::uint64_t action_id,
                                                                                  ApprovalState state) {
  Exclusive lock(mutex_);
  auto it = actions_.find(action_id);
  if (it == actions_.end()) return Err(not_found("held action " + std::to_string(action_id)));
  // Copied before the overwrite, so the caller learns the earlier state. If two decisions race,
  // the first gets Pending back and is stored; the second gets the first one's decision and
  // changes nothing.
  ApprovalState found = it->second.state;
  if (std::holds_alternative<ApprovalState::Pending>(found.state)) it->second.state = std::move(state);
  return found;
}

StoreResult<std::vector<HeldAction>> MemoryHeldActionStore::list_held_actions(bool pending_only) const {
  std::vector<HeldAction> out;
  Shared lock(mutex_);
  for (const auto& [number, action] : actions_) {
    if (!pending_only || std::holds_alternative<ApprovalState::Pending>(action.state.state)) out.push_back(action);
  }
  return out;
}

// --- organisation ----------------------------------------------------------------

StoreResult<CompiledOrgHandle> MemoryOrgStore::load_org() const {
  // The caller's handle keeps this organisation alive even if save_org replaces it meanwhile. It
  // is null when none has been set.
  Shared lock(mutex_);
  return org_;
}

StoreResult<void> MemoryOrgStore::save_org(CompiledOrgHandle org) {
  // Declared outside the inner block so that it outlives the lock. Assigning straight to org_
  // could destroy the old organisation while readers wait.
  CompiledOrgHandle previous;
  {
    Exclusive lock(mutex_);
    previous = std::exchange(org_, std::move(org));
  }
  return {};  // the previous organisation is released outside the lock
}

}  // namespace quorvel::governance
