// The circuit settings and blackout windows of the temporal dimension.
#include <algorithm>
#include <cmath>
#include <set>

#include "common/ascii.hpp"
#include "common/white_space.hpp"
#include "ovex/envelope/constraint_envelope.hpp"

namespace quorvel::ovex::envelope {

namespace {

using Kind = CircuitBreakerClass::Kind;

// 1000 times the seconds, rounded half away from zero, is at least 1.
bool rounds_to_a_millisecond(double seconds) { return std::round(seconds * 1000.0) >= 1.0; }

// Copies the three fields as they are, so a defective combination stays defective in the copy.
CircuitBreakerFields fields_of(const TemporalConstraints& t) {
  return {t.circuit_failure_threshold, t.circuit_window_seconds, t.circuit_cooldown_seconds};
}

std::string trimmed_lower(std::string_view day) { return common::to_lower(common::trim_white_space(day)); }

// The days a window names; nullopt for every day.
std::optional<std::set<std::string>> days_of(const TimeWindow& w) {
  // An absent list becomes nullopt, but an empty list becomes an empty set, and the two do not
  // compare equal.
  if (!w.day_of_week) return std::nullopt;
  std::set<std::string> days;
  for (const auto& d : *w.day_of_week) days.insert(trimmed_lower(d));
  static const std::set<std::string> kWeek = {"monday", "tuesday", "wednesday", "thursday",
                                              "friday", "saturday", "sunday"};
  // std::includes needs both ranges sorted, which std::set provides. Naming all seven days thus
  // ends in the same nullopt as naming none, even when the list holds further entries.
  if (std::includes(days.begin(), days.end(), kWeek.begin(), kWeek.end())) return std::nullopt;
  return days;
}

}  // namespace

// The texts are indexed by the enumerator's value, so they have to stay in the order of
// CircuitBreakerDefect.
std::string_view display_text(CircuitBreakerDefect defect) noexcept {
  static constexpr std::string_view kTexts[] = {
      "circuit breaker config incomplete: all of circuit_failure_threshold, circuit_window_seconds, "
      "circuit_cooldown_seconds must be set together",
      "circuit breaker window/cooldown must be finite (NaN/Inf rejected)",
      "circuit breaker values out of range: threshold must be \u2265 1, window/cooldown > 0",
      "circuit breaker window/cooldown must round to \u2265 1ms (a sub-millisecond value collapses to a disabled "
      "control)"};
  return kTexts[static_cast<std::size_t>(defect)];
}

// The first matching test decides, and the presence tests come first because the later ones
// dereference all three fields. A breaker with no field set gets the default class and not
// Incomplete.
CircuitBreakerClass classify_circuit_breaker(const TemporalConstraints& t) noexcept {
  const auto& n = t.circuit_failure_threshold;
  const auto& w = t.circuit_window_seconds;
  const auto& c = t.circuit_cooldown_seconds;
  auto defective = [](CircuitBreakerDefect d) { return CircuitBreakerClass{Kind::Defective, d}; };
  if (!n && !w && !c) return {};
  if (!n || !w || !c) return defective(CircuitBreakerDefect::Incomplete);
  // This has to precede the range test, since infinity is greater than 0 and would pass it.
  if (!std::isfinite(*w) || !std::isfinite(*c)) return defective(CircuitBreakerDefect::NonFinite);
  if (*n == 0 || !(*w > 0.0) || !(*c > 0.0)) return defective(CircuitBreakerDefect::OutOfRange);
  // A window of 0.0004 seconds is above zero but rounds to 0 ms and is refused; 0.0006 rounds to 1
  // ms and passes.
  if (!rounds_to_a_millisecond(*w) || !rounds_to_a_millisecond(*c)) {
    return defective(CircuitBreakerDefect::BelowOneMillisecond);
  }
  return {Kind::Configured, {}};
}

// Tighter means fewer failures, a longer window and a longer cooldown. For example 5/60/30 with
// 3/30/120 gives 3/60/120.
CircuitBreakerFields compose_circuit_breakers(const TemporalConstraints& a, const TemporalConstraints& b) noexcept {
  const Kind ka = classify_circuit_breaker(a).kind, kb = classify_circuit_breaker(b).kind;
  // A defective side is handed on whole, so the result classifies as defective too. Mixing in the
  // other side's values could turn it into a breaker that looks properly configured.
  if (ka == Kind::Defective) return fields_of(a);
  if (kb == Kind::Defective) return fields_of(b);
  if (ka == Kind::Configured && kb == Kind::Configured) {
    // Configured values are finite, so the plain maximum ignores no NaN.
    return {std::min(*a.circuit_failure_threshold, *b.circuit_failure_threshold),
            std::max(*a.circuit_window_seconds, *b.circuit_window_seconds),
            std::max(*a.circuit_cooldown_seconds, *b.circuit_cooldown_seconds)};
  }
  if (ka == Kind::Configured) return fields_of(a);
  if (kb == Kind::Configured) return fields_of(b);
  return {};
}

Result<bool, CircuitBreakerDefect> circuit_breaker_at_least_as_tight(const TemporalConstraints& parent,
                                                                     const TemporalConstraints& child) noexcept {
  const CircuitBreakerClass p = classify_circuit_breaker(parent), c = classify_circuit_breaker(child);
  // A defect on either side is an error and not false, and the parent's is reported first. Past
  // these two lines, a configured breaker has all three fields set.
  if (p.kind == Kind::Defective) return Err(p.defect);
  if (c.kind == Kind::Defective) return Err(c.defect);
  if (p.kind == Kind::NotConfigured) return true;
  if (c.kind == Kind::NotConfigured) return false;
  // All three must hold at once: under a parent of 5/60/30, a child of 3/60/20 fails because its
  // cooldown is shorter. Equal values pass.
  return *child.circuit_failure_threshold <= *parent.circuit_failure_threshold &&
         *child.circuit_window_seconds >= *parent.circuit_window_seconds &&
         *child.circuit_cooldown_seconds >= *parent.circuit_cooldown_seconds;
}

// The times are compared as stored, while the days go through days_of, so case, surrounding white
// space, order and repeats of day names make no difference.
bool blackout_windows_equal(const TimeWindow& a, const TimeWindow& b) {
  return a.start_time == b.start_time && a.end_time == b.end_time && days_of(a) == days_of(b);
}

}  // namespace quorvel::ovex::envelope
