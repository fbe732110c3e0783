// The governance engine's six stores: role and task envelopes, clearances,
// bridges and knowledge-sharing policies, vacancy designations, actions
// held for human review, and the compiled organisation. Each is an
// interface with one in-memory form; the engine owns one of each.
//
//   MemoryEnvelopeStore envelopes;
//   QV_TRY(envelopes.save_role_envelope(env));           // keyed by "D1-R1"
//   auto chain = envelopes.get_role_envelopes(prefixes); // skips addresses without one
//   MemoryHeldActionStore held;
//   auto n = held.insert_held_action(action);            // 1, 2, ...
//
// Thread safety: every store is safe for concurrent use; each holds one
// reader-writer lock for the whole of each operation (reads share it) and
// no operation holds two stores' locks. Records go in by value and come out
// as copies. Lists are in ascending byte order of the key (D1-R10 before
// D1-R2); the held actions by number. Nothing looks at expiry fields.
//
// Bounds: each map holds at most 10,000 records. A full envelope,
// clearance, bridge or policy map refuses a new key with CapacityExceeded
// ("store capacity exceeded: 10001 items (max 10000)") rather than evicting
// the least recently written record: an evicted envelope would let its role
// run under its parent's wider envelope, an evicted clearance or bridge
// would change access silently. Re-saving a key already stored always
// works. The vacancy map, which holds no limits, forgets its least recently
// written designation instead (reads never count as use). The held actions
// have no bound; their numbers start at 1 and come from an atomic counter
// taken outside the lock, so no number is given twice.
//
// Failures: CapacityExceeded above; update_bridge of an unknown id
// "not found: bridge 'x' not found"; set_held_action_state of an unknown
// number "not found: held action 99". Removing what is not stored succeeds.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "governance/evaluation.hpp"
#include "governance/model/org_model.hpp"
#include "governance/virn_error.hpp"

