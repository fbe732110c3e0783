/*
 * Maps budget usage and node failures to gradient zones, and checks the settings that drive the
 * mapping. PlanGradient::validate runs its checks in a fixed order and returns the first failure
 * as an EnvelopeTrackerError. thresholds_for then picks the flag and hold pair for one dimension,
 * and zone_of_usage compares a usage fraction with such a pair. The error type is one flat record:
 * its factories fill a few shared slots according to the kind, and to_string reads the same slots
 * back, so each factory and its message case must agree on the slot order.
 */
#include "tamrix/l3/plan_gradient.hpp"

#include <cmath>
#include <utility>

#include "common/float_text.hpp"

namespace quorvel::tamrix::l3 {
namespace {

using common::plain_float;
using common::shortest_float;
namespace spelling = ovex::records::spelling_tables;

// The finite test has to come first. NaN compares false with everything, so it would slip past
// both range comparisons and be accepted. The bounds are inclusive: 0.0 and 1.0 pass, 1.01 fails.
Result<void, EnvelopeTrackerError> check_threshold(const std::string& name, double value) {
  if (!std::isfinite(value)) return Err(EnvelopeTrackerError::non_finite_threshold(name, value));
  if (value < 0.0 || value > 1.0) return Err(EnvelopeTrackerError::threshold_out_of_range(name, value));
  return {};
}

}  // namespace

std::string_view gradient_zone_name(GradientZone zone) noexcept { return spelling::kGradientZone.spelling(zone); }

// The rejected text is quoted back in the message, whose list of valid names is written by hand
// and must follow any change to the zones.
Result<GradientZone, std::string> parse_gradient_zone(std::string_view text) {
  if (auto zone = spelling::kGradientZone.match(text)) return *zone;
  return Err("unknown gradient zone: " + std::string(text) + ". Valid: AutoApproved, Flagged, Held, Blocked");
}

// Tests run from the strictest zone down, so the first match wins. With flag 0.8 and hold 0.95,
// 0.79 is AutoApproved, 0.8 Flagged, 0.95 Held and 1.0 Blocked. A hold of 1.0 leaves no usage for
// Held, since the Blocked test comes first.
GradientZone zone_of_usage(double u, double flag, double hold) noexcept {
  if (u >= 1.0) return GradientZone::Blocked;
  if (u >= hold) return GradientZone::Held;
  if (u >= flag) return GradientZone::Flagged;
  return GradientZone::AutoApproved;
}

// The constructor is private, so other code makes errors through these factories. They only record
// the values; deciding that something is wrong is the caller's job.
EnvelopeTrackerError EnvelopeTrackerError::non_finite_threshold(std::string name, double value) {
  EnvelopeTrackerError e(Kind::NonFiniteThreshold);
  e.text_ = std::move(name);
  e.x_ = value;
  return e;
}
// x_ holds the flag and y_ the hold; to_string prints them in that order.
EnvelopeTrackerError EnvelopeTrackerError::flag_not_below_hold(double flag, double hold) {
  EnvelopeTrackerError e(Kind::FlagNotBelowHold);
  e.x_ = flag;
  e.y_ = hold;
  return e;
}
EnvelopeTrackerError EnvelopeTrackerError::threshold_out_of_range(std::string name, double value) {
  EnvelopeTrackerError e(Kind::ThresholdOutOfRange);
  e.text_ = std::move(name);
  e.x_ = value;
  return e;
}
EnvelopeTrackerError EnvelopeTrackerError::invalid_retry_exhaustion_zone(GradientZone zone) {
  EnvelopeTrackerError e(Kind::InvalidRetryExhaustionZone);
  e.zone_ = zone;
  return e;
}
EnvelopeTrackerError EnvelopeTrackerError::optional_node_failure_blocked() {
  return EnvelopeTrackerError(Kind::OptionalNodeFailureBlocked);
}
EnvelopeTrackerError EnvelopeTrackerError::non_finite_envelope_limit(double dollars) {
  EnvelopeTrackerError e(Kind::NonFiniteEnvelopeLimit);
  e.x_ = dollars;
  return e;
}
EnvelopeTrackerError EnvelopeTrackerError::non_finite_cost(double value) {
  EnvelopeTrackerError e(Kind::NonFiniteCost);
  e.x_ = value;
  return e;
}
EnvelopeTrackerError EnvelopeTrackerError::negative_cost(double value) {
  EnvelopeTrackerError e(Kind::NegativeCost);
  e.x_ = value;
  return e;
}
EnvelopeTrackerError EnvelopeTrackerError::unknown_dimension(std::string name) {
  EnvelopeTrackerError e(Kind::UnknownDimension);
  e.text_ = std::move(name);
  return e;
}
// a_ is the amount requested and b_ the amount available, both in microdollars. Swapping them
// would still compile but reverse the message.
EnvelopeTrackerError EnvelopeTrackerError::insufficient_budget(std::uint64_t requested, std::uint64_t available) {
  EnvelopeTrackerError e(Kind::InsufficientBudget);
  e.a_ = requested;
  e.b_ = available;
  return e;
}
EnvelopeTrackerError EnvelopeTrackerError::duplicate_child(std::string child) {
  EnvelopeTrackerError e(Kind::DuplicateChild);
  e.text_ = std::move(child);
  return e;
}
EnvelopeTrackerError EnvelopeTrackerError::allocation_not_positive() {
  return EnvelopeTrackerError(Kind::AllocationNotPositive);
}
EnvelopeTrackerError EnvelopeTrackerError::non_finite_allocation(double dollars) {
  EnvelopeTrackerError e(Kind::NonFiniteAllocation);
  e.x_ = dollars;
  return e;
}
// Carries the dollar figure as a double because the amount has no microdollar form. A 64-bit
// unsigned count of microdollars ends near 18.4 trillion dollars.
EnvelopeTrackerError EnvelopeTrackerError::amount_out_of_range(double dollars) {
  EnvelopeTrackerError e(Kind::AmountOutOfRange);
  e.x_ = dollars;
  return e;
}
EnvelopeTrackerError EnvelopeTrackerError::unknown_child(std::string child) {
  EnvelopeTrackerError e(Kind::UnknownChild);
  e.text_ = std::move(child);
  return e;
}
EnvelopeTrackerError EnvelopeTrackerError::unknown_reservation(std::string reservation) {
  EnvelopeTrackerError e(Kind::UnknownReservation);
  e.text_ = std::move(reservation);
  return e;
}
// Here a_ is what was consumed and b_ what was allocated.
EnvelopeTrackerError EnvelopeTrackerError::child_overconsumed(std::string child, std::uint64_t consumed,
                                                              std::uint64_t allocated) {
  EnvelopeTrackerError e(Kind::ChildOverconsumed);
  e.text_ = std::move(child);
  e.a_ = consumed;
  e.b_ = allocated;
  return e;
}
EnvelopeTrackerError EnvelopeTrackerError::resolution_timeout_not_positive() {
  return EnvelopeTrackerError(Kind::ResolutionTimeoutNotPositive);
}

// Each case reads only the slots its factory filled; the others still hold their defaults.
// Threshold messages format numbers with plain_float and money amounts with shortest_float.
std::string EnvelopeTrackerError::to_string() const {
  switch (kind_) {
    case Kind::NonFiniteThreshold: return "non-finite gradient threshold: " + text_ + " = " + plain_float(x_);
    case Kind::FlagNotBelowHold:
      return "flag threshold (" + plain_float(x_) + ") must be < hold threshold (" + plain_float(y_) + ")";
    case Kind::ThresholdOutOfRange:
      return "threshold " + text_ + " = " + plain_float(x_) + " outside [0.0, 1.0]";
    case Kind::InvalidRetryExhaustionZone:
      return "after_retry_exhaustion must be Held or Blocked, got " + std::string(gradient_zone_name(zone_));
    case Kind::OptionalNodeFailureBlocked: return "optional_node_failure must not be Blocked";
    case Kind::NonFiniteEnvelopeLimit: return "envelope financial limit is non-finite: " + shortest_float(x_);
    case Kind::NonFiniteCost: return "cost entry has non-finite value: " + shortest_float(x_);
    case Kind::NegativeCost: return "cost entry has negative value: " + shortest_float(x_);
    case Kind::UnknownDimension: return "unknown depletable dimension: " + text_;
    case Kind::InsufficientBudget:
      return "insufficient budget: requested " + std::to_string(a_) + " microdollars, available " + std::to_string(b_);
    case Kind::DuplicateChild: return "duplicate child allocation: " + text_;
    case Kind::AllocationNotPositive: return "allocation amount must be > 0";
    case Kind::NonFiniteAllocation: return "allocation amount is non-finite: " + shortest_float(x_);
    case Kind::AmountOutOfRange:
      return "amount out of representable range: " + shortest_float(x_) +
             " dollars exceeds the microdollar (u64) domain";
    case Kind::UnknownChild: return "unknown child: " + text_;
    case Kind::UnknownReservation: return "unknown reservation: " + text_;
    case Kind::ChildOverconsumed:
      return "child " + text_ + " consumed " + std::to_string(a_) + " but was only allocated " + std::to_string(b_);
    case Kind::ResolutionTimeoutNotPositive: return "resolution_timeout must be > 0";
  }
  // Reached only if kind_ holds no listed enumerator. With no default case, a compiler can warn
  // when a new kind lacks a message.
  return {};
}

// Since it stops at the first failure, the order of checks decides which error a gradient with
// several faults reports. retry_budget is not checked, so zero retries are accepted.
Result<void, EnvelopeTrackerError> PlanGradient::validate() const {
  QV_TRY(check_threshold("budget_flag_threshold", budget_flag_threshold));
  QV_TRY(check_threshold("budget_hold_threshold", budget_hold_threshold));
  // Equal thresholds are refused too, because Flagged would then cover no usage at all: 0.9 and
  // 0.9 fail.
  if (budget_flag_threshold >= budget_hold_threshold) {
    return Err(EnvelopeTrackerError::flag_not_below_hold(budget_flag_threshold, budget_hold_threshold));
  }
  if (after_retry_exhaustion == GradientZone::AutoApproved || after_retry_exhaustion == GradientZone::Flagged) {
    return Err(EnvelopeTrackerError::invalid_retry_exhaustion_zone(after_retry_exhaustion));
  }
  if (optional_node_failure == GradientZone::Blocked) return Err(EnvelopeTrackerError::optional_node_failure_blocked());
  // Only an exact zero is refused; a timeout of one nanosecond passes.
  if (resolution_timeout.total_nanos() == 0) return Err(EnvelopeTrackerError::resolution_timeout_not_positive());
  // The map is unordered, so when several dimensions are faulty, which one is reported is not
  // fixed. Dimension names themselves are not checked.
  for (const auto& [dimension, t] : dimension_thresholds) {
    QV_TRY(check_threshold(dimension + ".flag_threshold", t.flag_threshold));
    QV_TRY(check_threshold(dimension + ".hold_threshold", t.hold_threshold));
    if (t.hold_threshold <= t.flag_threshold) {
      return Err(EnvelopeTrackerError::flag_not_below_hold(t.flag_threshold, t.hold_threshold));
    }
  }
  return {};
}

// An entry replaces both global thresholds, never just one. The key is copied into a std::string
// because the map has no lookup by string_view.
DimensionGradient PlanGradient::thresholds_for(std::string_view dimension) const {
  if (auto it = dimension_thresholds.find(std::string(dimension)); it != dimension_thresholds.end()) return it->second;
  return {budget_flag_threshold, budget_hold_threshold};
}

}  // namespace quorvel::tamrix::l3
