/*
 * Checks a request to divide a parent envelope, then builds the children. Splitting runs the whole
 * check before it builds anything, so the scaling code can rely on finite, non-negative ratios.
 * Ratios scale two numeric limits, while overrides replace whole sections and are measured against
 * the parent with is_tighter_than. The first failure leaves through QV_TRY or a direct return as
 * an EnvelopeSplitError, which holds the same four fields for every kind and turns them into text
 * on request.
 */
#include "tamrix/envelope/envelope_split.hpp"

#include <cmath>
#include <utility>

#include "common/float_text.hpp"

namespace quorvel::tamrix {
namespace {

using common::shortest_float;

constexpr const char* kFinancial = "financial";
constexpr const char* kTemporal = "temporal";

Result<void, EnvelopeSplitError> check_ratio(const AllocationRequest& r, const char* dimension, double ratio) {
  // The finite test comes first because NaN < 0 is false and would pass the sign test; minus
  // infinity is therefore reported as non-finite, not as negative.
  if (!std::isfinite(ratio)) return Err(EnvelopeSplitError::non_finite_ratio(r.child_id, dimension, ratio));
  if (ratio < 0) return Err(EnvelopeSplitError::negative_ratio(r.child_id, dimension, ratio));
  return {};
}

template <class Ratio>
Result<void, EnvelopeSplitError> check_sum(std::span<const AllocationRequest> requests, double reserve,
                                           const char* dimension, Ratio ratio) {
  double total = -0.0;  // the exact additive identity
  for (const AllocationRequest& r : requests) total += ratio(r);
  total += reserve;
  // There is no rounding tolerance: a total of exactly 1.0 passes and the next larger double
  // fails. Ratios 0.5 and 0.25 with a reserve of 0.25 pass; 0.5 and 0.4 with 0.2 give 1.1 and are
  // refused. Finite ratios large enough to overflow add up to infinity, which is refused too.
  if (total > 1.0) return Err(EnvelopeSplitError::ratio_sum_exceeded(dimension, total));
  return {};
}

// The parent with one section replaced must still be at least as tight.
template <class Section>
Result<void, EnvelopeSplitError> check_override(const ConstraintEnvelope& parent, const AllocationRequest& r,
                                                const std::optional<Section>& section,
                                                Section ConstraintEnvelope::*member, const char* name) {
  if (!section) return {};
  // Works on a copy, so the parent stays untouched and the candidate differs from it in this
  // section alone. is_tighter_than still compares every section, so a NaN limit in the parent
  // makes any override fail here.
  ConstraintEnvelope candidate = parent;
  candidate.*member = *section;
  if (!candidate.is_tighter_than(parent)) return Err(EnvelopeSplitError::override_not_tighter(r.child_id, name));
  return {};
}

std::optional<double> scaled(const std::optional<double>& limit, double ratio) {
  // An absent limit has nothing to scale and stays absent.
  if (!limit) return std::nullopt;
  return *limit * ratio;
}

}  // namespace

// Each kind fills only the fields its message uses; the others stay empty or 0.0, so read kind()
// before relying on child_id(), dimension() or value().
EnvelopeSplitError EnvelopeSplitError::ratio_sum_exceeded(std::string dimension, double total) {
  return {Kind::RatioSumExceeded, {}, std::move(dimension), total};
}
EnvelopeSplitError EnvelopeSplitError::negative_ratio(std::string child, std::string dimension, double ratio) {
  return {Kind::NegativeRatio, std::move(child), std::move(dimension), ratio};
}
EnvelopeSplitError EnvelopeSplitError::non_finite_ratio(std::string child, std::string dimension, double ratio) {
  return {Kind::NonFiniteRatio, std::move(child), std::move(dimension), ratio};
}
EnvelopeSplitError EnvelopeSplitError::override_not_tighter(std::string child, std::string section) {
  return {Kind::OverrideNotTighter, std::move(child), std::move(section), 0.0};
}
EnvelopeSplitError EnvelopeSplitError::invalid_reserve(double reserve) {
  return {Kind::InvalidReserve, {}, {}, reserve};
}
EnvelopeSplitError EnvelopeSplitError::no_allocations() { return {Kind::NoAllocations, {}, {}, 0.0}; }
EnvelopeSplitError EnvelopeSplitError::unbounded_parent_dimension(std::string dimension) {
  return {Kind::UnboundedParentDimension, {}, std::move(dimension), 0.0};
}

std::string EnvelopeSplitError::to_string() const {
  switch (kind_) {
    case Kind::RatioSumExceeded:
      return "ratio sum exceeds 1.0 for dimension " + dimension_ + ": total = " + shortest_float(value_);
    case Kind::NegativeRatio:
      return "negative ratio for child " + child_ + ", dimension " + dimension_ + ": " + shortest_float(value_);
    case Kind::NonFiniteRatio:
      return "non-finite ratio for child " + child_ + ", dimension " + dimension_ + ": " + shortest_float(value_);
    case Kind::OverrideNotTighter:
      return "override for child " + child_ + ", dimension " + dimension_ + " is not tighter than parent";
    case Kind::InvalidReserve: return "reserve percentage is invalid: " + shortest_float(value_);
    case Kind::NoAllocations: return "at least one allocation is required";
    case Kind::UnboundedParentDimension:
      return "parent dimension " + dimension_ + " is unbounded, cannot allocate ratio";
  }
  // Every listed kind returns inside the switch; this covers only a value outside the enumeration.
  return {};
}

Result<void, EnvelopeSplitError> validate_envelope_split(const ConstraintEnvelope& parent,
                                                         std::span<const AllocationRequest> requests,
                                                         double reserve_pct) {
  if (requests.empty()) return Err(EnvelopeSplitError::no_allocations());
  // NaN passes both range comparisons, so it needs the finite test. Both ends are allowed; a
  // reserve of 1.0 leaves room only for zero ratios.
  if (!std::isfinite(reserve_pct) || reserve_pct < 0.0 || reserve_pct > 1.0) {
    return Err(EnvelopeSplitError::invalid_reserve(reserve_pct));
  }
  // All ratios are checked before any sum. A NaN total would not compare above 1.0, and a negative
  // ratio could hide an excess: 1.5 and -0.5 add up to 1.0.
  for (const AllocationRequest& r : requests) {
    QV_TRY(check_ratio(r, kFinancial, r.financial_ratio));
    QV_TRY(check_ratio(r, kTemporal, r.temporal_ratio));
  }
  // The same reserve counts in full against each dimension.
  QV_TRY(check_sum(requests, reserve_pct, kFinancial, [](const AllocationRequest& r) { return r.financial_ratio; }));
  QV_TRY(check_sum(requests, reserve_pct, kTemporal, [](const AllocationRequest& r) { return r.temporal_ratio; }));

  const bool cost_unbounded = !parent.financial.max_cost_per_session;
  const bool hours_unbounded = !parent.temporal.max_session_hours;
  // A share of an unlimited amount has no value, so a positive ratio is refused; a zero ratio asks
  // for no share and passes.
  for (const AllocationRequest& r : requests) {
    if (cost_unbounded && r.financial_ratio > 0) return Err(EnvelopeSplitError::unbounded_parent_dimension(kFinancial));
    if (hours_unbounded && r.temporal_ratio > 0) return Err(EnvelopeSplitError::unbounded_parent_dimension(kTemporal));
  }

  // Each override is tested alone against the parent. That is enough for several together, because
  // is_tighter_than judges each section without looking at the others.
  for (const AllocationRequest& r : requests) {
    QV_TRY(check_override(parent, r, r.operational_override, &ConstraintEnvelope::operational, "operational"));
    QV_TRY(check_override(parent, r, r.data_access_override, &ConstraintEnvelope::data_access, "data_access"));
    QV_TRY(check_override(parent, r, r.communication_override, &ConstraintEnvelope::communication, "communication"));
  }
  return {};
}

Result<std::vector<ConstraintEnvelope>, EnvelopeSplitError> split_constraint_envelope(
    const ConstraintEnvelope& parent, std::span<const AllocationRequest> requests, double reserve_pct) {
  // Returning here on failure means the caller never gets a partial list of children.
  QV_TRY(validate_envelope_split(parent, requests, reserve_pct));
  std::vector<ConstraintEnvelope> children;
  children.reserve(requests.size());
  for (const AllocationRequest& r : requests) {
    // Starting from a full copy means whatever is not replaced below is inherited unscaled, such
    // as max_cost_per_action, allowed_hours and cooldown_minutes.
    ConstraintEnvelope child = parent;
    // A parent cost of 100 with ratios 0.5 and 0.3 gives children 50 and 30. With a reserve of 0.2
    // the remaining 20 is recorded in no child.
    child.financial.max_cost_per_session = scaled(parent.financial.max_cost_per_session, r.financial_ratio);
    child.temporal.max_session_hours = scaled(parent.temporal.max_session_hours, r.temporal_ratio);
    // The section is replaced, not merged, so an override has to repeat the parent's blocked
    // entries itself; the check above refuses one that drops any.
    if (r.operational_override) child.operational = *r.operational_override;
    if (r.data_access_override) child.data_access = *r.data_access_override;
    if (r.communication_override) child.communication = *r.communication_override;
    child.signed_by.reset();  // a child envelope is unsigned
    child.signed_at.reset();
    children.push_back(std::move(child));
  }
  return children;
}

}  // namespace quorvel::tamrix