namespace quorvel::governance {

inline constexpr std::size_t kMaxStoreEntries = 10000;

// An action held for human review; the store writes `action_id` and `state`.
struct HeldAction {
  std::uint64_t action_id = 0;
  std::string role_address;
  std::string action;
  Context context;
  GovernanceVerdict original_verdict;
  ApprovalState state;
  UtcDateTime created_at;
  std::optional<std::string> data_source;
};

// An acting occupant designated for a vacant role, until it expires.
struct VacancyDesignation {
  Address role_address;
  std::string acting_occupant;
  std::string designated_by;
  UtcDateTime designated_at;
  UtcDateTime expires_at;
};

// The engine's compiled organisation; the store only holds a shared handle.
struct CompiledOrg;
using CompiledOrgHandle = std::shared_ptr<const CompiledOrg>;

template <class T>
using StoreResult = Result<T, StoreError>;

class EnvelopeStore {
 public:
  virtual ~EnvelopeStore() = default;
  virtual StoreResult<std::optional<RoleEnvelope>> get_role_envelope(const Address& role) const = 0;
  virtual StoreResult<void> save_role_envelope(RoleEnvelope envelope) = 0;
  virtual StoreResult<std::optional<TaskEnvelope>> get_task_envelope(const std::string& task_id) const = 0;
  virtual StoreResult<void> save_task_envelope(TaskEnvelope envelope) = 0;
  virtual StoreResult<void> delete_task_envelope(const std::string& task_id) = 0;
  // In the order of the addresses; an address without an envelope adds nothing.
  virtual StoreResult<std::vector<RoleEnvelope>> get_role_envelopes(std::span<const Address> roles) const = 0;
  virtual StoreResult<std::vector<RoleEnvelope>> list_role_envelopes() const = 0;
  virtual StoreResult<std::vector<TaskEnvelope>> list_task_envelopes() const = 0;
};

class ClearanceStore {
 public:
  virtual ~ClearanceStore() = default;
  virtual StoreResult<std::optional<RoleClearance>> get_clearance(const std::string& role_id) const = 0;
  virtual StoreResult<void> save_clearance(RoleClearance clearance) = 0;
  virtual StoreResult<void> remove_clearance(const std::string& role_id) = 0;
  virtual StoreResult<std::vector<RoleClearance>> list_clearances() const = 0;
};

class AccessPolicyStore {
 public:
  virtual ~AccessPolicyStore() = default;
  virtual StoreResult<std::vector<VirnBridge>> list_bridges() const = 0;
  virtual StoreResult<void> save_bridge(VirnBridge bridge) = 0;
  virtual StoreResult<std::optional<VirnBridge>> get_bridge(const std::string& id) const = 0;
  // Replaces the bridge stored under `id` in place (its write order kept).
  virtual StoreResult<void> update_bridge(const std::string& id, VirnBridge bridge) = 0;
  // Replaces the stored bridge only while its status is still Pending, in
  // one step under the store's lock: none when replaced, else the status
  // found (NotFound for no such id).
  virtual StoreResult<std::optional<BridgeApprovalStatus>> update_pending_bridge(const std::string& id,
                                                                                 VirnBridge bridge) = 0;
  virtual StoreResult<void> delete_bridge(const std::string& id) = 0;
  virtual StoreResult<std::vector<KnowledgeSharePolicy>> list_ksps() const = 0;
  virtual StoreResult<void> save_ksp(KnowledgeSharePolicy policy) = 0;
  virtual StoreResult<void> delete_ksp(const std::string& id) = 0;
};

class VacancyStore {
 public:
  virtual ~VacancyStore() = default;
  virtual StoreResult<void> save_designation(VacancyDesignation designation) = 0;
  virtual StoreResult<std::optional<VacancyDesignation>> get_designation(const std::string& role_address) const = 0;
  virtual StoreResult<void> remove_designation(const std::string& role_address) = 0;
  virtual StoreResult<std::vector<VacancyDesignation>> list_designations() const = 0;
};

class HeldActionStore {
 public:
  virtual ~HeldActionStore() = default;
  // The number given to the action (also written into its action_id).
  virtual StoreResult<std::uint64_t> insert_held_action(HeldAction action) = 0;
  virtual StoreResult<std::optional<HeldAction>> get_held_action(std::uint64_t action_id) const = 0;
  virtual StoreResult<void> set_held_action_state(std::uint64_t action_id, ApprovalState state) = 0;
  // Replaces the state only while it is still Pending, in one step under
  // the store's lock, and returns the state found: of concurrent
  // decisions on one action exactly one sees Pending.
  virtual StoreResult<ApprovalState> replace_pending_held_action_state(std::uint64_t action_id,
                                                                       ApprovalState state) = 0;
  virtual StoreResult<std::vector<HeldAction>> list_held_actions(bool pending_only) const = 0;
};

class OrgStore {
 public:
  virtual ~OrgStore() = default;
  virtual StoreResult<CompiledOrgHandle> load_org() const = 0;
  virtual StoreResult<void> save_org(CompiledOrgHandle org) = 0;
};

// An ordered map of at most kMaxStoreEntries records with a queue of its
// keys from least to most recently written. Not synchronised: the store
// that owns it holds the lock.
template <class Record>
class BoundedMap {
 public:
  enum class WhenFull { Refuse, EvictOldest };
  explicit BoundedMap(WhenFull when_full) : when_full_(when_full) {}

  StoreResult<void> save(std::string key, Record record) {
    if (auto it = records_.find(key); it != records_.end()) {
      forget_in_queue(key);
      it->second = std::move(record);
      order_.push_back(std::move(key));
      return {};
    }
    if (records_.size() >= kMaxStoreEntries) {
      if (when_full_ == WhenFull::Refuse) {
        return Err(StoreError(StoreError::CapacityExceeded{records_.size() + 1, kMaxStoreEntries}));
      }
      while (records_.size() >= kMaxStoreEntries && !order_.empty()) {
        records_.erase(order_.front());
        order_.pop_front();
      }
    }
    records_.emplace(key, std::move(record));
    order_.push_back(std::move(key));
    return {};
  }
  // Replaces a stored record without moving its key in the queue.
  bool replace(const std::string& key, Record record) {
    auto it = records_.find(key);
    if (it == records_.end()) return false;
    it->second = std::move(record);
    return true;
  }
  void remove(const std::string& key) {
    if (records_.erase(key) != 0) forget_in_queue(key);
  }
  const Record* find(const std::string& key) const {
    auto it = records_.find(key);
    return it == records_.end() ? nullptr : &it->second;
  }
  std::vector<Record> list() const {
    std::vector<Record> out;
    out.reserve(records_.size());
    for (const auto& [key, record] : records_) out.push_back(record);
    return out;
  }
  std::size_t size() const noexcept { return records_.size(); }

 private:
  void forget_in_queue(const std::string& key) {
    for (auto it = order_.begin(); it != order_.end(); ++it) {
      if (*it == key) {
        order_.erase(it);
        return;
      }
    }
  }

