/*
 * Checks each financial cost against a fixed limit, adds the costs that fit to running totals and
 * turns the resulting usage into a verdict. Dollar amounts become integer microdollars on entry,
 * so sums are exact and only the usage ratios are floating point. Budget tests rest on
 * committed(), which is summed afresh from the totals at each call. Operations that touch the
 * totals hold mutex_ and call private helpers that expect it held; a helper must not call a
 * locking operation, since std::shared_mutex cannot be locked twice by one thread.
 */
#include "tamrix/l3/envelope_tracker.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>

#include "common/ascii.hpp"
#include "common/uuid.hpp"

namespace quorvel::tamrix::l3 {
namespace {

// One spelling serves the incoming entry, the gradient lookup and the per_dimension key, so the
// three must stay equal.
constexpr const char* kFinancial = "financial";
// 2^64 is exact as a double, while the largest 64-bit integer is not and would round up to this
// value.
constexpr double kTwoTo64 = 18446744073709551616.0;

// A wrapped sum would look like a small commitment and let spending through; at the maximum it
// stays too large to fit.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
  std::uint64_t sum;
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

// Dollars as microdollars, rounded half away from zero; nullopt at 2^64 or
// more. The caller has refused negative and non-finite amounts.
std::optional<std::uint64_t> to_microdollars(double dollars) noexcept {
  const double micro = std::round(dollars * 1'000'000.0);
  // The test comes before the cast because converting a double outside the integer's range is
  // undefined. It also refuses a product that overflowed to infinity.
  if (!(micro < kTwoTo64)) return std::nullopt;
  return static_cast<std::uint64_t>(micro);
}

// The 16 bytes of a canonical lowercase hyphenated UUID text; false for
// any other text.
bool canonical_uuid_bytes(std::string_view text, std::array<std::uint8_t, 16>& out) noexcept {
  // 36 characters are 32 hex digits and 4 hyphens, which fill exactly the 16 bytes of out. The
  // hyphen positions keep the digits in whole pairs, so text[i + 1] stays inside the text.
  if (text.size() != 36) return false;
  std::size_t n = 0;
  for (std::size_t i = 0; i < 36;) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return false;
      ++i;
      continue;
    }
    // Lowercase only: another form is kept as its text, so it reads back as given.
    if ((text[i] >= 'A' && text[i] <= 'F') || (text[i + 1] >= 'A' && text[i + 1] <= 'F')) return false;
    const int hi = common::hex_digit(text[i]);
    const int lo = common::hex_digit(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    // Two digits make one byte, high half first: "a3" gives 10 << 4 | 3 = 163.
    out[n++] = static_cast<std::uint8_t>(hi << 4 | lo);
    i += 2;
  }
  return true;
}

std::string four_decimals(double v) {
  // The largest ratio, near 2^64 over a limit of 1, takes 20 digits, a point and 4 decimals, so 64
  // bytes are enough.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.4f", v);
  return buf;
}

}  // namespace

Result<std::unique_ptr<EnvelopeTracker>, EnvelopeTrackerError> EnvelopeTracker::create(
    const ConstraintEnvelope& envelope, PlanGradient gradient) {
  QV_TRY(gradient.validate());
  // Left empty, this means no limit at all. A limit of 0 is different: it blocks every financial
  // entry.
  std::optional<std::uint64_t> limit;
  if (const auto& v = envelope.financial.max_cost_per_session) {
    // This refusal must precede to_microdollars, which relies on a finite amount that is not
    // negative.
    if (!std::isfinite(*v) || *v < 0) return Err(EnvelopeTrackerError::non_finite_envelope_limit(*v));
    limit = to_microdollars(*v);
    if (!limit) return Err(EnvelopeTrackerError::amount_out_of_range(*v));
  }
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<EnvelopeTracker>(new EnvelopeTracker(envelope, limit, std::move(gradient)));
}

