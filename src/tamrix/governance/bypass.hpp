// BypassManager: the queue of actions governance holds and the decisions
// taken on them. A held action waits until a named principal approves it
// (a bypass record) or rejects it; one with a timeout can no longer be
// approved after its deadline.
//
//   BypassManager m;
//   auto id = m.hold(agent, "wire funds", std::chrono::seconds(1));
//   m.approve(id, "  Ada  ", "checked")   // record with approved_by "Ada"
//   m.approve(id, "Ada", "again")         // "... not found in pending queue"
//
// Approvals run the full principal check and store the trimmed name, so
// every bypass is attributed to somebody visible; rejections only refuse a
// blank name and keep it as given. An expired hold stays pending (and can
// be rejected) until an approval finds it late and drops it. A deadline
// past the representable date range cannot be checked, so an approval of
// such a hold is refused and the hold stays pending (it can be rejected).
//
// Thread safety: every member may be called from any thread. Three lists,
// each behind its own lock; a decision holds the pending lock and then its
// decision list's lock, always in that order.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/async/clock.hpp"
#include "common/result.hpp"
#include "common/time/utc_date_time.hpp"
#include "core/value/value.hpp"
#include "tamrix/executor/structured_llm/orchestration_error.hpp"

namespace quorvel::tamrix::governance {

using executor::OrchestrationError;

enum class HoldSource : std::uint8_t { Hold = 0, GovernanceVerdict = 1 };

// How long after its hold an action may still be approved: whole seconds
// over the full unsigned 64-bit range, and nanoseconds below a second.
struct HoldTimeout {
  std::uint64_t seconds = 0;
  std::uint32_t nanos = 0;  // below 1'000'000'000

  // `d` as a timeout; a negative duration counts as zero.
  static HoldTimeout of(std::chrono::nanoseconds d) noexcept;
  __int128 total_nanos() const noexcept { return __int128(seconds) * 1'000'000'000 + nanos; }
  friend bool operator==(const HoldTimeout&, const HoldTimeout&) = default;
};

struct HeldAction {
  std::string id;
  std::string agent_id;
  std::string action_description;
  common::time::UtcDateTime held_at;
  std::optional<HoldTimeout> timeout;  // none: never times out
  std::optional<core::Value> details;
  HoldSource source = HoldSource::Hold;
};

struct BypassRecord {
  std::string approved_by;  // trimmed
  std::string justification;
  std::string held_action_id;
  common::time::UtcDateTime approved_at;
  friend bool operator==(const BypassRecord&, const BypassRecord&) = default;
};

struct RejectionRecord {
  std::string rejected_by;  // as given
  std::string reason;
  std::string held_action_id;
  common::time::UtcDateTime rejected_at;
};

class BypassManager {
 public:
  // `clock` stamps holds and decisions and must outlive the manager.
  explicit BypassManager(common::async::Clock& clock = common::async::system_clock()) : clock_(clock) {}
  BypassManager(const BypassManager&) = delete;
  BypassManager& operator=(const BypassManager&) = delete;

  // Places a hold; gives its fresh id. Never fails.
  std::string hold(std::string_view agent_id, std::string_view action_description,
                   std::optional<HoldTimeout> timeout);
  // Places a hold raised by a governance verdict, without a timeout.
  std::string governance_hold(std::string_view agent_id, std::string_view action_description,
                              core::Value details);

  // Errors (GovernanceViolation): "approved_by <reason> (anonymous bypass
  // is blocked)"; "held action <id> not found in pending queue"; "held
  // action <id> has timed out and can no longer be approved" (the hold is
  // dropped); "held action <id> has a time-out beyond the representable
  // time range and cannot be approved" (the hold stays pending).
  Result<BypassRecord, OrchestrationError> approve(std::string_view held_id, std::string_view approved_by,
                                                   std::string_view justification);
  // Errors (GovernanceViolation): "rejected_by must not be empty (no
  // anonymous rejections)"; "held action <id> not found in pending queue".
  Result<void, OrchestrationError> reject(std::string_view held_id, std::string_view rejected_by,
                                          std::string_view reason);

  std::vector<HeldAction> pending_holds() const;
  std::vector<BypassRecord> approved() const;
  std::vector<RejectionRecord> rejected() const;
  std::size_t pending_count() const;
  std::size_t approved_count() const;
  std::size_t rejected_count() const;

 private:
  std::string place(HeldAction action);
  common::time::UtcDateTime now() const;

  common::async::Clock& clock_;
  mutable std::shared_mutex pending_mu_;
  std::vector<HeldAction> pending_;
  mutable std::shared_mutex approved_mu_;
  std::vector<BypassRecord> approved_;
  mutable std::shared_mutex rejected_mu_;
  std::vector<RejectionRecord> rejected_;
};

}  // namespace quorvel::tamrix::governance
