/*
 * Checks governance settings and words the first rule they break. The configuration's check visits
 * its policies in key order and passes each one to the policy's own check, so a failure at any
 * depth comes back as one text. Float limits quoted in those texts go through one formatter, which
 * keeps their form the same everywhere. Nothing here holds state or changes its input.
 */
#include "mcp/governance/governance_config.hpp"

#include <charconv>
#include <cmath>

#include "core/value/json_writer.hpp"

namespace quorvel::mcp {

std::string policy_float_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  const double magnitude = std::fabs(value);
  // Zero is kept out of this branch, so 0.0 and -0.0 take the plain notation below.
  if (magnitude != 0 && magnitude < 1e-4) {
    // The JSON writer keeps plain notation down to 1e-5; these texts switch
    // to the exponent below 1e-4. Shortest digits, then "e-5" style.
    char buf[64];
    // The shortest scientific form of a double is far shorter than 64 characters, so the
    // conversion cannot run out of room and ec needs no test.
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    (void)ec;
    std::string text(buf, end);
    const std::size_t e = text.find('e');
    std::string mantissa = text.substr(0, e);
    std::string exponent = text.substr(e + 1);  // "-05"
    const bool negative = exponent.front() == '-';
    exponent.erase(0, exponent.find_first_not_of("+-"));
    // Strips leading zeros but leaves at least one digit: "05" becomes "5" and "10" stays, so
    // -1.5e-05 is returned as -1.5e-5.
    exponent.erase(0, std::min(exponent.find_first_not_of('0'), exponent.size() - 1));
    return mantissa + (negative ? "e-" : "e") + exponent;
  }
  std::string out;
  core::json::write_float(out, value);
  return out;
}

Result<void, std::string> McpToolPolicy::validate() const {
  if (tool_name.empty()) return Err(std::string("tool_name must not be empty"));
  // Finiteness comes before the sign because NaN < 0 is false, and the sign test alone would let
  // NaN pass.
  if (max_cost && !std::isfinite(*max_cost)) return Err("max_cost must be finite, got " + policy_float_text(*max_cost));
  if (max_cost && *max_cost < 0) return Err("max_cost must be non-negative, got " + policy_float_text(*max_cost));
  if (rate_limit && *rate_limit == 0) return Err(std::string("rate_limit must be >= 1, got 0"));
  return {};
}

std::string_view default_policy_text(DefaultPolicy policy) noexcept {
  return policy == DefaultPolicy::Allow ? "ALLOW" : "DENY";
}

Result<DefaultPolicy, std::string> parse_default_policy(std::string_view text) {
  if (text == "DENY") return DefaultPolicy::Deny;
  if (text == "ALLOW") return DefaultPolicy::Allow;
  return Err("default_policy must be 'DENY' or 'ALLOW', got '" + std::string(text) + "'");
}

Result<void, std::string> McpGovernanceConfig::validate() const {
  if (max_audit_entries == 0) return Err(std::string("max_audit_entries must be >= 1"));
  for (const auto& [key, policy] : tool_policies) {
    // An empty key with an empty tool_name matches here and is then refused by the policy's own
    // check.
    if (key != policy.tool_name) {
      return Err("tool_policies key '" + key + "' does not match policy.tool_name '" + policy.tool_name + "'");
    }
    QV_TRY(policy.validate());
  }
  return {};
}

}  // namespace quorvel::mcp
