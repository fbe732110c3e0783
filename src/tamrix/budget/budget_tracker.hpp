// BudgetTracker: a pre-allocated microdollar budget with reservations,
// commitments and a one-shot threshold alert; UnifiedBudgetTracker: a
// BudgetTracker and a CostTracker, each costed call also committed
// against the budget.
//
//   BudgetTracker b(1'000'000);
//   b.try_reserve(600'000);   // ok
//   b.try_reserve(400'001);
//     // -> "budget exceeded: cannot reserve 400001 microdollars (allocated=1000000,
//     //     reserved=600000, committed=0, remaining=400000)"
//   b.set_threshold(0.8, [](const BudgetSnapshot& s) { ... });   // fires at most once
//
// `committed` and `reserved` live in one 16-byte word changed only by
// compare-exchange, so they always move together and a reader never sees
// half an update. A reservation is accepted while reserved + amount +
// committed <= allocated (an exact fit included); a commitment is never
// refused (an overage is committed, saturating). After each change the
// threshold check runs with the values just written: when a threshold is
// registered, allocated is not 0 and (reserved + committed) / allocated >=
// the threshold, the first tracker-wide crossing calls the callback once,
// on the crossing thread. Nothing clears the fired flag.
//
// Thread-safe and lock-free. The callback must not throw.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "tamrix/budget/cost_tracker.hpp"
#include "tamrix/error/budget_reservation_refusal.hpp"

namespace quorvel::tamrix {

struct BudgetSnapshot {
  std::uint64_t allocated = 0;
  std::uint64_t reserved = 0;
  std::uint64_t committed = 0;
  friend bool operator==(const BudgetSnapshot&, const BudgetSnapshot&) = default;
};

class BudgetTracker {
 public:
  using ThresholdCallback = std::function<void(const BudgetSnapshot&)>;

  explicit BudgetTracker(std::uint64_t allocated_microdollars);
  // A fresh tracker standing where `restored` stood, its values taken as
  // they are (an amount reserved stays reserved); no threshold.
  explicit BudgetTracker(const BudgetSnapshot& restored);
  ~BudgetTracker();
  BudgetTracker(const BudgetTracker&) = delete;
  BudgetTracker& operator=(const BudgetTracker&) = delete;

  // Reserves `amount`, or refuses with the figures of a fresh read and
  // changes nothing.
  Result<void, BudgetReservationRefusal> try_reserve(std::uint64_t amount);
  // Adds `amount` to committed (saturating); gives the pair written.
  BudgetSnapshot commit(std::uint64_t amount);
  // In one update: reserved -= reserved_amount (floored at 0), committed +=
  // actual_amount (saturating).
  BudgetSnapshot record(std::uint64_t reserved_amount, std::uint64_t actual_amount);
  // Registers the alert; false (and nothing changes) when one is registered.
  // The caller checks `threshold_pct`.
  bool set_threshold(double threshold_pct, ThresholdCallback callback);

  std::uint64_t allocated() const noexcept { return allocated_; }
  BudgetSnapshot snapshot() const noexcept;
  // allocated - reserved - committed, each subtraction floored at 0.
  std::uint64_t remaining() const noexcept;
  bool threshold_fired() const noexcept { return fired_.load(); }

 private:
  struct Threshold {
    double pct;
    ThresholdCallback callback;
  };
  void check_threshold(std::uint64_t reserved, std::uint64_t committed);

  std::uint64_t allocated_;
  alignas(16) mutable unsigned __int128 pair_ = 0;  // committed low, reserved high
  std::atomic<Threshold*> threshold_{nullptr};
  std::atomic<bool> fired_{false};
};

struct UnifiedCostRecord {
  std::string model;
  TokenUsage usage;
  double cost_usd = 0;
  double remaining_usd = 0;
  friend bool operator==(const UnifiedCostRecord&, const UnifiedCostRecord&) = default;
};

class UnifiedBudgetTracker {
 public:
  UnifiedBudgetTracker(std::uint64_t allocated_microdollars, CostConfig pricing,
                       std::optional<double> budget_limit_usd)
      : budget_(allocated_microdollars), costs_(std::move(pricing), budget_limit_usd) {}
  // The budget standing where `restored` stood; the costs start afresh.
  UnifiedBudgetTracker(const BudgetSnapshot& restored, CostConfig pricing, std::optional<double> budget_limit_usd)
      : budget_(restored), costs_(std::move(pricing), budget_limit_usd) {}

  // Records the call on the cost tracker (its errors as they are), commits
  // its cost against the budget and gives what remains in USD.
  Result<UnifiedCostRecord, CostError> record_usage(std::string_view model, const TokenUsage& usage);

  BudgetTracker& budget() noexcept { return budget_; }
  CostTracker& costs() noexcept { return costs_; }

 private:
  BudgetTracker budget_;
  CostTracker costs_;
};

}  // namespace quorvel::tamrix
