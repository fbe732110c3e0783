/*
 * Keeps a table of tool policies and judges each tool call against it. Registration and removal
 * change the table under the exclusive lock; evaluation copies one policy out under the shared
 * lock and works on the copy. The checks run from identity to clearance to money, and the first
 * that applies gives the verdict. Evaluation records nothing: the caller supplies the spending so
 * far in the context, and has to add an approved amount to it before the next call.
 */
#include "virn/mcp_bridge/mcp_governance_bridge.hpp"

#include <algorithm>
#include <cmath>
#include <charconv>
#include <mutex>

#include "common/float_text.hpp"

namespace quorvel::virn {
namespace {

using governance::GradientZone;
using ovex::canonical::JsonValue;

std::string optional_limit_text(const std::optional<double>& limit) {
  return limit ? "Some(" + common::debug_float(*limit) + ")" : "None";
}

// Fixed notation, correctly rounded from the exact binary value (as printf
// rounds), without printf's cost. Callers pass finite amounts only.
std::string fixed(double v, int decimals) {
  // A zero limit with zero spending and a zero amount gets this far: 0 >= 0.8 * 0 holds, and the
  // percentage is then 0 / 0. The test gives one fixed spelling in place of whatever to_chars
  // writes for a NaN.
  if (std::isnan(v)) return "NaN";
  // With a sign, a point and two decimals the longest text is 313 characters, so to_chars cannot
  // run out of room and r.ec is not looked at.
  char buf[400];  // the longest finite double in fixed form is 309 digits
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  return std::string(buf, r.ptr);
}

std::string money(double v) { return fixed(v, 2); }
std::string percent(double v) { return fixed(v, 0); }

std::string_view level_word(ClassificationLevel level) { return ovex::records::word(level); }

// The JSON value keeps numbers in three forms, so each is tried in turn. An empty result means the
// value is no number, which evaluate_tool_call turns into a block. Integers beyond 2^53 may be
// rounded by the conversion to double.
std::optional<double> number_of(const JsonValue& v) {
  if (const auto* d = v.as_double()) return *d;
  if (const auto* u = v.as_unsigned()) return static_cast<double>(*u);
  if (const auto* n = v.as_negative()) return static_cast<double>(*n);
  return std::nullopt;
}

McpVerdict verdict(GradientZone outcome, std::string_view tool, std::optional<std::string> reason) {
  return McpVerdict{outcome, std::string(tool), std::move(reason)};
}

}  // namespace

Result<void, governance::VirnError> McpGovernanceBridge::register_tool_policy(std::string tool_name,
                                                                             ClassificationLevel required_clearance,
                                                                             std::optional<double> financial_limit_usd) {
  // The lock is held from the lookup to the write, so no other registration can slip in between
  // comparing with the old policy and replacing it.
  std::unique_lock lock(mutex_);
  auto it = policies_.find(tool_name);
  if (it != policies_.end()) {
    const ToolPolicy& old = it->second;
    // This relies on ClassificationLevel ordering its values from least to most restrictive, as
    // does the clearance test in evaluate_tool_call.
    if (required_clearance < old.required_clearance) {
      return Err(governance::VirnError(governance::VirnError::Governance{
          "re-registration of tool '" + tool_name + "' would lower the clearance requirement from '" +
          std::string(level_word(old.required_clearance)) + "' to '" + std::string(level_word(required_clearance)) +
          "' (a widening — privilege escalation); unregister the tool first to loosen its policy"}));
    }
    // Written as "not (present and no greater)" so that a missing limit and a NaN are both
    // refused. With an old limit of 50, a new 50 or 30 passes, while 80 or none fails. Without an
    // old limit, adding one counts as tightening and is not tested.
    if (old.financial_limit_usd && !(financial_limit_usd && *financial_limit_usd <= *old.financial_limit_usd)) {
      return Err(governance::VirnError(governance::VirnError::Governance{
          "re-registration of tool '" + tool_name + "' would loosen the financial limit (from " +
          optional_limit_text(old.financial_limit_usd) + " to " + optional_limit_text(financial_limit_usd) +
          " USD — a widening); unregister the tool first to loosen its policy"}));
    }
    it->second = ToolPolicy{required_clearance, financial_limit_usd};
    return {};
  }
  policies_.emplace(std::move(tool_name), ToolPolicy{required_clearance, financial_limit_usd});
  return {};
}

bool McpGovernanceBridge::unregister_tool_policy(std::string_view tool_name) {
  std::unique_lock lock(mutex_);
  auto it = policies_.find(tool_name);
  if (it == policies_.end()) return false;
  policies_.erase(it);
  return true;
}

std::size_t McpGovernanceBridge::registered_tool_count() const {
  std::shared_lock lock(mutex_);
  return policies_.size();
}

McpVerdict McpGovernanceBridge::evaluate_tool_call(std::string_view tool, const JsonValue& arguments,
                                                   const AgentSpendContext& context) const {
  // This comes before the table lookup, so a never-delegated action is held even when no policy
  // names it, where another unknown tool would be blocked.
  if (std::find(governance::NEVER_DELEGATED_ACTIONS.begin(), governance::NEVER_DELEGATED_ACTIONS.end(), tool) !=
      governance::NEVER_DELEGATED_ACTIONS.end()) {
    return verdict(GradientZone::Held, tool,
                   "action '" + std::string(tool) + "' is never-delegated and requires human review");
  }
  // Copied so that the lock can be released before the arguments are examined. A registration made
  // meanwhile affects later calls, not this one.
  ToolPolicy policy;
  {
    std::shared_lock lock(mutex_);
    auto it = policies_.find(tool);
    if (it == policies_.end()) return verdict(GradientZone::Blocked, tool, "tool is not registered (default-deny)");
    policy = it->second;
  }
  if (context.effective_clearance < policy.required_clearance) {
    return verdict(GradientZone::Blocked, tool,
                   "tool requires " + std::string(level_word(policy.required_clearance)) +
                       " clearance but agent has " + std::string(level_word(context.effective_clearance)));
  }
  // Without a limit the arguments are never read, so even a money key holding a string does not
  // block the call.
  if (!policy.financial_limit_usd) return verdict(GradientZone::AutoApproved, tool, std::nullopt);
  const double limit = *policy.financial_limit_usd;
  // Comparisons with NaN are false, so without this test and the two like it below a NaN would
  // fall through every threshold to AutoApproved.
  if (!std::isfinite(limit)) {
    return verdict(GradientZone::Blocked, tool, "tool policy has non-finite financial limit (NaN or Infinity)");
  }
  const double spent = context.daily_spending_usd;
  if (!std::isfinite(spent)) {
    return verdict(GradientZone::Blocked, tool, "agent daily spending is non-finite (NaN or Infinity)");
  }
  const auto* object = arguments.as_object();
  if (object == nullptr) return verdict(GradientZone::AutoApproved, tool, std::nullopt);
  std::optional<double> amount;
  // The loop has no early exit on success: each key is looked at, and one non-number blocks the
  // call even beside a valid amount, as in {"amount": 5, "total": "900"}.
  for (std::string_view key : MONEY_FIELD_KEYS) {
    auto it = object->find(key);
    if (it == object->end()) continue;
    const std::optional<double> n = number_of(it->second);
    if (!n) {
      return verdict(GradientZone::Blocked, tool,
                     "tool argument carries a financial field that is not a number, so the spending limit cannot be "
                     "evaluated");
    }
    // The largest amount, not the first listed: a small decoy key must not
    // hide a large one.
    if (!amount || *n > *amount || std::isnan(*n)) amount = *n;
  }
  if (!amount) return verdict(GradientZone::AutoApproved, tool, std::nullopt);
  const double a = *amount;
  // A NaN met in the loop stays in amount, since no later number compares greater than it, and so
  // is caught here.
  if (!std::isfinite(a)) {
    return verdict(GradientZone::Blocked, tool, "tool argument contains non-finite financial value (NaN or Infinity)");
  }
  const double projected = spent + a;
  // The single amount is tested before the running total, so the reason names the amount when it
  // alone breaks the limit. Equality is not over the limit: 100 against 100 passes this test and
  // is flagged further down.
  if (a > limit) {
    return verdict(GradientZone::Held, tool,
                   "transaction amount $" + money(a) + " exceeds financial limit $" + money(limit));
  }
  // With a limit of 100, 70 spent and an amount of 40, the amount passes alone but the projected
  // 110 is held.
  if (projected > limit) {
    return verdict(GradientZone::Held, tool,
                   "projected daily spending $" + money(projected) + " (current $" + money(spent) + " + $" + money(a) +
                       ") exceeds limit $" + money(limit));
  }
  if (a >= 0.8 * limit) {
    return verdict(GradientZone::Flagged, tool,
                   "transaction amount $" + money(a) + " is at " + percent(a / limit * 100.0) +
                       "% of financial limit $" + money(limit));
  }
  // Catches small amounts that bring the day near its limit: with a limit of 100 and 60 spent, an
  // amount of 25 is under 80, but the projected 85 is flagged at 85%.
  if (projected >= 0.8 * limit) {
    return verdict(GradientZone::Flagged, tool,
                   "projected daily spending $" + money(projected) + " is at " + percent(projected / limit * 100.0) +
                       "% of limit $" + money(limit));
  }
  return verdict(GradientZone::AutoApproved, tool, std::nullopt);
}

}  // namespace quorvel::virn