  WhenFull when_full_;
  std::map<std::string, Record, std::less<>> records_;
  std::deque<std::string> order_;
};

class MemoryEnvelopeStore final : public EnvelopeStore {
 public:
  StoreResult<std::optional<RoleEnvelope>> get_role_envelope(const Address& role) const override;
  StoreResult<void> save_role_envelope(RoleEnvelope envelope) override;
  StoreResult<std::optional<TaskEnvelope>> get_task_envelope(const std::string& task_id) const override;
  StoreResult<void> save_task_envelope(TaskEnvelope envelope) override;
  StoreResult<void> delete_task_envelope(const std::string& task_id) override;
  StoreResult<std::vector<RoleEnvelope>> get_role_envelopes(std::span<const Address> roles) const override;
  StoreResult<std::vector<RoleEnvelope>> list_role_envelopes() const override;
  StoreResult<std::vector<TaskEnvelope>> list_task_envelopes() const override;

 private:
  mutable std::shared_mutex mutex_;
  BoundedMap<RoleEnvelope> roles_{BoundedMap<RoleEnvelope>::WhenFull::Refuse};
  BoundedMap<TaskEnvelope> tasks_{BoundedMap<TaskEnvelope>::WhenFull::Refuse};
};

class MemoryClearanceStore final : public ClearanceStore {
 public:
  StoreResult<std::optional<RoleClearance>> get_clearance(const std::string& role_id) const override;
  StoreResult<void> save_clearance(RoleClearance clearance) override;
  StoreResult<void> remove_clearance(const std::string& role_id) override;
  StoreResult<std::vector<RoleClearance>> list_clearances() const override;

 private:
  mutable std::shared_mutex mutex_;
  BoundedMap<RoleClearance> clearances_{BoundedMap<RoleClearance>::WhenFull::Refuse};
};

class MemoryAccessPolicyStore final : public AccessPolicyStore {
 public:
  StoreResult<std::vector<VirnBridge>> list_bridges() const override;
  StoreResult<void> save_bridge(VirnBridge bridge) override;
  StoreResult<std::optional<VirnBridge>> get_bridge(const std::string& id) const override;
  StoreResult<void> update_bridge(const std::string& id, VirnBridge bridge) override;
  StoreResult<std::optional<BridgeApprovalStatus>> update_pending_bridge(const std::string& id,
                                                                         VirnBridge bridge) override;
  StoreResult<void> delete_bridge(const std::string& id) override;
  StoreResult<std::vector<KnowledgeSharePolicy>> list_ksps() const override;
  StoreResult<void> save_ksp(KnowledgeSharePolicy policy) override;
  StoreResult<void> delete_ksp(const std::string& id) override;

 private:
  mutable std::shared_mutex mutex_;
  BoundedMap<VirnBridge> bridges_{BoundedMap<VirnBridge>::WhenFull::Refuse};
  BoundedMap<KnowledgeSharePolicy> ksps_{BoundedMap<KnowledgeSharePolicy>::WhenFull::Refuse};
};

class MemoryVacancyStore final : public VacancyStore {
 public:
  StoreResult<void> save_designation(VacancyDesignation designation) override;
  StoreResult<std::optional<VacancyDesignation>> get_designation(const std::string& role_address) const override;
  StoreResult<void> remove_designation(const std::string& role_address) override;
  StoreResult<std::vector<VacancyDesignation>> list_designations() const override;

 private:
  mutable std::shared_mutex mutex_;
  BoundedMap<VacancyDesignation> designations_{BoundedMap<VacancyDesignation>::WhenFull::EvictOldest};
};

class MemoryHeldActionStore final : public HeldActionStore {
 public:
  StoreResult<std::uint64_t> insert_held_action(HeldAction action) override;
  StoreResult<std::optional<HeldAction>> get_held_action(std::uint64_t action_id) const override;
  StoreResult<void> set_held_action_state(std::uint64_t action_id, ApprovalState state) override;
  StoreResult<ApprovalState> replace_pending_held_action_state(std::uint64_t action_id,
                                                               ApprovalState state) override;
  StoreResult<std::vector<HeldAction>> list_held_actions(bool pending_only) const override;

 private:
  std::atomic<std::uint64_t> next_{1};
  mutable std::shared_mutex mutex_;
  std::map<std::uint64_t, HeldAction> actions_;
};

class MemoryOrgStore final : public OrgStore {
 public:
  explicit MemoryOrgStore(CompiledOrgHandle org = nullptr) : org_(std::move(org)) {}
  StoreResult<CompiledOrgHandle> load_org() const override;
  StoreResult<void> save_org(CompiledOrgHandle org) override;

 private:
  mutable std::shared_mutex mutex_;
  CompiledOrgHandle org_;
};

}  // namespace quorvel::governance
