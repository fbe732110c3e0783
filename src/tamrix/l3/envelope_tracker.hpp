// EnvelopeTracker: the runtime budget keeper of one constraint envelope.
// It records cost entries against the depletable dimensions ("financial",
// "operational", "temporal"), hands parts of the financial budget to child
// agents and takes back what they did not spend, and answers each recorded
// entry with a verdict from the gradient zone of the financial usage.
//
//   auto tracker = EnvelopeTracker::create(envelope, PlanGradient{});   // limit from max_cost_per_session
//   auto verdict = (*tracker)->record_consumption({"llm_call", "financial", 300'000, agent_id});
//   verdict->is_allowed()
//
// Money is microdollars (1 USD = 1,000,000) in unsigned 64 bits; sums
// saturate. Committed = child allocations + own consumption + what
// reclaimed children consumed + reservations; available = limit -
// committed, or 0.
//
// Thread safety: one reader-writer lock per tracker. record_consumption,
// allocate_to_child and reclaim write; can_afford, usage_pct, remaining
// and cost_history_len read. Every public operation is atomic with respect
// to the others, and a refused one leaves the tracker as it was.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "common/time/utc_date_time.hpp"
#include "core/value/value.hpp"
#include "tamrix/envelope/constraint_envelope.hpp"
#include "tamrix/l3/plan_gradient.hpp"

namespace quorvel::tamrix::l3 {

struct CostEntry {
  std::string action;
  std::string dimension;  // "financial", "operational" or "temporal"
  std::uint64_t cost_microdollars = 0;
  std::string agent_instance_id;  // UUID text
  std::optional<std::unordered_map<std::string, core::Value>> metadata;
};

// An advisory question: would this cost fit? Items named "financial" must
// each fit too.
struct CostEstimate {
  std::string action;
  std::uint64_t estimated_cost_microdollars = 0;
  std::string agent_instance_id;
  std::vector<std::pair<std::string, std::uint64_t>> items;
};

struct DimensionUsage {
  std::optional<double> financial_pct;  // absent without a financial limit
  std::optional<double> operational_pct;
  std::optional<double> temporal_pct;
  std::unordered_map<std::string, double> per_dimension;  // "financial" when limited
  GradientZone highest_zone = GradientZone::AutoApproved;
};

struct BudgetRemaining {
  std::optional<std::uint64_t> financial_remaining_microdollars;
  std::optional<double> temporal_remaining_secs;
  std::optional<std::uint64_t> actions_remaining;
  std::unordered_map<std::string, std::uint64_t> per_dimension;
};

struct EnvelopeVerdict {
  enum class Kind : std::uint8_t { Approved, Held, Blocked };
  Kind kind = Kind::Approved;
  GradientZone zone = GradientZone::AutoApproved;  // Approved: AutoApproved or Flagged
  // Approved: the usage after the entry, kept as its two figures so that a
  // verdict nobody inspects costs no map; snapshot() spells it out.
  std::optional<double> snapshot_financial_pct;
  GradientZone snapshot_zone = GradientZone::AutoApproved;
  std::string dimension;                            // Held, Blocked: "financial"
  double usage = 0.0;                               // Held, Blocked
  double threshold = 0.0;                           // Held: the hold threshold used
  std::string hold_id;                              // Held: a fresh UUID
  std::string detail;                               // Blocked
  double headroom = 0.0;                            // Blocked

  bool is_allowed() const noexcept { return kind == Kind::Approved; }
  // The usage as usage_pct() gave it just after the entry (all absent but
  // the zone for a verdict that is not Approved).
  DimensionUsage snapshot() const;
};

struct ReclaimResult {
  std::string child_id;
  std::uint64_t reclaimed_financial_microdollars = 0;
  std::uint64_t child_total_consumed_microdollars = 0;
  std::uint64_t child_total_allocated_microdollars = 0;
};

class EnvelopeTracker {
 public:
  // Checks the gradient (its error), then the envelope's financial
  // max_cost_per_session: negative or not finite is NonFiniteEnvelopeLimit,
  // 2^64 microdollars or more AmountOutOfRange. None means no limit.
  static Result<std::unique_ptr<EnvelopeTracker>, EnvelopeTrackerError> create(const ConstraintEnvelope& envelope,
                                                                               PlanGradient gradient);

  // UnknownDimension for any other dimension text (nothing recorded).
  // Financial entries past the limit are answered Blocked and not
  // recorded; those that fit are recorded and answered by their zone.
  // The entry is only read: the history keeps its own compact copy.
  Result<EnvelopeVerdict, EnvelopeTrackerError> record_consumption(const CostEntry& entry);
  bool can_afford(const CostEstimate& estimate) const;
  // AllocationNotPositive for 0; DuplicateChild; InsufficientBudget
  // (amount, available) under a limit.
  Result<void, EnvelopeTrackerError> allocate_to_child(const std::string& child_id, std::uint64_t microdollars);
  // NonFiniteAllocation for NaN, infinite or negative dollars,
  // AmountOutOfRange past the microdollar range, then allocate_to_child of
  // the dollars rounded half away from zero.
  Result<void, EnvelopeTrackerError> allocate_to_child_dollars(const std::string& child_id, double dollars);
  // UnknownChild; ChildOverconsumed when the child reports more than it
  // was given (the allocation stays).
  Result<ReclaimResult, EnvelopeTrackerError> reclaim(const std::string& child_id, std::uint64_t consumed_microdollars);
  DimensionUsage usage_pct() const;
  BudgetRemaining remaining() const;
  std::size_t cost_history_len() const;

  std::optional<std::uint64_t> financial_limit() const noexcept { return financial_limit_; }
  const common::time::UtcDateTime& created_at() const noexcept { return created_at_; }

 private:
  EnvelopeTracker(const ConstraintEnvelope& envelope, std::optional<std::uint64_t> limit, PlanGradient gradient);
  std::uint64_t committed() const noexcept;
  std::uint64_t available() const noexcept;
  // One entry of the cost history. The agent id is held as its 16 bytes;
  // an id text that is not the canonical lowercase form (only C++ callers
  // can give one) is kept as given so that nothing recorded is lost.
  struct HistoryRecord {
    std::string action;
    std::uint64_t cost_microdollars = 0;
    std::array<std::uint8_t, 16> agent_id{};
    std::uint8_t dimension = 0;  // 0 financial, 1 operational, 2 temporal
    std::unique_ptr<const std::string> agent_id_text;
    std::unique_ptr<const std::unordered_map<std::string, core::Value>> metadata;
  };

  void append_history(const CostEntry& entry, std::uint8_t dimension);
  double financial_usage_locked() const;
  void fill_usage_locked(EnvelopeVerdict& v) const;
  DimensionUsage usage_locked() const;
  EnvelopeVerdict classify(double u);

  const ConstraintEnvelope envelope_;
  const std::optional<std::uint64_t> financial_limit_;
  const PlanGradient gradient_;
  const common::time::UtcDateTime created_at_;
  mutable std::shared_mutex mutex_;
  const DimensionGradient financial_thresholds_;
  // Chunked so that growing it never moves the records already kept.
  std::deque<HistoryRecord> entries_;
  std::unordered_map<std::string, std::uint64_t> child_allocations_;
  // The financial zone last answered; the only dimension that is zoned.
  std::optional<GradientZone> financial_zone_;
  std::unordered_map<std::string, std::uint64_t> reservations_;
  std::uint64_t consumed_ = 0;
  std::uint64_t operational_actions_ = 0;
  std::uint64_t child_consumed_ = 0;
};

}  // namespace quorvel::tamrix::l3
