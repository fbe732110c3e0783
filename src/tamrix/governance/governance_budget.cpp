/*
 * Tracks a budget as two atomic microdollar totals, allocated and consumed, with a locked list of
 * events beside them. Each recording call converts its dollar amount, changes one total in a
 * compare-exchange loop and then logs what was really applied; a refused amount changes neither
 * total nor list. The dimension is only a label in events and errors: all dimensions draw on the
 * same two totals. Totals and list are updated in separate steps, so a reader can see a new total
 * before its event.
 */
#include "tamrix/governance/governance_budget.hpp"

#include <cmath>
#include <limits>
#include <mutex>

#include "common/float_text.hpp"
#include "tamrix/governance/governance_time.hpp"

namespace quorvel::tamrix::governance {

namespace {
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
// 2^64 as a double; every double at or above it is out of range.
constexpr double kTwoTo64 = 18446744073709551616.0;
}  // namespace

std::string BudgetAmountError::reason() const {
  switch (kind) {
    case Kind::NotFiniteOrNegative: return "allocation amount is non-finite: " + common::shortest_float(amount_usd);
    case Kind::OutOfRange:
      return "amount out of representable range: " + common::shortest_float(amount_usd) +
             " dollars exceeds the microdollar (u64) domain";
    case Kind::AllocationOverflow: return "allocated total would exceed the microdollar (u64) domain";
  }
  return {};
}

std::string BudgetAmountError::to_string() const {
  return dimension + ": " + common::shortest_float(amount_usd) + " is not a representable budget amount: " + reason();
}

// Rounds to the nearest microdollar: 1.25 gives 1,250,000, while 0.0000004 gives 0 and is
// accepted. The dimension serves only to label the error.
Result<std::uint64_t, BudgetAmountError> usd_to_governance_microdollars(double usd, std::string_view dimension) {
  if (!std::isfinite(usd) || (usd < 0.0)) {
    return Err(BudgetAmountError{BudgetAmountError::Kind::NotFiniteOrNegative, std::string(dimension), usd});
  }
  const double micros = std::round(usd * 1'000'000.0);
  // Must come before the cast, because converting a double of 2^64 or more to uint64_t is
  // undefined. It also catches a product that overflowed to infinity.
  if (micros >= kTwoTo64) {
    return Err(BudgetAmountError{BudgetAmountError::Kind::OutOfRange, std::string(dimension), usd});
  }
  return static_cast<std::uint64_t>(micros);
}

std::string_view GovernanceBudgetEventType::name() const noexcept {
  switch (code) {
    case Code::Allocation: return "allocation";
    case Code::Consumption: return "consumption";
    case Code::Reclamation: return "reclamation";
    case Code::WarningTriggered: return "warning_triggered";
  }
  return "allocation";
}

double budget_remaining_pct(std::uint64_t allocated, std::uint64_t consumed) noexcept {
  // Guards both the division by zero and the unsigned subtraction below, which would wrap if
  // consumption were the larger. For 200 allocated and 50 consumed the result is 75.
  if (allocated == 0 || consumed >= allocated) return 0.0;
  return static_cast<double>(allocated - consumed) / static_cast<double>(allocated) * 100.0;
}

void GovernanceBudgetTracker::log(std::string_view dimension, GovernanceBudgetEventType::Code code,
                                  std::uint64_t amount, std::optional<std::string> agent_id) {
  GovernanceBudgetEvent e{std::string(dimension), {code, {}}, amount, governance_now(), std::move(agent_id)};
  // The event is built before locking; list order is the order in which callers get this lock.
  std::unique_lock lock(mu_);
  events_.push_back(std::move(e));
}

Result<void, BudgetAmountError> GovernanceBudgetTracker::record_allocation(std::string_view dimension,
                                                                           double amount_usd,
                                                                           std::optional<std::string> agent_id) {
  auto amount = usd_to_governance_microdollars(amount_usd, dimension);
  if (!amount) return Err(std::move(amount.error()));
  const std::uint64_t add = amount.value();
  std::uint64_t cur = allocated_.load(std::memory_order_relaxed);
  do {
    // Compared by subtraction because cur + add could wrap. With the total 10 below the maximum,
    // adding 11 is refused and adding 10 fits.
    if (cur > kMax - add) {
      return Err(BudgetAmountError{BudgetAmountError::Kind::AllocationOverflow, std::string(dimension), amount_usd});
    }
  } while (!allocated_.compare_exchange_weak(cur, cur + add, std::memory_order_acq_rel));
  log(dimension, GovernanceBudgetEventType::Code::Allocation, add, std::move(agent_id));
  return {};
}

Result<ConsumptionOutcome, BudgetAmountError> GovernanceBudgetTracker::record_consumption(
    std::string_view dimension, double amount_usd, std::optional<std::string> agent_id) {
  auto amount = usd_to_governance_microdollars(amount_usd, dimension);
  if (!amount) return Err(std::move(amount.error()));
  const std::uint64_t add = amount.value();
  // A failed exchange below reloads cur, so each round judges the request against the latest
  // consumption.
  std::uint64_t cur = consumed_.load(std::memory_order_acquire);
  for (;;) {
    // Read again in every round, so an allocation made while this loop retries is counted.
    const std::uint64_t alloc = allocated_.load(std::memory_order_acquire);
    // Capped at the maximum, since a wrapped sum would look small and pass the test below.
    const std::uint64_t next = cur > kMax - add ? kMax : cur + add;
    // Going over is a normal outcome, not an error, and takes nothing: with 100 allocated and 90
    // consumed, a request for 20 reports 20 asked and 10 left, while a request for 10 succeeds and
    // uses the budget up.
    if (next > alloc) {
      return ConsumptionOutcome{ConsumptionExceeded{add, cur >= alloc ? 0 : alloc - cur}};
    }
    if (consumed_.compare_exchange_weak(cur, next, std::memory_order_acq_rel)) break;
  }
  log(dimension, GovernanceBudgetEventType::Code::Consumption, add, std::move(agent_id));
  return ConsumptionOutcome{ConsumptionRecorded{add}};
}

Result<std::uint64_t, BudgetAmountError> GovernanceBudgetTracker::record_reclamation(
    std::string_view dimension, double amount_usd, std::optional<std::string> agent_id) {
  auto amount = usd_to_governance_microdollars(amount_usd, dimension);
  if (!amount) return Err(std::move(amount.error()));
  std::uint64_t cur = consumed_.load(std::memory_order_acquire);
  std::uint64_t back = 0;
  do {
    // Gives back no more than was consumed, worked out anew each round: with 30 consumed, a
    // reclamation of 50 applies, logs and returns 30. The allocated total is untouched.
    back = std::min(cur, amount.value());
  } while (!consumed_.compare_exchange_weak(cur, cur - back, std::memory_order_acq_rel));
  log(dimension, GovernanceBudgetEventType::Code::Reclamation, back, std::move(agent_id));
  return back;
}

std::vector<GovernanceBudgetEvent> GovernanceBudgetTracker::events() const {
  std::shared_lock lock(mu_);
  return {events_.begin(), events_.end()};
}

// Clears events of every kind, allocations included, yet leaves the allocated total standing.
void GovernanceBudgetTracker::reset_consumption() {
  consumed_.store(0, std::memory_order_release);
  std::unique_lock lock(mu_);
  events_.clear();
}

bool GovernanceBudgetTracker::is_exhausted() const noexcept {
  const std::uint64_t a = allocated();
  // A budget with nothing allocated counts as exhausted, the same rule snapshot applies.
  return a == 0 || consumed() >= a;
}

GovernanceBudgetSnapshot GovernanceBudgetTracker::snapshot() const {
  // Each total is read once and reused, so the zone, percentage and amounts in one snapshot agree
  // with each other.
  const std::uint64_t a = allocated();
  const std::uint64_t c = consumed();
  BudgetDimensionSnapshot d;
  d.name = "financial";
  d.allocated = static_cast<double>(a) / 1'000'000.0;
  d.consumed = static_cast<double>(c) / 1'000'000.0;
  GovernanceBudgetSnapshot s;
  s.total_cost_microdollars = c;
  if (a == 0 || c >= a) {
    d.zone = "blocked";
    s.is_exhausted = true;
  } else {
    d.remaining_pct = budget_remaining_pct(a, c);
    const double ratio = static_cast<double>(c) / static_cast<double>(a);
    // Lower bounds are inclusive and tested from the top down: 80 of 100 consumed is "flagged", 95
    // is "held". Full use never gets here, as it was "blocked" above.
    d.zone = ratio >= 0.95 ? "held" : ratio >= 0.80 ? "flagged" : ratio >= 0.60 ? "warning" : "normal";
  }
  s.dimensions.push_back(std::move(d));
  s.timestamp = governance_now();
  return s;
}

}  // namespace quorvel::tamrix::governance
