#include "tamrix/l3/envelope_tracker.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>

#include "common/uuid.hpp"

namespace quorvel::tamrix::l3 {
namespace {

constexpr const char* kFinancial = "financial";
constexpr double kTwoTo64 = 18446744073709551616.0;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
  std::uint64_t sum;
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

// Dollars as microdollars, rounded half away from zero; nullopt at 2^64 or
// more. The caller has refused negative and non-finite amounts.
std::optional<std::uint64_t> to_microdollars(double dollars) noexcept {
  const double micro = std::round(dollars * 1'000'000.0);
  if (!(micro < kTwoTo64)) return std::nullopt;
  return static_cast<std::uint64_t>(micro);
}

std::string four_decimals(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.4f", v);
  return buf;
}

}  // namespace

Result<std::unique_ptr<EnvelopeTracker>, EnvelopeTrackerError> EnvelopeTracker::create(
    const ConstraintEnvelope& envelope, PlanGradient gradient) {
  QV_TRY(gradient.validate());
  std::optional<std::uint64_t> limit;
  if (const auto& v = envelope.financial.max_cost_per_session) {
    if (!std::isfinite(*v) || *v < 0) return Err(EnvelopeTrackerError::non_finite_envelope_limit(*v));
    limit = to_microdollars(*v);
    if (!limit) return Err(EnvelopeTrackerError::amount_out_of_range(*v));
  }
  return std::unique_ptr<EnvelopeTracker>(new EnvelopeTracker(envelope, limit, std::move(gradient)));
}

EnvelopeTracker::EnvelopeTracker(const ConstraintEnvelope& envelope, std::optional<std::uint64_t> limit,
                                 PlanGradient gradient)
    : envelope_(envelope),
      financial_limit_(limit),
      gradient_(std::move(gradient)),
      created_at_(common::time::UtcDateTime::from_system(std::chrono::system_clock::now())) {}

std::uint64_t EnvelopeTracker::committed() const noexcept {
  std::uint64_t total = 0;
  for (const auto& [child, amount] : child_allocations_) total = saturating_add(total, amount);
  total = saturating_add(total, consumed_);
  total = saturating_add(total, child_consumed_);
  for (const auto& [id, amount] : reservations_) total = saturating_add(total, amount);
  return total;
}

std::uint64_t EnvelopeTracker::available() const noexcept {
  const std::uint64_t limit = financial_limit_.value_or(0);
  const std::uint64_t c = committed();
  return c > limit ? 0 : limit - c;
}

DimensionUsage EnvelopeTracker::usage_locked() const {
  DimensionUsage usage;
  if (!financial_limit_) return usage;
  const std::uint64_t limit = *financial_limit_;
  double u;
  if (limit > 0) {
    u = static_cast<double>(committed()) / static_cast<double>(limit);
  } else {
    u = consumed_ > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  }
  usage.financial_pct = u;
  usage.per_dimension.emplace(kFinancial, u);
  const DimensionGradient t = gradient_.thresholds_for(kFinancial);
  usage.highest_zone = zone_of_usage(u, t.flag_threshold, t.hold_threshold);
  return usage;
}

EnvelopeVerdict EnvelopeTracker::classify(double u) {
  const DimensionGradient t = gradient_.thresholds_for(kFinancial);
  GradientZone zone = zone_of_usage(u, t.flag_threshold, t.hold_threshold);
  if (auto it = zones_.find(kFinancial); it != zones_.end() && zone < it->second) {
    // The zone only rises, except that a hold once answered is not
    // answered again: later entries come back flagged.
    zone = it->second == GradientZone::Held ? GradientZone::Flagged : it->second;
  }
  zones_[kFinancial] = zone;
  EnvelopeVerdict v;
  v.zone = zone;
  switch (zone) {
    case GradientZone::AutoApproved:
    case GradientZone::Flagged:
      v.kind = EnvelopeVerdict::Kind::Approved;
      v.snapshot = usage_locked();
      break;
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

Result<EnvelopeVerdict, EnvelopeTrackerError> EnvelopeTracker::record_consumption(CostEntry entry) {
  const std::string& d = entry.dimension;
  const bool financial = d == kFinancial;
  if (!financial && d != "operational" && d != "temporal") {
    return Err(EnvelopeTrackerError::unknown_dimension(entry.dimension));
  }
  std::unique_lock lock(mutex_);
  EnvelopeVerdict approved;  // Approved, AutoApproved
  if (!financial || !financial_limit_) {
    if (d == "operational") operational_actions_ = saturating_add(operational_actions_, 1);
    entries_.push_back(std::move(entry));
    approved.snapshot = usage_locked();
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
  const std::uint64_t after = saturating_add(before, cost);
  const double u = static_cast<double>(after) / static_cast<double>(limit);
  if (after > limit) {
    EnvelopeVerdict v;
    v.kind = EnvelopeVerdict::Kind::Blocked;
    v.zone = GradientZone::Blocked;
    v.dimension = kFinancial;
    v.detail = "would exceed financial budget: usage would be " + four_decimals(u);
    v.usage = static_cast<double>(cost) / static_cast<double>(limit);
    v.headroom = static_cast<double>(available()) / static_cast<double>(limit);
    return v;
  }
  consumed_ = saturating_add(consumed_, cost);
  entries_.push_back(std::move(entry));
  return classify(u);
}

bool EnvelopeTracker::can_afford(const CostEstimate& estimate) const {
  std::shared_lock lock(mutex_);
  if (!financial_limit_) return true;
  const std::uint64_t limit = *financial_limit_;
  if (limit == 0) return estimate.estimated_cost_microdollars == 0;
  const std::uint64_t c = committed();
  if (saturating_add(c, estimate.estimated_cost_microdollars) > limit) return false;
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
  return allocate_to_child(child_id, *micro);
}

Result<ReclaimResult, EnvelopeTrackerError> EnvelopeTracker::reclaim(const std::string& child_id,
                                                                     std::uint64_t consumed_microdollars) {
  std::unique_lock lock(mutex_);
  const auto it = child_allocations_.find(child_id);
  if (it == child_allocations_.end()) return Err(EnvelopeTrackerError::unknown_child(child_id));
  const std::uint64_t allocated = it->second;
  if (consumed_microdollars > allocated) {
    return Err(EnvelopeTrackerError::child_overconsumed(child_id, consumed_microdollars, allocated));
  }
  child_allocations_.erase(it);
  child_consumed_ = saturating_add(child_consumed_, consumed_microdollars);
  // Budget came back, so the financial zone is judged afresh.
  if (consumed_microdollars != allocated) zones_.erase(kFinancial);
  return ReclaimResult{child_id, allocated - consumed_microdollars, consumed_microdollars, allocated};
}

DimensionUsage EnvelopeTracker::usage_pct() const {
  std::shared_lock lock(mutex_);
  return usage_locked();
}

BudgetRemaining EnvelopeTracker::remaining() const {
  std::shared_lock lock(mutex_);
  BudgetRemaining r;
  if (financial_limit_) {
    const std::uint64_t free = available();
    r.financial_remaining_microdollars = free;
    r.per_dimension.emplace(kFinancial, free);
  }
  return r;
}

std::size_t EnvelopeTracker::cost_history_len() const {
  std::shared_lock lock(mutex_);
  return entries_.size();
}

}  // namespace quorvel::tamrix::l3