// Members are initialised in the order of their declaration. The thresholds are read from the
// gradient_ member, not from the moved parameter, so gradient_ must stay declared before
// financial_thresholds_.
EnvelopeTracker::EnvelopeTracker(const ConstraintEnvelope& envelope, std::optional<std::uint64_t> limit,
                                 PlanGradient gradient)
    : envelope_(envelope),
      financial_limit_(limit),
      gradient_(std::move(gradient)),
      created_at_(common::time::UtcDateTime::from_system(std::chrono::system_clock::now())),
      financial_thresholds_(gradient_.thresholds_for(kFinancial)) {}

// Works only from the figures copied into the verdict, so it needs no lock and later entries do
// not change its answer.
DimensionUsage EnvelopeVerdict::snapshot() const {
  DimensionUsage usage;
  usage.highest_zone = snapshot_zone;
  if (snapshot_financial_pct) {
    usage.financial_pct = snapshot_financial_pct;
    usage.per_dimension.emplace(kFinancial, *snapshot_financial_pct);
  }
  return usage;
}

void EnvelopeTracker::append_history(const CostEntry& entry, std::uint8_t dimension) {
  HistoryRecord& r = entries_.emplace_back();
  r.action = entry.action;
  r.cost_microdollars = entry.cost_microdollars;
  r.dimension = dimension;
  // On false, agent_id may already hold the first few bytes, so a reader of the record must look
  // at agent_id_text before using the bytes.
  if (!canonical_uuid_bytes(entry.agent_instance_id, r.agent_id)) {
    r.agent_id_text = std::make_unique<const std::string>(entry.agent_instance_id);
  }
  if (entry.metadata) {
    r.metadata = std::make_unique<const std::unordered_map<std::string, core::Value>>(*entry.metadata);
  }
}

// An open allocation counts in full, however little the child has spent. The caller holds mutex_,
// and the cost of a call grows with the number of open allocations.
std::uint64_t EnvelopeTracker::committed() const noexcept {
  std::uint64_t total = 0;
  for (const auto& [child, amount] : child_allocations_) total = saturating_add(total, amount);
  total = saturating_add(total, consumed_);
  total = saturating_add(total, child_consumed_);
  for (const auto& [id, amount] : reservations_) total = saturating_add(total, amount);
  return total;
}

// Without a limit this gives 0, not infinity, so callers test financial_limit_ first. The
// comparison before the subtraction keeps the unsigned difference from wrapping.
std::uint64_t EnvelopeTracker::available() const noexcept {
  const std::uint64_t limit = financial_limit_.value_or(0);
  const std::uint64_t c = committed();
  return c > limit ? 0 : limit - c;
}

// Needs a financial limit.
double EnvelopeTracker::financial_usage_locked() const {
  const std::uint64_t limit = *financial_limit_;
  // The zero limit is kept out of the division, where 0 / 0 would give NaN and no zone comparison
  // would hold.
  if (limit > 0) return static_cast<double>(committed()) / static_cast<double>(limit);
  return consumed_ > 0 ? std::numeric_limits<double>::infinity() : 0.0;
}

// The zone set here follows from present usage alone and takes no account of financial_zone_.
// Without a limit the verdict keeps its defaults.
void EnvelopeTracker::fill_usage_locked(EnvelopeVerdict& v) const {
  if (!financial_limit_) return;
  const double u = financial_usage_locked();
  v.snapshot_financial_pct = u;
  v.snapshot_zone =
      zone_of_usage(u, financial_thresholds_.flag_threshold, financial_thresholds_.hold_threshold);
}

DimensionUsage EnvelopeTracker::usage_locked() const {
  EnvelopeVerdict figures;
  fill_usage_locked(figures);
  return figures.snapshot();
}

