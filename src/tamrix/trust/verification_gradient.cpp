/*
 * Turns a trust level and four usage counters into one verdict through checks that return as soon
 * as one decides, so a blocked action never reaches the budget arithmetic. Threshold validation
 * lives in create alone; the evaluator compares against whatever values the config holds,
 * including one filled in field by field. Apart from the fresh hold id, the verdict follows from
 * the arguments.
 */
#include "tamrix/trust/verification_gradient.hpp"

#include <array>

#include "common/float_text.hpp"
#include "common/uuid.hpp"
#include "ovex/chain/tulm_chain.hpp"

namespace quorvel::tamrix::trust {

namespace {

// NaN fails both comparisons and so counts as outside the range.
bool within_unit(double v) noexcept { return v >= 0.0 && v <= 1.0; }

std::string percent(double peak) { return common::fixed_float(peak * 100.0, 0); }

bool is_set(std::uint64_t limit) noexcept { return limit != 0 && limit != kUnbounded; }

}  // namespace

Result<VerificationConfig, std::string> VerificationConfig::create(double flag_threshold, double hold_threshold,
                                                                   bool fail_open_on_hold) {
  const std::string flag = common::shortest_float(flag_threshold);
  const std::string hold = common::shortest_float(hold_threshold);
  // NaN makes this comparison false, so a NaN threshold passes on to the range checks, which
  // refuse it. As the order is tested first, flag 1.5 with hold 1.2 is reported as an ordering
  // error, not a range error.
  if (flag_threshold >= hold_threshold) {
    return Err("invalid configuration: flag_threshold (" + flag + ") must be strictly less than hold_threshold (" +
               hold + ")");
  }
  if (!within_unit(flag_threshold)) {
    return Err("invalid configuration: flag_threshold (" + flag + ") must be between 0.0 and 1.0");
  }
  if (!within_unit(hold_threshold)) {
    return Err("invalid configuration: hold_threshold (" + hold + ") must be between 0.0 and 1.0");
  }
  return VerificationConfig{flag_threshold, hold_threshold, fail_open_on_hold};
}

Verdict evaluate_verification_gradient(const VerificationConfig& config, Capability capability, TrustLevel level,
                                       const ResourceUsage& used, const ResourceBudget& limits) {
  Verdict v;
  v.capability = capability;
  const TrustLevel required = ovex::chain::minimum_level(capability);
  if (level < required) {
    v.kind = Verdict::Kind::Blocked;
    v.reason = "requires trust level " + std::string(ovex::records::word(required)) +
               ", current: " + std::string(ovex::records::word(level));
    return v;
  }
  // A limit of 0 does not count as unbounded here; such a budget goes on to the loop, which skips
  // that dimension.
  if (limits.llm_calls == kUnbounded && limits.tool_calls == kUnbounded && limits.tokens == kUnbounded) {
    v.kind = Verdict::Kind::AutoApproved;
    v.reason = "resource limits are unlimited";
    return v;
  }
  struct Dimension {
    const char* name;
    std::uint64_t used;
    std::uint64_t limit;
  };
  const std::array<Dimension, 4> dims = {{{"llm_calls", used.llm_calls, limits.llm_calls},
                                          {"tool_calls", used.tool_calls, limits.tool_calls},
                                          {"total_tokens", used.tokens, limits.tokens},
                                          {"execution_secs", used.execution_secs, limits.execution_secs}}};
  const char* peak_name = "none";
  double peak = 0.0;
  bool any = false;
  for (const Dimension& d : dims) {
    if (!is_set(d.limit)) continue;
    // is_set has ruled out a zero divisor. The ratio is not clamped: 60 used of 50 gives 1.2,
    // later printed as 120%.
    const double ratio = static_cast<double>(d.used) / static_cast<double>(d.limit);
    // `>=`: of equal ratios the later dimension is the one named.
    if (!any || ratio >= peak) {
      peak = ratio;
      peak_name = d.name;
      any = true;
    }
  }
  // The hold test must come first, because a peak above it also passes the flag test: with 0.80
  // and 0.95, a peak of 0.96 satisfies both.
  if (peak >= config.hold_threshold) {
    v.kind = Verdict::Kind::Held;
    v.reason = std::string(peak_name) + " at " + percent(peak) + "% of limit";
    v.hold_id = common::uuid_v4();
  } else if (peak >= config.flag_threshold) {
    v.kind = Verdict::Kind::Flagged;
    v.reason = std::string(peak_name) + " approaching limit";
    v.utilization = peak;
  } else {
    v.kind = Verdict::Kind::AutoApproved;
    v.reason = "within safe bounds (" + percent(peak) + "% peak utilization)";
  }
  return v;
}

}  // namespace quorvel::tamrix::trust
