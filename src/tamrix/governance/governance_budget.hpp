// GovernanceBudgetTracker: the money budget of one governed orchestration
// in whole microdollars: what was allocated, what was consumed, and a log
// of every booking. Consumption that would pass the allocation is refused
// and not booked; a snapshot names the zone the spend has reached.
//
//   GovernanceBudgetTracker t(10'000'000);           // 10 USD
//   t.record_consumption("financial", 4.0, {});       // recorded 4,000,000
//   t.record_consumption("financial", 6.5, {});       // exceeded: remaining 6,000,000
//   t.snapshot().dimensions[0].zone                   // "held" (at 40 %: "normal")
//
// Dollars become microdollars rounded half away from zero; NaN, infinities
// and negative amounts (negative zero aside) are refused, and so is a
// result of 2^64 or more. An allocation that would carry the allocated
// total past 2^64 - 1 is refused: wrapping would shrink the budget, and a
// silent cap would book an amount that was never added.
//
// Thread safety: every member may be called from any thread. The counters
// are atomics (allocation one add, consumption and reclamation
// compare-exchange loops, so the refusal test is made against the values
// swapped); the event log sits behind its own lock and is appended after
// the counter moved, so under contention its order may differ from the
// order of the counter updates. Counter reads take no lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.hpp"
#include "common/time/utc_date_time.hpp"

namespace quorvel::tamrix::governance {

// A dollar amount that has no microdollar count.
struct BudgetAmountError {
  enum class Kind : std::uint8_t { NotFiniteOrNegative, OutOfRange, AllocationOverflow };
  Kind kind = Kind::NotFiniteOrNegative;
  std::string dimension;
  double amount_usd = 0.0;
  // "allocation amount is non-finite: -1" (NaN and infinities alike),
  // "amount out of representable range: <amount> dollars exceeds the
  // microdollar (u64) domain", "allocated total would exceed the
  // microdollar (u64) domain".
  std::string reason() const;
  // "<dimension>: <amount> is not a representable budget amount: <reason>".
  std::string to_string() const;
  friend bool operator==(const BudgetAmountError&, const BudgetAmountError&) = default;
};

// round(usd x 1e6), halves away from zero. Errors: NotFiniteOrNegative,
// OutOfRange (with `dimension` carried into the error).
Result<std::uint64_t, BudgetAmountError> usd_to_governance_microdollars(double usd, std::string_view dimension = {});

struct GovernanceBudgetEventType {
  enum class Code : std::uint8_t { Allocation, Consumption, Reclamation, WarningTriggered };
  Code code = Code::Allocation;
  std::string zone;  // WarningTriggered only
  // "allocation", "consumption", "reclamation", "warning_triggered".
  std::string_view name() const noexcept;
  friend bool operator==(const GovernanceBudgetEventType&, const GovernanceBudgetEventType&) = default;
};

struct GovernanceBudgetEvent {
  std::string dimension;
  GovernanceBudgetEventType event_type;
  std::uint64_t amount_microdollars = 0;
  common::time::UtcDateTime timestamp;
  std::optional<std::string> agent_id;
};

struct BudgetDimensionSnapshot {
  std::string name;
  std::string zone;  // "normal", "warning", "flagged", "held", "blocked"
  double allocated = 0.0;  // US dollars
  double consumed = 0.0;
  double remaining_pct = 0.0;
};

struct GovernanceBudgetSnapshot {
  std::vector<BudgetDimensionSnapshot> dimensions;
  common::time::UtcDateTime timestamp;
  std::uint64_t total_cost_microdollars = 0;
  bool is_exhausted = false;
};

struct ConsumptionRecorded {
  std::uint64_t booked = 0;
};
struct ConsumptionExceeded {
  std::uint64_t requested = 0;
  std::uint64_t remaining = 0;
};
using ConsumptionOutcome = std::variant<ConsumptionRecorded, ConsumptionExceeded>;

// The remaining share in percent: 0 with nothing allocated, else
// (allocated - consumed, not below 0) / allocated x 100.
double budget_remaining_pct(std::uint64_t allocated, std::uint64_t consumed) noexcept;

class GovernanceBudgetTracker {
 public:
  explicit GovernanceBudgetTracker(std::uint64_t allocated_microdollars) : allocated_(allocated_microdollars) {}
  GovernanceBudgetTracker(const GovernanceBudgetTracker&) = delete;
  GovernanceBudgetTracker& operator=(const GovernanceBudgetTracker&) = delete;

  // Adds to the allocation and logs an Allocation. Errors: the
  // conversion's, AllocationOverflow when the total would pass 2^64 - 1; a
  // refused amount changes nothing.
  Result<void, BudgetAmountError> record_allocation(std::string_view dimension, double amount_usd,
                                                    std::optional<std::string> agent_id);
  // Books the amount unless consumed would then pass the allocation
  // (reaching it exactly is allowed); a refusal books and logs nothing.
  Result<ConsumptionOutcome, BudgetAmountError> record_consumption(std::string_view dimension, double amount_usd,
                                                                   std::optional<std::string> agent_id);
  // Gives back up to the amount, never below zero consumed; logs and
  // returns what was actually reclaimed.
  Result<std::uint64_t, BudgetAmountError> record_reclamation(std::string_view dimension, double amount_usd,
                                                              std::optional<std::string> agent_id);

  std::vector<GovernanceBudgetEvent> events() const;
  // Consumption back to 0 and the event list emptied (under the write
  // lock); the allocation stays. Runs of one owner start from here.
  void reset_consumption();
  // The "financial" dimension with its zone, read from the two counters.
  GovernanceBudgetSnapshot snapshot() const;

  std::uint64_t allocated() const noexcept { return allocated_.load(std::memory_order_acquire); }
  std::uint64_t consumed() const noexcept { return consumed_.load(std::memory_order_acquire); }
  double remaining_pct() const noexcept { return budget_remaining_pct(allocated(), consumed()); }
  bool is_exhausted() const noexcept;

 private:
  void log(std::string_view dimension, GovernanceBudgetEventType::Code code, std::uint64_t amount,
           std::optional<std::string> agent_id);

  std::atomic<std::uint64_t> allocated_;
  std::atomic<std::uint64_t> consumed_{0};
  mutable std::shared_mutex mu_;
  // A deque: the log only grows, and appending never moves what is there.
  std::deque<GovernanceBudgetEvent> events_;
};

}  // namespace quorvel::tamrix::governance
