// The verification gradient: the four-level judgement of one agent action
// (auto-approved, flagged, held, blocked) from the agent's trust level, the
// capability the action needs and how much of its resource budgets it has
// used.
//
//   auto config = VerificationConfig::create(0.80, 0.95, false);   // Err "invalid configuration: ..."
//   Verdict v = evaluate_verification_gradient(*config, Capability::LlmCall, TrustLevel::Supervised,
//                                              {40, 2, 1000, 10}, {50, 20, 100000, 300});
//   // v.kind == Verdict::Kind::Flagged, v.reason == "llm_calls approaching limit", v.utilization == 0.8
//
// The steps, in order: a level below the capability's minimum level is
// blocked ("requires trust level <minimum>, current: <level>"); limits
// whose LLM-call, tool-call and token counts are all unbounded (the
// largest 64-bit value) are auto-approved ("resource limits are
// unlimited"), whatever the seconds limit; otherwise every dimension whose
// limit is set (neither 0 nor unbounded) gives used / limit, the largest
// being the peak (a later dimension wins a tie; with none set the peak is
// 0.0 under "none"); a peak at or above the hold threshold is held ("<dim>
// at <peak x 100, no decimals>% of limit", with a fresh UUID v4 as its hold
// id), at or above the flag threshold flagged ("<dim> approaching limit"),
// else auto-approved ("within safe bounds (<peak x 100>% peak
// utilization)"). Percentages round to the nearest whole number, ties to
// even; a NaN threshold never matches. fail_open_on_hold is carried, not
// read here.
//
// Plain values; the function keeps no state and may run on any thread.
#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include "common/result.hpp"
#include "ovex/records/spellings.hpp"

namespace quorvel::tamrix::trust {

using ovex::records::Capability;
using ovex::records::TrustLevel;

// The two utilisation thresholds, flag strictly below hold, both in [0, 1].
struct VerificationConfig {
  double flag_threshold = 0.80;
  double hold_threshold = 0.95;
  bool fail_open_on_hold = false;

  // The checks in this order, each an Err of its whole text: flag >= hold
  // "invalid configuration: flag_threshold (<f>) must be strictly less than
  // hold_threshold (<h>)"; flag outside [0, 1] (NaN included) "...:
  // flag_threshold (<f>) must be between 0.0 and 1.0"; the same for hold.
  // Numbers as common::shortest_float writes them ("0.9", "1", "NaN").
  static Result<VerificationConfig, std::string> create(double flag_threshold, double hold_threshold,
                                                        bool fail_open_on_hold);
};

// Counts used so far, in dimension order.
struct ResourceUsage {
  std::uint64_t llm_calls = 0;
  std::uint64_t tool_calls = 0;
  std::uint64_t tokens = 0;
  std::uint64_t execution_secs = 0;
};

inline constexpr std::uint64_t kUnbounded = std::numeric_limits<std::uint64_t>::max();

// The matching limits; 0 or kUnbounded is "not set".
struct ResourceBudget {
  std::uint64_t llm_calls = kUnbounded;
  std::uint64_t tool_calls = kUnbounded;
  std::uint64_t tokens = kUnbounded;
  std::uint64_t execution_secs = kUnbounded;
};

struct Verdict {
  // Least strict first; named by ovex::records::word: "auto_approved", ...
  using Kind = ovex::records::EnforcementVerdict;
  Kind kind = Kind::AutoApproved;
  Capability capability = Capability::LlmCall;
  std::string reason;
  double utilization = 0.0;  // Flagged: the peak
  std::string hold_id;       // Held: the UUID v4 of the hold

  // Auto-approved and flagged actions go ahead.
  bool is_allowed() const noexcept { return kind == Kind::AutoApproved || kind == Kind::Flagged; }
};

Verdict evaluate_verification_gradient(const VerificationConfig& config, Capability capability, TrustLevel level,
                                       const ResourceUsage& used, const ResourceBudget& limits);

}  // namespace quorvel::tamrix::trust
