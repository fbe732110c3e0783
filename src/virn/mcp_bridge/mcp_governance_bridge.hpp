// Governance of MCP tool calls: before an agent invokes a tool, the bridge
// answers allowed, flagged, held or blocked from the tool's policy (the
// clearance it needs, an optional USD limit), the caller's clearance and
// spending so far today, and the money amounts in the call's arguments.
//
//   McpGovernanceBridge bridge;
//   QV_TRY(bridge.register_tool_policy("pay", ClassificationLevel::Confidential, 100.0));
//   auto v = bridge.evaluate_tool_call("pay", args, {ClassificationLevel::Secret, 0.0});
//   v.outcome;   // GradientZone::Flagged for {"amount": 85}
//   *v.reason;   // "transaction amount $85.00 is at 85% of financial limit $100.00"
//
// Default-deny. evaluate_tool_call, first match wins:
//   1. a never-delegated action (governance/evaluation.hpp), even with a
//      policy: held "action '{tool}' is never-delegated and requires human review";
//   2. no policy: blocked "tool is not registered (default-deny)";
//   3. caller below the clearance: blocked "tool requires {needed} clearance
//      but agent has {held}";
//   4. no limit: allowed; a non-finite limit or spending: blocked;
//   5. arguments not an object: allowed; a top-level money key
//      ("amount", "cost", "price", "total", "value", "fee", "charge",
//      "transaction_amount") holding anything but a number: blocked; none
//      holding a number: allowed (nested objects are not searched);
//   6. amount a (see below), limit L, spending s, p = s + a: a > L held,
//      p > L held, a >= 0.8 L flagged, p >= 0.8 L flagged, else allowed;
//      amounts with two decimals, percentages whole.
// Where several money keys hold numbers the largest is checked, so a
// decoy {"amount": 0} beside {"price": 1000000} cannot hide the price.
//
// register_tool_policy may only tighten an existing policy: a lower
// clearance is refused first, then a limit raised or removed ("Some(50.0)"
// to "Some(80.0)" or "None"); both are the Governance error. A limit is not
// checked when registered. unregister_tool_policy is the one way to loosen.
//
// Thread-safe: evaluations share a read lock, registrations take it
// exclusively.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/result.hpp"
#include "governance/classification.hpp"
#include "governance/evaluation.hpp"
#include "governance/virn_error.hpp"
#include "ovex/canonical.hpp"

namespace quorvel::virn {

using governance::ClassificationLevel;

inline constexpr std::array<std::string_view, 8> MONEY_FIELD_KEYS = {
    "amount", "cost", "price", "total", "value", "fee", "charge", "transaction_amount"};

struct ToolPolicy {
  ClassificationLevel required_clearance = ClassificationLevel::Public;
  std::optional<double> financial_limit_usd;
};

struct AgentSpendContext {
  ClassificationLevel effective_clearance = ClassificationLevel::Public;
  double daily_spending_usd = 0.0;
};

struct McpVerdict {
  // AutoApproved: allowed; Flagged; Held: held for human review; Blocked.
  governance::GradientZone outcome = governance::GradientZone::Blocked;
  std::string tool_name;
  std::optional<std::string> reason;  // none only when allowed
};

class McpGovernanceBridge {
 public:
  Result<void, governance::VirnError> register_tool_policy(std::string tool_name, ClassificationLevel required_clearance,
                                                           std::optional<double> financial_limit_usd = std::nullopt);
  bool unregister_tool_policy(std::string_view tool_name);
  std::size_t registered_tool_count() const;
  McpVerdict evaluate_tool_call(std::string_view tool_name, const ovex::canonical::JsonValue& arguments,
                                const AgentSpendContext& context) const;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::string, ToolPolicy, Hash, std::equal_to<>> policies_;
};

}  // namespace quorvel::virn
