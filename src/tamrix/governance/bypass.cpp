#include "tamrix/governance/bypass.hpp"

#include <algorithm>
#include <mutex>

#include "common/uuid.hpp"
#include "common/white_space.hpp"
#include "ovex/identifiers.hpp"
#include "tamrix/governance/governance_time.hpp"

namespace quorvel::tamrix::governance {

namespace {
std::string not_found(std::string_view id) {
  return "held action " + std::string(id) + " not found in pending queue";
}

// held_at + timeout is before now, compared without forming a date that may
// not exist: the timeout is set against the time that has passed instead.
bool expired(const HeldAction& a, const common::time::UtcDateTime& now) {
  if (!a.timeout) return false;
  return nanos_between(a.held_at, now) > __int128(a.timeout->count());
}
}  // namespace

common::time::UtcDateTime BypassManager::now() const {
  return common::time::UtcDateTime::from_system(clock_.system_now());
}

std::string BypassManager::place(HeldAction action) {
  action.id = common::uuid_v4();
  action.held_at = now();
  std::string id = action.id;
  std::unique_lock lock(pending_mu_);
  pending_.push_back(std::move(action));
  return id;
}

std::string BypassManager::hold(std::string_view agent_id, std::string_view action_description,
                                std::optional<std::chrono::nanoseconds> timeout) {
  HeldAction a;
  a.agent_id = std::string(agent_id);
  a.action_description = std::string(action_description);
  a.timeout = timeout;
  a.source = HoldSource::Hold;
  return place(std::move(a));
}

std::string BypassManager::governance_hold(std::string_view agent_id, std::string_view action_description,
                                           core::Value details) {
  HeldAction a;
  a.agent_id = std::string(agent_id);
  a.action_description = std::string(action_description);
  a.details = std::move(details);
  a.source = HoldSource::GovernanceVerdict;
  return place(std::move(a));
}

Result<BypassRecord, OrchestrationError> BypassManager::approve(std::string_view held_id,
                                                                std::string_view approved_by,
                                                                std::string_view justification) {
  if (auto v = ovex::validate_principal_identifier(approved_by); !v) {
    return Err(OrchestrationError::governance_violation("approved_by " + std::string(v.error()) +
                                                        " (anonymous bypass is blocked)"));
  }
  BypassRecord rec{std::string(common::trim_white_space(approved_by)), std::string(justification),
                   std::string(held_id), now()};
  std::unique_lock pending_lock(pending_mu_);
  std::unique_lock approved_lock(approved_mu_);
  auto it = std::find_if(pending_.begin(), pending_.end(), [&](const HeldAction& a) { return a.id == held_id; });
  if (it == pending_.end()) return Err(OrchestrationError::governance_violation(not_found(held_id)));
  const bool late = expired(*it, rec.approved_at);
  pending_.erase(it);
  if (late) {
    return Err(OrchestrationError::governance_violation("held action " + std::string(held_id) +
                                                        " has timed out and can no longer be approved"));
  }
  approved_.push_back(rec);
  return rec;
}

Result<void, OrchestrationError> BypassManager::reject(std::string_view held_id, std::string_view rejected_by,
                                                       std::string_view reason) {
  if (common::trim_white_space(rejected_by).empty()) {
    return Err(OrchestrationError::governance_violation("rejected_by must not be empty (no anonymous rejections)"));
  }
  std::unique_lock pending_lock(pending_mu_);
  std::unique_lock rejected_lock(rejected_mu_);
  auto it = std::find_if(pending_.begin(), pending_.end(), [&](const HeldAction& a) { return a.id == held_id; });
  if (it == pending_.end()) return Err(OrchestrationError::governance_violation(not_found(held_id)));
  pending_.erase(it);
  rejected_.push_back({std::string(rejected_by), std::string(reason), std::string(held_id), now()});
  return {};
}

std::vector<HeldAction> BypassManager::pending_holds() const {
  std::shared_lock lock(pending_mu_);
  return pending_;
}
std::vector<BypassRecord> BypassManager::approved() const {
  std::shared_lock lock(approved_mu_);
  return approved_;
}
std::vector<RejectionRecord> BypassManager::rejected() const {
  std::shared_lock lock(rejected_mu_);
  return rejected_;
}
std::size_t BypassManager::pending_count() const {
  std::shared_lock lock(pending_mu_);
  return pending_.size();
}
std::size_t BypassManager::approved_count() const {
  std::shared_lock lock(approved_mu_);
  return approved_.size();
}
std::size_t BypassManager::rejected_count() const {
  std::shared_lock lock(rejected_mu_);
  return rejected_.size();
}

}  // namespace quorvel::tamrix::governance
