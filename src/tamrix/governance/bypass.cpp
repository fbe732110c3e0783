/*
 * Holds actions in a pending queue until someone approves or rejects them, then moves the outcome
 * to the approved or rejected list. Both kinds of hold enter through one helper that gives the id
 * and the start time. No timer runs here: a deadline is looked at only when an approval is tried,
 * so an expired action stays pending until then or until it is rejected. Each list has its own
 * lock, and a decision takes the pending lock before that of its target list.
 */
#include "tamrix/governance/bypass.hpp"

#include <algorithm>
#include <mutex>

#include "common/uuid.hpp"
#include "common/white_space.hpp"
#include "ovex/identifiers.hpp"

namespace quorvel::tamrix::governance {

namespace {
// Shared by approval and rejection; an id that was already decided gives the same text as one that
// never existed.
std::string not_found(std::string_view id) {
  return "held action " + std::string(id) + " not found in pending queue";
}

// The cast comes before the multiplication so that the product is formed in 128 bits. For example,
// 3 seconds and 5 nanos give 3,000,000,005.
__int128 instant_nanos(const common::time::UtcDateTime& t) noexcept {
  return __int128(t.seconds) * 1'000'000'000 + t.nanos;
}

// The last instant a date can name; a deadline past it has no date, so
// whether it has passed is not something an approval may guess.
__int128 last_instant_nanos() noexcept {
  static const __int128 last = instant_nanos(
      *common::time::UtcDateTime::from_civil(common::time::UtcDateTime::kMaxYear, 12, 31, 23, 59, 59, 999'999'999));
  return last;
}

enum class Deadline { open, passed, beyond_range };

// Where `now` stands against held_at + timeout, computed in 128 bits so
// that no timeout the type holds can overflow.
Deadline deadline_state(const HeldAction& a, const common::time::UtcDateTime& now) {
  // No time-out means the action can be approved at any later time.
  if (!a.timeout) return Deadline::open;
  const __int128 deadline = instant_nanos(a.held_at) + a.timeout->total_nanos();
  if (deadline > last_instant_nanos()) return Deadline::beyond_range;
  // The deadline itself still counts as open: held at second 100 with a time-out of 30 seconds, an
  // approval at exactly 130 passes and one a nanosecond later does not.
  return instant_nanos(now) > deadline ? Deadline::passed : Deadline::open;
}
}  // namespace

// Splits the duration into whole seconds and the rest: 1,500,000,000 ns becomes 1 and 500,000,000.
// Zero and negative durations return early, so the casts to unsigned see only positive values.
HoldTimeout HoldTimeout::of(std::chrono::nanoseconds d) noexcept {
  if (d.count() <= 0) return {};
  return {static_cast<std::uint64_t>(d.count() / 1'000'000'000), static_cast<std::uint32_t>(d.count() % 1'000'000'000)};
}

common::time::UtcDateTime BypassManager::now() const {
  return common::time::UtcDateTime::from_system(clock_.system_now());
}

// Overwrites the id and start time whatever the caller put there. The id is copied out before the
// action is moved into the queue, since it is also the return value.
std::string BypassManager::place(HeldAction action) {
  action.id = common::uuid_v4();
  action.held_at = now();
  std::string id = action.id;
  std::unique_lock lock(pending_mu_);
  pending_.push_back(std::move(action));
  return id;
}

std::string BypassManager::hold(std::string_view agent_id, std::string_view action_description,
                                std::optional<HoldTimeout> timeout) {
  HeldAction a;
  a.agent_id = std::string(agent_id);
  a.action_description = std::string(action_description);
  a.timeout = timeout;
  a.source = HoldSource::Hold;
  return place(std::move(a));
}

// Sets no time-out, so a hold placed this way does not expire and waits for an explicit decision.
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
  // The approval time is taken before the locks, and the deadline is judged against it, so time
  // spent waiting for a lock does not count against the approver.
  BypassRecord rec{std::string(common::trim_white_space(approved_by)), std::string(justification),
                   std::string(held_id), now()};
  // Both locks stay held until the end, so no reader can find the action approved while it is
  // still listed as pending.
  std::unique_lock pending_lock(pending_mu_);
  std::unique_lock approved_lock(approved_mu_);
  auto it = std::find_if(pending_.begin(), pending_.end(), [&](const HeldAction& a) { return a.id == held_id; });
  if (it == pending_.end()) return Err(OrchestrationError::governance_violation(not_found(held_id)));
  const Deadline deadline = deadline_state(*it, rec.approved_at);
  // Returns before the erase, so the action stays in the queue and can still be rejected.
  if (deadline == Deadline::beyond_range) {
    return Err(OrchestrationError::governance_violation(
        "held action " + std::string(held_id) +
        " has a time-out beyond the representable time range and cannot be approved"));
  }
  // An expired action is removed as well, although the call fails: a second attempt then gets the
  // "not found" error. The deadline was computed beforehand because `it` is invalid from here on.
  pending_.erase(it);
  if (deadline == Deadline::passed) {
    return Err(OrchestrationError::governance_violation("held action " + std::string(held_id) +
                                                        " has timed out and can no longer be approved"));
  }
  approved_.push_back(rec);
  return rec;
}

Result<void, OrchestrationError> BypassManager::reject(std::string_view held_id, std::string_view rejected_by,
                                                       std::string_view reason) {
  // Trimming serves the test only, so a name of nothing but white space is refused; an accepted
  // name is stored as passed.
  if (common::trim_white_space(rejected_by).empty()) {
    return Err(OrchestrationError::governance_violation("rejected_by must not be empty (no anonymous rejections)"));
  }
  std::unique_lock pending_lock(pending_mu_);
  std::unique_lock rejected_lock(rejected_mu_);
  auto it = std::find_if(pending_.begin(), pending_.end(), [&](const HeldAction& a) { return a.id == held_id; });
  if (it == pending_.end()) return Err(OrchestrationError::governance_violation(not_found(held_id)));
  // Rejection does not look at the deadline, so expired actions and those with an unrepresentable
  // deadline can be cleared this way.
  pending_.erase(it);
  rejected_.push_back({std::string(rejected_by), std::string(reason), std::string(held_id), now()});
  return {};
}

// Returns a copy, so an action listed here may already be decided by the time the caller acts on
// it.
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