// Writes financial_zone_, so the caller needs the exclusive lock. The entry must already be in
// consumed_, because the snapshot of an approved verdict is computed from committed().
EnvelopeVerdict EnvelopeTracker::classify(double u) {
  const DimensionGradient& t = financial_thresholds_;
  GradientZone zone = zone_of_usage(u, t.flag_threshold, t.hold_threshold);
  if (financial_zone_ && zone < *financial_zone_) {
    // The zone only rises, except that a hold once answered is not
    // answered again: later entries come back flagged.
    zone = *financial_zone_ == GradientZone::Held ? GradientZone::Flagged : *financial_zone_;
  }
  financial_zone_ = zone;
  EnvelopeVerdict v;
  v.zone = zone;
  switch (zone) {
    case GradientZone::AutoApproved:
    case GradientZone::Flagged:
      v.kind = EnvelopeVerdict::Kind::Approved;
      fill_usage_locked(v);
      break;
    // The held entry's cost is already counted and in the history, so recording it again once the
    // hold is settled would count it twice.
    case GradientZone::Held:
      v.kind = EnvelopeVerdict::Kind::Held;
      v.dimension = kFinancial;
      v.usage = u;
      v.threshold = t.hold_threshold;
      v.hold_id = common::uuid_v4();
      break;
    case GradientZone::Blocked:
      v.kind = EnvelopeVerdict::Kind::Blocked;
      v.dimension = kFinancial;
      v.detail = "usage " + four_decimals(u) + " exceeds envelope boundary";
      v.usage = u;
      v.headroom = 1.0 - u;
      break;
  }
  return v;
}

Result<EnvelopeVerdict, EnvelopeTrackerError> EnvelopeTracker::record_consumption(const CostEntry& entry) {
  const std::string& d = entry.dimension;
  std::uint8_t dimension;
  if (d == kFinancial) {
    dimension = 0;
  } else if (d == "operational") {
    dimension = 1;
  } else if (d == "temporal") {
    dimension = 2;
  } else {
    return Err(EnvelopeTrackerError::unknown_dimension(entry.dimension));
  }
  const bool financial = dimension == 0;
  // One exclusive lock spans the limit test and the update; otherwise two entries could each fit
  // the same remaining budget and together pass it.
  std::unique_lock lock(mutex_);
  EnvelopeVerdict approved;  // Approved, AutoApproved
  // Only a financial entry under a limit is charged and zoned. The others go to the history and
  // are approved, leaving consumed_ and financial_zone_ alone.
  if (!financial || !financial_limit_) {
    if (dimension == 1) operational_actions_ = saturating_add(operational_actions_, 1);
    append_history(entry, dimension);
    fill_usage_locked(approved);
    return approved;
  }
  const std::uint64_t limit = *financial_limit_;
  const std::uint64_t cost = entry.cost_microdollars;
  if (limit == 0) {
    EnvelopeVerdict v;
    v.kind = EnvelopeVerdict::Kind::Blocked;
    v.zone = GradientZone::Blocked;
    v.dimension = kFinancial;
    v.detail = "financial budget is zero";
    v.usage = cost > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    return v;
  }
  const std::uint64_t before = committed();
  // The limit comes from a double below 2^64, so it is at most 2^64 - 2048, and a saturated sum is
  // always over it.
  const std::uint64_t after = saturating_add(before, cost);
  const double u = static_cast<double>(after) / static_cast<double>(limit);
  // Spending exactly up to the limit passes this test. With limit 1,000,000 and 700,000 committed,
  // a cost of 300,000 fits and 300,001 does not.
  if (after > limit) {
    EnvelopeVerdict v;
    v.kind = EnvelopeVerdict::Kind::Blocked;
    v.zone = GradientZone::Blocked;
    v.dimension = kFinancial;
    v.detail = "would exceed financial budget: usage would be " + four_decimals(u);
    // Here usage is the entry's own share of the limit, while the detail text gives the total.
    // With limit 1,000,000, 700,000 committed and a cost of 500,000, usage is 0.5, the text says
    // 1.2000 and headroom is 0.3.
    v.usage = static_cast<double>(cost) / static_cast<double>(limit);
    v.headroom = static_cast<double>(available()) / static_cast<double>(limit);
    return v;
  }
  consumed_ = saturating_add(consumed_, cost);
  append_history(entry, dimension);
  return classify(u);
}

