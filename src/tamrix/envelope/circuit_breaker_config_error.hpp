// CircuitBreakerConfigError: why the circuit-breaker settings of a
// constraint envelope were refused.
//
// A plain value type built on common/error_skeleton.hpp: a Kind, the fields
// of that kind, static constructors, to_string() giving the fixed display
// text, and kind_name() giving the variant's name (the debug form). Display
// never fails.
#pragma once

#include <cstdint>

#include "common/error_skeleton.hpp"

namespace quorvel::tamrix {

// Validation of the circuit-breaker settings of a constraint envelope.
struct CircuitBreakerConfigErrorKinds {
  enum class Kind : std::uint8_t { Incomplete, NonFinite, OutOfRange, SubMillisecond };
  static constexpr common::KindText<Kind> kTexts[] = {
      {Kind::Incomplete, "Incomplete",
       "circuit breaker config incomplete: all of circuit_failure_threshold, circuit_window_seconds, "
       "circuit_cooldown_seconds must be set together"},
      {Kind::NonFinite, "NonFinite", "circuit breaker window/cooldown must be finite (NaN/Inf rejected)"},
      {Kind::OutOfRange, "OutOfRange",
       "circuit breaker values out of range: threshold must be \u2265 1, window/cooldown > 0"},
      {Kind::SubMillisecond, "SubMillisecond",
       "circuit breaker window/cooldown must round to \u2265 1ms (a sub-millisecond value collapses to a "
       "disabled control)"},
  };
};

// Each kind's text is fixed; there is no payload.
class CircuitBreakerConfigError : public common::MessageError<CircuitBreakerConfigErrorKinds> {
 public:
  static CircuitBreakerConfigError incomplete() { return CircuitBreakerConfigError(Kind::Incomplete); }
  static CircuitBreakerConfigError non_finite() { return CircuitBreakerConfigError(Kind::NonFinite); }
  static CircuitBreakerConfigError out_of_range() { return CircuitBreakerConfigError(Kind::OutOfRange); }
  static CircuitBreakerConfigError sub_millisecond() { return CircuitBreakerConfigError(Kind::SubMillisecond); }

 private:
  explicit CircuitBreakerConfigError(Kind k) : MessageError(k, {}) {}
};

}  // namespace quorvel::tamrix
