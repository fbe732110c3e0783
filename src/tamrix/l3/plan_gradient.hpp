// The plan gradient: the settings that map budget consumption and node
// failures to gradient zones, their validity check, the zone of a usage
// fraction, and the error the gradient check shares with the envelope
// tracker.
//
//   PlanGradient g;                       // the defaults
//   g.budget_flag_threshold = 0.95;
//   g.validate()                          // Err: "flag threshold (0.95) must be < hold threshold (0.95)"
//   zone_of_usage(0.96, 0.8, 0.95)        // GradientZone::Held
//
// Plain values; everything here is pure and thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/result.hpp"
#include "core/store_api/retry_policy.hpp"
#include "ovex/records/spellings.hpp"

namespace quorvel::tamrix::l3 {

using ovex::records::GradientZone;  // AutoApproved < Flagged < Held < Blocked

// "AutoApproved", "Flagged", "Held", "Blocked".
std::string_view gradient_zone_name(GradientZone zone) noexcept;
// One of the four names spelled exactly, or "unknown gradient zone: {text}.
// Valid: AutoApproved, Flagged, Held, Blocked".
Result<GradientZone, std::string> parse_gradient_zone(std::string_view text);

// The zone of usage fraction `u` under (flag, hold): u >= 1 is Blocked,
// else u >= hold Held, else u >= flag Flagged, else AutoApproved.
GradientZone zone_of_usage(double u, double flag, double hold) noexcept;

class EnvelopeTrackerError {
 public:
  enum class Kind : std::uint8_t {
    NonFiniteThreshold,          // name, value
    FlagNotBelowHold,            // flag, hold
    ThresholdOutOfRange,         // name, value
    InvalidRetryExhaustionZone,  // zone
    OptionalNodeFailureBlocked,
    NonFiniteEnvelopeLimit,  // dollars
    NonFiniteCost,           // value
    NegativeCost,            // value
    UnknownDimension,        // name
    InsufficientBudget,      // requested, available
    DuplicateChild,          // child
    AllocationNotPositive,
    NonFiniteAllocation,  // dollars
    AmountOutOfRange,     // dollars
    UnknownChild,         // child
    UnknownReservation,   // reservation
    ChildOverconsumed,    // child, consumed, allocated
    ResolutionTimeoutNotPositive,
  };

  static EnvelopeTrackerError non_finite_threshold(std::string name, double value);
  static EnvelopeTrackerError flag_not_below_hold(double flag, double hold);
  static EnvelopeTrackerError threshold_out_of_range(std::string name, double value);
  static EnvelopeTrackerError invalid_retry_exhaustion_zone(GradientZone zone);
  static EnvelopeTrackerError optional_node_failure_blocked();
  static EnvelopeTrackerError non_finite_envelope_limit(double dollars);
  static EnvelopeTrackerError non_finite_cost(double value);
  static EnvelopeTrackerError negative_cost(double value);
  static EnvelopeTrackerError unknown_dimension(std::string name);
  static EnvelopeTrackerError insufficient_budget(std::uint64_t requested, std::uint64_t available);
  // Child and reservation ids are the 36-character lowercase UUID texts.
  static EnvelopeTrackerError duplicate_child(std::string child);
  static EnvelopeTrackerError allocation_not_positive();
  static EnvelopeTrackerError non_finite_allocation(double dollars);
  static EnvelopeTrackerError amount_out_of_range(double dollars);
  static EnvelopeTrackerError unknown_child(std::string child);
  static EnvelopeTrackerError unknown_reservation(std::string reservation);
  static EnvelopeTrackerError child_overconsumed(std::string child, std::uint64_t consumed, std::uint64_t allocated);
  static EnvelopeTrackerError resolution_timeout_not_positive();

  Kind kind() const noexcept { return kind_; }
  // The message of the kind; floats in shortest decimal form ("NaN", "inf").
  std::string to_string() const;

 private:
  explicit EnvelopeTrackerError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::string text_;  // threshold or dimension name, child or reservation id
  double x_ = 0.0, y_ = 0.0;
  std::uint64_t a_ = 0, b_ = 0;
  GradientZone zone_ = GradientZone::AutoApproved;
};

struct DimensionGradient {
  double flag_threshold = 0.0;
  double hold_threshold = 0.0;
  friend bool operator==(const DimensionGradient&, const DimensionGradient&) = default;
};

struct PlanGradient {
  std::uint64_t retry_budget = 2;
  GradientZone after_retry_exhaustion = GradientZone::Held;  // Held or Blocked only
  // Whole seconds up to 2^64 - 1 and nanoseconds, as the stored form holds them.
  core::RetryDuration resolution_timeout = core::RetryDuration::seconds(300);
  GradientZone optional_node_failure = GradientZone::Flagged;  // never Blocked
  double budget_flag_threshold = 0.80;
  double budget_hold_threshold = 0.95;
  // Overrides the global pair for the dimension named.
  std::unordered_map<std::string, DimensionGradient> dimension_thresholds;

  // Stops at the first fault: the global flag then hold threshold (finite,
  // within [0, 1]), flag < hold, after_retry_exhaustion Held or Blocked,
  // optional_node_failure not Blocked, a non-zero resolution timeout, then
  // each dimension entry ("<dim>.flag_threshold", "<dim>.hold_threshold",
  // flag < hold).
  Result<void, EnvelopeTrackerError> validate() const;

  // The (flag, hold) pair of a dimension: its entry, else the global pair.
  DimensionGradient thresholds_for(std::string_view dimension) const;

  friend bool operator==(const PlanGradient&, const PlanGradient&) = default;
};

}  // namespace quorvel::tamrix::l3