// The lock ends with the call, so a yes reserves nothing and a later record_consumption may still
// be blocked.
bool EnvelopeTracker::can_afford(const CostEstimate& estimate) const {
  std::shared_lock lock(mutex_);
  if (!financial_limit_) return true;
  const std::uint64_t limit = *financial_limit_;
  if (limit == 0) return estimate.estimated_cost_microdollars == 0;
  const std::uint64_t c = committed();
  if (saturating_add(c, estimate.estimated_cost_microdollars) > limit) return false;
  // Each item is tested alone against the same committed sum; items are not added to each other or
  // to the estimate.
  for (const auto& [dimension, amount] : estimate.items) {
    if (dimension == kFinancial && saturating_add(c, amount) > limit) return false;
  }
  return true;
}

Result<void, EnvelopeTrackerError> EnvelopeTracker::allocate_to_child(const std::string& child_id,
                                                                      std::uint64_t microdollars) {
  if (microdollars == 0) return Err(EnvelopeTrackerError::allocation_not_positive());
  std::unique_lock lock(mutex_);
  if (child_allocations_.contains(child_id)) return Err(EnvelopeTrackerError::duplicate_child(child_id));
  if (financial_limit_) {
    // Test and insertion share one lock, so free cannot shrink in between. Without a limit the
    // allocation is still kept, so that reclaim can find it.
    const std::uint64_t free = available();
    if (free < microdollars) return Err(EnvelopeTrackerError::insufficient_budget(microdollars, free));
  }
  child_allocations_.emplace(child_id, microdollars);
  return {};
}

Result<void, EnvelopeTrackerError> EnvelopeTracker::allocate_to_child_dollars(const std::string& child_id,
                                                                              double dollars) {
  if (!std::isfinite(dollars) || dollars < 0) return Err(EnvelopeTrackerError::non_finite_allocation(dollars));
  const auto micro = to_microdollars(dollars);
  if (!micro) return Err(EnvelopeTrackerError::amount_out_of_range(dollars));
  // A positive amount can round to 0 here, as 0.0000004 dollars does, and is then refused as not
  // positive.
  return allocate_to_child(child_id, *micro);
}

Result<ReclaimResult, EnvelopeTrackerError> EnvelopeTracker::reclaim(const std::string& child_id,
                                                                     std::uint64_t consumed_microdollars) {
  std::unique_lock lock(mutex_);
  const auto it = child_allocations_.find(child_id);
  if (it == child_allocations_.end()) return Err(EnvelopeTrackerError::unknown_child(child_id));
  // Copied out because the erase below invalidates the iterator, and the result still needs the
  // figure.
  const std::uint64_t allocated = it->second;
  if (consumed_microdollars > allocated) {
    return Err(EnvelopeTrackerError::child_overconsumed(child_id, consumed_microdollars, allocated));
  }
  child_allocations_.erase(it);
  // What the child spent stays committed after its allocation goes. From 400,000 allocated and
  // 150,000 spent, committed() falls by 250,000. The id may then be allocated again.
  child_consumed_ = saturating_add(child_consumed_, consumed_microdollars);
  // Budget came back, so the financial zone is judged afresh.
  if (consumed_microdollars != allocated) financial_zone_.reset();
  return ReclaimResult{child_id, allocated - consumed_microdollars, consumed_microdollars, allocated};
}

DimensionUsage EnvelopeTracker::usage_pct() const {
  std::shared_lock lock(mutex_);
  return usage_locked();
}

BudgetRemaining EnvelopeTracker::remaining() const {
  std::shared_lock lock(mutex_);
  BudgetRemaining r;
  // Absent figures mean no limit, whereas a present 0 means the budget is used up.
  if (financial_limit_) {
    const std::uint64_t free = available();
    r.financial_remaining_microdollars = free;
    r.per_dimension.emplace(kFinancial, free);
  }
  return r;
}

std::size_t EnvelopeTracker::cost_history_len() const {
  std::shared_lock lock(mutex_);
  // Counts recorded entries of every dimension, including held ones; entries refused for the limit
  // were never added.
  return entries_.size();
}

}  // namespace quorvel::tamrix::l3
