// AccountabilityTracker: which agents stand at a role address of the
// governance organisation, and what each agent did there with what
// outcome. A role address is a chain of department (D), team (T) and role
// (R) segments with numbers: "D1-R1", "D1-T1-R1", "R1-R2".
//
//   AccountabilityTracker t;
//   t.assign("D1-R1", b); t.assign("D1-R1", a); t.assign("D1-R1", b);
//   t.lookup("D1-R1")                          // [a, b]: sorted, once each
//   t.record_action("D1-R1", a, "review", AccountabilityOutcome::success());
//   t.records_for_address("d1-r1")             // []: stores compare bytes
//
// The grammar ignores letter case but the stores do not: "d1-r1" and
// "D1-R1" both validate and are two keys. Ids are 36-character lower-case
// UUID texts, so their text order is the byte order of the UUIDs.
//
// Thread safety: every member may be called from any thread; no member
// holds two locks at once. Assignments live in a sharded map (one shard
// lock per call); records in one append-only list behind a reader-writer
// lock, held exclusively for the append only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/async/sharded_map.hpp"
#include "common/result.hpp"
#include "common/time/utc_date_time.hpp"
#include "tamrix/executor/structured_llm/orchestration_error.hpp"

namespace quorvel::tamrix::governance {

using executor::OrchestrationError;

struct AccountabilityOutcome {
  enum class Kind : std::uint8_t { Success, Failure, Escalated, Cascaded };
  Kind kind = Kind::Success;
  std::string detail;  // Failure and Escalated only

  static AccountabilityOutcome success() { return {Kind::Success, {}}; }
  static AccountabilityOutcome failure(std::string detail) { return {Kind::Failure, std::move(detail)}; }
  static AccountabilityOutcome escalated(std::string detail) { return {Kind::Escalated, std::move(detail)}; }
  static AccountabilityOutcome cascaded() { return {Kind::Cascaded, {}}; }
  // "success", "failure", "escalated", "cascaded".
  std::string_view name() const noexcept;
  friend bool operator==(const AccountabilityOutcome&, const AccountabilityOutcome&) = default;
};

struct AccountabilityRecord {
  AccountabilityOutcome outcome;
  std::string address;  // as passed in
  std::string action;
  std::string agent_id;
  common::time::UtcDateTime timestamp;
  friend bool operator==(const AccountabilityRecord&, const AccountabilityRecord&) = default;
};

class AccountabilityTracker {
 public:
  AccountabilityTracker() = default;
  AccountabilityTracker(const AccountabilityTracker&) = delete;
  AccountabilityTracker& operator=(const AccountabilityTracker&) = delete;

  // Errors (GovernanceViolation): "address must not be empty";
  // "invalid D/T/R address format: '<address>'. Expected VIRN pattern like
  // D1-R1 or D1-T1-R1". Numbers are any Unicode decimal digits.
  static Result<void, OrchestrationError> validate_address(std::string_view address);

  // Adds the agent to the address's sorted list (once). Errors: validation.
  Result<void, OrchestrationError> assign(std::string_view address, std::string_view agent_id);
  // True when an entry was removed; an address left empty disappears.
  bool unassign(std::string_view address, std::string_view agent_id);
  // The sorted list at the address; empty when none.
  std::vector<std::string> lookup(std::string_view address) const;

  // Appends one record stamped now. Errors: validation (nothing appended).
  Result<void, OrchestrationError> record_action(std::string_view address, std::string_view agent_id,
                                                 std::string_view action, AccountabilityOutcome outcome);
  Result<void, OrchestrationError> record_outcome(std::string_view agent_id, AccountabilityOutcome outcome,
                                                  std::string_view address, std::string_view action) {
    return record_action(address, agent_id, action, std::move(outcome));
  }
  // Copies of the matching records in insertion order.
  std::vector<AccountabilityRecord> records_for_agent(std::string_view agent_id) const;
  std::vector<AccountabilityRecord> records_for_address(std::string_view address) const;

  std::size_t record_count() const;
  std::size_t assignment_count() const { return assignments_.size(); }

 private:
  common::async::ShardedMap<std::vector<std::string>> assignments_{16};
  mutable std::shared_mutex mu_;
  std::vector<AccountabilityRecord> records_;
};

}  // namespace quorvel::tamrix::governance
