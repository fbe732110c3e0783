/*
 * Pins down how a failed node's event is turned into a verdict of retry, flag, skip, hold or
 * block, and the zone that goes with it. Each event is classified under a gradient that sets
 * thresholds and the outcome for exhausted retries and optional nodes. The verdict is flattened to
 * one line of text, so a single table covers the rules and their precedence.
 */
#include "tamrix/planning/node_gradient.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace quorvel::tamrix::planning {
namespace {

using V = NodeVerdict;

// "<variant> <dimension or -> <reason or attempt/max> @<zone>"
std::string shown(const NodeVerdict& v) {
  std::string out;
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        // The branches must be if constexpr, because the variants have different members and
        // x.attempt would not compile for the others. Hold and Block share the last branch, as
        // both carry an optional dimension.
        if constexpr (std::is_same_v<T, V::Retry>) out = "Retry " + std::to_string(x.attempt) + "/" + std::to_string(x.max);
        else if constexpr (std::is_same_v<T, V::Flag>) out = "Flag " + x.reason;
        else if constexpr (std::is_same_v<T, V::Skip>) out = "Skip " + x.reason;
        else out = std::string(std::is_same_v<T, V::Hold> ? "Hold" : "Block") + "[" + x.dimension.value_or("-") + "] " + x.reason;
      },
      v.verdict);
  // Indexed by the zone's numeric value, so the order here must follow the enum.
  static const char* zones[] = {"auto_approved", "flagged", "held", "blocked"};
  return out + " @" + zones[static_cast<int>(v.zone())];
}

TEST(ClassifyNodeEvent, FirstRuleThatApplies) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  PlanGradient dims;
  // Flag from 0.5 and hold from 0.6, for this dimension only; an event naming temporal falls back
  // to the defaults of 0.8 and 0.95.
  dims.dimension_thresholds["financial"] = {0.5, 0.6};
  PlanGradient blocked_after;
  blocked_after.after_retry_exhaustion = GradientZone::Blocked;
  PlanGradient lenient;
  // Flagged does not soften exhausted retries: the verdict is still a hold, with the counts left
  // out of its reason.
  lenient.after_retry_exhaustion = GradientZone::Flagged;
  PlanGradient held_optional;
  held_optional.optional_node_failure = GradientZone::Held;
  PlanGradient blocked_optional;
  blocked_optional.optional_node_failure = GradientZone::Blocked;
  PlanGradient approved_optional;
  // Auto-approval does not lift an optional failure out of the flagged zone either; only the name
  // in the reason changes.
  approved_optional.optional_node_failure = GradientZone::AutoApproved;
  const PlanGradient plain;
  // The pointer refers to one of the gradients above, which must outlive the table.
  struct Case {
    NodeEvent e;
    const PlanGradient* g;
    const char* verdict;
  };
  // Rows with several conditions set fix the precedence: an envelope violation or a terminated
  // parent beats a cancelled plan, which beats budget usage, which beats a retry. Thresholds are
  // inclusive, so 0.80 flags while 0.79 retries. Non-finite usage blocks, as NaN would fail every
  // threshold comparison. retry_count holds the attempts already used: 0 gives Retry 1/2, 1 gives
  // 2/2, and 2 is exhausted. Once retries are spent, an optional node is skipped rather than held.
  // Plain failure holds drop the event's dimension, hence the dash in the last row.
  const std::vector<Case> cases = {
      {{.message = "m", .dimension = "financial", .envelope_violation = true, .plan_cancelled = true}, &plain,
       "Block[financial] envelope violation: m @blocked"},
      {{.message = "m", .plan_cancelled = true, .parent_terminated = true}, &plain, "Block[-] parent agent terminated @blocked"},
      {{.budget_usage = 0.99, .message = "m", .plan_cancelled = true}, &plain, "Skip plan cancelled @flagged"},
      {{.message = "m", .resolution_timeout_expired = true}, &plain, "Block[-] resolution timeout expired @blocked"},
      {{.budget_usage = 0.95, .message = "m"}, &plain, "Hold[-] budget usage at 95.0% (hold threshold: 95.0%) @held"},
      {{.budget_usage = 0.80, .message = "m", .retryable = true}, &plain,
       "Flag budget usage at 80.0% (flag threshold: 80.0%) @flagged"},
      {{.budget_usage = 0.79, .message = "m", .retryable = true}, &plain, "Retry 1/2 @auto_approved"},
      {{.budget_usage = 0.8765, .message = "m"}, &plain, "Flag budget usage at 87.6% (flag threshold: 80.0%) @flagged"},
      {{.budget_usage = 1.5, .message = "m", .dimension = "time"}, &plain,
       "Hold[time] budget usage at 150.0% (hold threshold: 95.0%) @held"},
      {{.budget_usage = 0.55, .message = "m", .dimension = "financial"}, &dims,
       "Flag budget usage at 55.0% (flag threshold: 50.0%) @flagged"},
      {{.budget_usage = 0.6, .message = "m", .dimension = "financial"}, &dims,
       "Hold[financial] budget usage at 60.0% (hold threshold: 60.0%) @held"},
      {{.budget_usage = 0.55, .message = "m", .dimension = "temporal"}, &dims,
       "Hold[-] non-retryable failure: m @held"},
      {{.budget_usage = nan, .message = "m", .dimension = "financial"}, &plain,
       "Block[financial] budget usage is not finite (NaN) @blocked"},
      {{.budget_usage = -inf, .message = "m"}, &plain, "Block[-] budget usage is not finite (Inf) @blocked"},
      {{.budget_usage = inf, .message = "m"}, &plain, "Block[-] budget usage is not finite (Inf) @blocked"},
      {{.message = "m", .retry_count = 0, .retryable = true}, &plain, "Retry 1/2 @auto_approved"},
      {{.message = "m", .retry_count = 1, .retryable = true}, &plain, "Retry 2/2 @auto_approved"},
      {{.message = "boom", .retry_count = 2, .retryable = true}, &plain, "Hold[-] retries exhausted (2/2): boom @held"},
      {{.message = "boom", .retry_count = 7, .retryable = true}, &blocked_after,
       "Block[-] retries exhausted (7/2): boom @blocked"},
      {{.message = "boom", .retry_count = 2, .retryable = true}, &lenient, "Hold[-] retries exhausted: boom @held"},
      {{.message = "boom", .retry_count = 2, .retryable = true, .optional = true}, &plain,
       "Skip optional node failed (flagged): boom @flagged"},
      {{.message = "boom", .optional = true}, &plain, "Skip optional node failed (flagged): boom @flagged"},
      {{.message = "boom", .optional = true}, &approved_optional,
       "Skip optional node failed (auto_approved): boom @flagged"},
      {{.message = "boom", .optional = true}, &held_optional, "Hold[-] optional node failed (held): boom @held"},
      {{.message = "boom", .optional = true}, &blocked_optional, "Block[-] optional node failed (blocked): boom @blocked"},
      {{.message = "boom", .dimension = "financial"}, &plain, "Hold[-] non-retryable failure: boom @held"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(shown(classify_node_event(cases[i].e, *cases[i].g)), cases[i].verdict) << "case " << i;
  }
}

}  // namespace
}  // namespace quorvel::tamrix::planning
