// The classification of a plan-node event under the plan's gradient: what
// the plan monitor does with a node whose budget use crossed a threshold,
// that failed, whose parent ended, or whose plan was cancelled. The verdict
// carries the gradient zone the monitor records in its plan events.
//
//   NodeEvent e{.budget_usage = 0.95, .message = "m"};
//   classify_node_event(e, PlanGradient{})
//     -> Hold "budget usage at 95.0% (hold threshold: 95.0%)", zone held
//   NodeEvent f{.message = "boom", .retryable = false, .optional = true};
//   classify_node_event(f, PlanGradient{})
//     -> Skip "optional node failed (flagged): boom", zone flagged
//
// Percentages are u x 100 printed with one decimal from the product the
// float gives (0.8765 x 100 = 87.6499... prints 87.6). Pure, no failure,
// thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "tamrix/l3/plan_gradient.hpp"

namespace quorvel::tamrix::planning {

using l3::GradientZone;
using l3::PlanGradient;

struct NodeEvent {
  std::optional<double> budget_usage{};  // fraction of the node's budget used
  std::string message{};
  std::optional<std::string> dimension{};
  std::uint32_t retry_count = 0;
  bool retryable = false;
  bool optional = false;
  bool envelope_violation = false;
  bool plan_cancelled = false;
  bool parent_terminated = false;
  bool resolution_timeout_expired = false;
};

struct NodeVerdict {
  struct Retry {
    std::uint32_t attempt = 0;
    std::uint32_t max = 0;
    friend bool operator==(const Retry&, const Retry&) = default;
  };
  struct Flag {
    std::string reason;
    friend bool operator==(const Flag&, const Flag&) = default;
  };
  struct Hold {
    std::optional<std::string> dimension;
    std::string reason;
    friend bool operator==(const Hold&, const Hold&) = default;
  };
  struct Block {
    std::optional<std::string> dimension;
    std::string reason;
    friend bool operator==(const Block&, const Block&) = default;
  };
  struct Skip {
    std::string reason;
    friend bool operator==(const Skip&, const Skip&) = default;
  };
  std::variant<Retry, Flag, Hold, Block, Skip> verdict;

  // Retry auto_approved, Flag and Skip flagged, Hold held, Block blocked.
  GradientZone zone() const noexcept;
  friend bool operator==(const NodeVerdict&, const NodeVerdict&) = default;
};

// The first rule that applies: an envelope violation blocks (with the
// event's dimension), a terminated parent blocks, a cancelled plan skips,
// an expired resolution timeout blocks; a present budget usage that is not
// finite blocks, at or above the hold threshold holds, at or above the flag
// threshold flags (the dimension's own thresholds when the gradient has an
// entry for it); then a retryable failure retries while retry_count is
// below retry_budget, exhausted retries of a required node follow
// after_retry_exhaustion, a non-retryable required node holds, and an
// optional node follows optional_node_failure.
NodeVerdict classify_node_event(const NodeEvent& event, const PlanGradient& gradient);

}  // namespace quorvel::tamrix::planning
