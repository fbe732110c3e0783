/*
 * Keeps reserved and committed microdollars in one 128-bit word and changes them by
 * compare-exchange. Each update reads the word, works out the new pair, tries to swap it in, and
 * starts again from the value found if another thread got there first. After a successful swap the
 * same thread hands the pair it wrote to check_threshold, which may run the registered callback.
 * UnifiedBudgetTracker prices a call through its cost tracker, then commits the amount here.
 */
#include "tamrix/budget/budget_tracker.hpp"

#include <limits>
#include <utility>

// The ledger pair moves as one 16-byte word; the build must give a
// lock-free 16-byte compare-exchange (cmpxchg16b, -mcx16) rather than
// libatomic's lock table, or reservations would take a hidden lock.
#if !defined(__GCC_HAVE_SYNC_COMPARE_AND_SWAP_16)
#error "the budget ledger needs a lock-free 16-byte compare-exchange (-mcx16)"
#endif

namespace quorvel::tamrix {
namespace {

using Word = unsigned __int128;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// pack(5, 3) is 3 * 2^64 + 5; the accessors below undo it, the narrowing cast keeping the low 64
// bits.
Word pack(std::uint64_t committed, std::uint64_t reserved) { return (Word{reserved} << 64) | Word{committed}; }
std::uint64_t committed_of(Word w) { return static_cast<std::uint64_t>(w); }
std::uint64_t reserved_of(Word w) { return static_cast<std::uint64_t>(w >> 64); }

// A full-barrier read of the whole word: a compare-exchange that writes
// back what it found.
Word load(Word* w) { return __sync_val_compare_and_swap(w, Word{0}, Word{0}); }
// Replaces `expected` by `desired`; on contention `expected` becomes what was there.
bool exchange(Word* w, Word& expected, Word desired) {
  const Word seen = __sync_val_compare_and_swap(w, expected, desired);
  if (seen == expected) return true;
  expected = seen;
  return false;
}

// Compares with kMax - a, which cannot wrap, before making the addition that could.
std::uint64_t saturating_sum(std::uint64_t a, std::uint64_t b) { return b > kMax - a ? kMax : a + b; }
std::uint64_t floored_diff(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

}  // namespace

BudgetTracker::BudgetTracker(std::uint64_t allocated_microdollars) : allocated_(allocated_microdollars) {}

BudgetTracker::BudgetTracker(const BudgetSnapshot& restored)
    : allocated_(restored.allocated), pair_(pack(restored.committed, restored.reserved)) {}

BudgetTracker::~BudgetTracker() { delete threshold_.load(); }

Result<void, BudgetReservationRefusal> BudgetTracker::try_reserve(std::uint64_t amount) {
  Word seen = load(&pair_);
  for (;;) {
    const std::uint64_t committed = committed_of(seen);
    const std::uint64_t reserved = reserved_of(seen);
    // The second test is reached only when reserved + amount fits, so neither sum wraps. With
    // allocated 1000000, reserved 600000 and nothing committed, an amount of 400000 passes and
    // 400001 is refused.
    const bool overflows = amount > kMax - reserved || reserved + amount > kMax - committed;
    if (overflows || reserved + amount + committed > allocated_) {
      // Another thread may have moved the ledger since `seen`, so the reported figures can differ
      // from those that caused the refusal.
      const Word fresh = load(&pair_);
      return Err(BudgetReservationRefusal{
          amount, allocated_, reserved_of(fresh), committed_of(fresh),
          floored_diff(floored_diff(allocated_, reserved_of(fresh)), committed_of(fresh))});
    }
    if (exchange(&pair_, seen, pack(committed, reserved + amount))) {
      check_threshold(reserved + amount, committed);
      return {};
    }
  }
}

BudgetSnapshot BudgetTracker::commit(std::uint64_t amount) {
  Word seen = load(&pair_);
  for (;;) {
    const std::uint64_t committed = saturating_sum(committed_of(seen), amount);
    if (exchange(&pair_, seen, pack(committed, reserved_of(seen)))) {
      check_threshold(reserved_of(seen), committed);
      return BudgetSnapshot{allocated_, reserved_of(seen), committed};
    }
  }
}

BudgetSnapshot BudgetTracker::record(std::uint64_t reserved_amount, std::uint64_t actual_amount) {
  Word seen = load(&pair_);
  for (;;) {
    const std::uint64_t reserved = floored_diff(reserved_of(seen), reserved_amount);
    const std::uint64_t committed = saturating_sum(committed_of(seen), actual_amount);
    if (exchange(&pair_, seen, pack(committed, reserved))) {
      check_threshold(reserved, committed);
      return BudgetSnapshot{allocated_, reserved, committed};
    }
  }
}

bool BudgetTracker::set_threshold(double threshold_pct, ThresholdCallback callback) {
  auto slot = std::make_unique<Threshold>(Threshold{threshold_pct, std::move(callback)});
  Threshold* expected = nullptr;
  // Only the first registration finds null; a later one fails here and its unique_ptr frees the
  // unused slot. On success release() must follow, or the published object would be destroyed on
  // return; the destructor deletes it instead.
  if (!threshold_.compare_exchange_strong(expected, slot.get())) return false;
  slot.release();
  return true;
}

BudgetSnapshot BudgetTracker::snapshot() const noexcept {
  const Word w = load(&pair_);
  return BudgetSnapshot{allocated_, reserved_of(w), committed_of(w)};
}

std::uint64_t BudgetTracker::remaining() const noexcept {
  const BudgetSnapshot s = snapshot();
  return floored_diff(floored_diff(s.allocated, s.reserved), s.committed);
}

void BudgetTracker::check_threshold(std::uint64_t reserved, std::uint64_t committed) {
  const Threshold* t = threshold_.load();
  if (t == nullptr || allocated_ == 0) return;
  const double ratio = static_cast<double>(saturating_sum(reserved, committed)) / static_cast<double>(allocated_);
  // fired_ is exchanged only once the ratio is reached, and the one thread that finds it false
  // runs the callback. With allocated 1000000, a threshold of 0.8, 600000 reserved and 200000
  // committed, the ratio is 0.8 and the alert fires.
  if (ratio >= t->pct && !fired_.exchange(true)) t->callback(BudgetSnapshot{allocated_, reserved, committed});
}

Result<UnifiedCostRecord, CostError> UnifiedBudgetTracker::record_usage(std::string_view model,
                                                                        const TokenUsage& usage) {
  auto made = costs_.record(model, usage);
  if (!made) return Err(std::move(made).error());
  auto cost = usd_to_microdollars(made.value().cost_usd, kComputedRequestCost);
  if (!cost) return Err(std::move(cost).error());
  budget_.commit(cost.value());
  // The remainder is read after the commit, so it reflects this cost and perhaps changes by other
  // threads; 400000 microdollars gives 0.4.
  return UnifiedCostRecord{std::string(model), usage, made.value().cost_usd,
                           static_cast<double>(budget_.remaining()) / 1'000'000.0};
}

}  // namespace quorvel::tamrix
