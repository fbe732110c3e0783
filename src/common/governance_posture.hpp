// The process-wide governance_required posture: whether objects that send
// data to outside services must be attached to governance.
//
// The posture comes from an override set in code, else from the environment
// variable QUORVEL_GOVERNANCE_REQUIRED (read anew on every call), else off. A
// value that cannot be understood turns it on: a security control fails
// closed rather than silently off.
//
// Thread safety: every function may be called from any thread at any time.
#pragma once

#include <string_view>

namespace quorvel::common {

inline constexpr std::string_view kGovernanceRequiredEnv = "QUORVEL_GOVERNANCE_REQUIRED";
inline constexpr std::string_view kGovernancePostureTarget = "quorvel_core::governance_posture";

// The current posture: the override if set, else the variable (unset: off;
// not valid UTF-8: on, warned once per process), else off.
bool governance_required();

// Forces the posture on or off. Forcing off masks the variable until the
// override is cleared.
void set_governance_required(bool value);
// Lets the variable decide again.
void clear_governance_required_override();

// The variable's value rule: trimmed of Unicode white space, ASCII-folded;
// empty, "0", "false", "no", "off" are off; "1", "true", "yes", "on" are on;
// anything else is on, with one warning per process.
bool parse_governance_flag(std::string_view text);

// Records an explicit opt-out at `site` while the posture is on: the first
// time per site per process it gives a warning. Does nothing (and records
// nothing) when `opted_out` is false or the posture is off.
void warn_ungoverned_once(bool opted_out, std::string_view site);

// A WARN log event with field env=QUORVEL_GOVERNANCE_REQUIRED, plus the line
// "WARNING: <message>" on standard error.
void emit_posture_warning(std::string_view message);

}  // namespace quorvel::common
