// Splitting a parent's constraint envelope among its children by ratios,
// with a reserve the parent keeps.
//
// Each child gets the parent's envelope with its session cost and session
// hours scaled by its ratios, optionally tighter sections of its own, and no
// signature. The reserve is never handed out: ratios plus reserve may total
// at most 1.0 per dimension.
//
// All functions are pure and thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "tamrix/envelope/constraint_envelope.hpp"

namespace quorvel::tamrix {

// One child's share of a parent envelope.
struct AllocationRequest {
  std::string child_id;          // names the child in error messages
  double financial_ratio = 0.0;  // of the parent's max_cost_per_session
  double temporal_ratio = 0.0;   // of the parent's max_session_hours
  // Sections that replace the parent's for this child; each must leave the
  // envelope at least as tight as the parent's.
  std::optional<OperationalConstraints> operational_override;
  std::optional<DataAccessConstraints> data_access_override;
  std::optional<CommunicationConstraints> communication_override;

  friend bool operator==(const AllocationRequest&, const AllocationRequest&) = default;
};

class EnvelopeSplitError {
 public:
  enum class Kind : std::uint8_t {
    RatioSumExceeded,          // dimension, total
    NegativeRatio,             // child, dimension, ratio
    NonFiniteRatio,            // child, dimension, ratio
    OverrideNotTighter,        // child, section ("operational", "data_access", "communication")
    InvalidReserve,            // reserve
    NoAllocations,
    UnboundedParentDimension,  // dimension
  };

  static EnvelopeSplitError ratio_sum_exceeded(std::string dimension, double total);
  static EnvelopeSplitError negative_ratio(std::string child, std::string dimension, double ratio);
  static EnvelopeSplitError non_finite_ratio(std::string child, std::string dimension, double ratio);
  static EnvelopeSplitError override_not_tighter(std::string child, std::string section);
  static EnvelopeSplitError invalid_reserve(double reserve);
  static EnvelopeSplitError no_allocations();
  static EnvelopeSplitError unbounded_parent_dimension(std::string dimension);

  Kind kind() const noexcept { return kind_; }
  const std::string& child_id() const noexcept { return child_; }
  // The dimension ("financial", "temporal") or, for OverrideNotTighter, the section.
  const std::string& dimension() const noexcept { return dimension_; }
  // The ratio, total or reserve the message shows.
  double value() const noexcept { return value_; }

  // "ratio sum exceeds 1.0 for dimension {}: total = {}", "negative ratio for
  // child {}, dimension {}: {}", "non-finite ratio for child {}, dimension
  // {}: {}", "override for child {}, dimension {} is not tighter than
  // parent", "reserve percentage is invalid: {}", "at least one allocation
  // is required", "parent dimension {} is unbounded, cannot allocate ratio";
  // numbers in shortest decimal form ("1.1", "2", "NaN", "inf").
  std::string to_string() const;

 private:
  EnvelopeSplitError(Kind kind, std::string child, std::string dimension, double value)
      : kind_(kind), child_(std::move(child)), dimension_(std::move(dimension)), value_(value) {}
  Kind kind_;
  std::string child_;
  std::string dimension_;
  double value_;
};

// Checks a split without building it, stopping at the first failure: no
// requests; a reserve that is not finite or outside [0, 1]; each request's
// financial then temporal ratio (non-finite, then negative), request by
// request; the financial ratios' sum plus the reserve above 1.0, then the
// temporal one; a positive ratio of a dimension the parent leaves unlimited
// (per request, financial first); overrides that are not tighter than the
// parent (per request: operational, data access, communication).
Result<void, EnvelopeSplitError> validate_envelope_split(const ConstraintEnvelope& parent,
                                                         std::span<const AllocationRequest> requests,
                                                         double reserve_pct);

// Runs validate_envelope_split and, when it passes, gives one child envelope
// per request, in request order.
Result<std::vector<ConstraintEnvelope>, EnvelopeSplitError> split_constraint_envelope(
    const ConstraintEnvelope& parent, std::span<const AllocationRequest> requests, double reserve_pct);

}  // namespace quorvel::tamrix
