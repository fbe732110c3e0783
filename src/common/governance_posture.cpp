/*
 * Answers whether governance is required and reports what callers should notice about that
 * setting. An in-process override wins; without one the environment variable is read again on each
 * call, and text that cannot be understood counts as on. Warnings go both to the log and to
 * stderr, limited by process-wide state: one flag for each kind of bad value and a register of
 * opt-out sites.
 */
#include "common/governance_posture.hpp"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <set>
#include <string>

#include "common/log.hpp"
#include "common/quote.hpp"
#include "common/utf8.hpp"
#include "common/white_space.hpp"

namespace quorvel::common {
namespace {

constexpr std::uint8_t kForcedOff = 0;
constexpr std::uint8_t kForcedOn = 1;
constexpr std::uint8_t kUnset = 255;

std::atomic<std::uint8_t> g_override{kUnset};
std::atomic<bool> g_warned_unrecognised{false};
std::atomic<bool> g_warned_not_utf8{false};

struct OptOutRegister {
  std::mutex mu;
  std::set<std::string, std::less<>> sites;
};

OptOutRegister& opt_outs() {
  static auto* r = new OptOutRegister;  // leaked: callers may run during static destruction
  return *r;
}

}  // namespace

void emit_posture_warning(std::string_view message) {
  log::warn(kGovernancePostureTarget, message, {{"env", std::string(kGovernanceRequiredEnv)}});
  std::string line = "WARNING: ";
  line += message;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

bool parse_governance_flag(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return false;
  std::string folded(trimmed);
  // Folds ASCII letters without the locale, so "TRUE" and "Yes" are recognised.
  for (char& c : folded)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (folded == "1" || folded == "true" || folded == "yes" || folded == "on") return true;
  if (folded == "0" || folded == "false" || folded == "no" || folded == "off") return false;
  // exchange returns the earlier value, so one caller warns even when several arrive together. The
  // result is still true for the rest, but a second, different bad value is not reported.
  if (!g_warned_unrecognised.exchange(true, std::memory_order_acq_rel)) {
    emit_posture_warning(
        "QUORVEL_GOVERNANCE_REQUIRED is set to an unrecognized value (" + quoted(folded) +
        "). Resolving the governance_required posture ON (fail-closed): a value that cannot be interpreted must "
        "not silently disable a security control. Set it to one of 1/true/yes/on to enable deliberately, or "
        "0/false/no/off (or unset it) to disable.");
  }
  return true;
}

// An override returns before the environment is looked at, so a bad value there causes no warning.
// An unset variable means off, in contrast to an uninterpretable one.
bool governance_required() {
  switch (g_override.load(std::memory_order_acquire)) {
    case kForcedOff: return false;
    case kForcedOn: return true;
    default: break;
  }
  const char* raw = std::getenv(std::string(kGovernanceRequiredEnv).c_str());
  if (raw == nullptr) return false;
  const std::string_view value(raw);
  if (!is_valid_utf8(value)) {
    if (!g_warned_not_utf8.exchange(true, std::memory_order_acq_rel)) {
      emit_posture_warning(
          "QUORVEL_GOVERNANCE_REQUIRED is set to a value that is not valid UTF-8, so it cannot be interpreted. "
          "Resolving the governance_required posture ON (fail-closed): an unreadable value on a security control "
          "must not be treated as OFF. Set it to one of 1/true/yes/on to enable deliberately, or 0/false/no/off "
          "to disable.");
    }
    return true;
  }
  return parse_governance_flag(value);
}

void set_governance_required(bool value) {
  g_override.store(value ? kForcedOn : kForcedOff, std::memory_order_release);
}

void clear_governance_required_override() { g_override.store(kUnset, std::memory_order_release); }

void warn_ungoverned_once(bool opted_out, std::string_view site) {
  // Leaving before the register is touched matters: a site that opts out while the posture is off
  // is not used up, and is still reported if it opts out again once the posture is on.
  if (!opted_out || !governance_required()) return;
  {
    // The lock covers the insertion and is released before the warning is written, so slow output
    // does not hold up other sites.
    OptOutRegister& r = opt_outs();
    std::lock_guard lock(r.mu);
    if (!r.sites.emplace(site).second) return;
  }
  emit_posture_warning("QUORVEL_GOVERNANCE_REQUIRED is ACTIVE and a caller EXPLICITLY opted out of it at " +
                       std::string(site) +
                       ". Egress from this object bypasses governance by request — this is a supported escape "
                       "hatch, recorded so the bypass is auditable rather than silent. If this was not intended, "
                       "remove the explicit opt-out at that call site; the posture then refuses the egress "
                       "fail-closed. Reported once per site per process.");
}

}  // namespace quorvel::common
