// The fixed texts and debug names of the refusals of circuit-breaker settings.
#include "tamrix/envelope/circuit_breaker_config_error.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorvel::tamrix {
namespace {

// Pairs the text an error produces with the text expected; both are built before any test body
// runs.
struct DisplayCase {
  std::string got;
  std::string want;
};

// Adds nothing of its own, but TEST_P needs a fixture that carries the parameter.
class CircuitBreakerConfigErrorDisplay : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(CircuitBreakerConfigErrorDisplay, MatchesFixedText) { EXPECT_EQ(GetParam().got, GetParam().want); }

// The hex escapes are the UTF-8 bytes of the greater-or-equal sign, so the comparison does not
// depend on the encoding of this source. The space after the last one also ends the escape: a
// digit directly behind it would be read as part of the number.
INSTANTIATE_TEST_SUITE_P(
    AllKinds, CircuitBreakerConfigErrorDisplay,
    ::testing::Values(
        DisplayCase{CircuitBreakerConfigError::incomplete().to_string(),
                    "circuit breaker config incomplete: all of circuit_failure_threshold, circuit_window_seconds, "
                    "circuit_cooldown_seconds must be set together"},
        DisplayCase{CircuitBreakerConfigError::non_finite().to_string(),
                    "circuit breaker window/cooldown must be finite (NaN/Inf rejected)"},
        DisplayCase{CircuitBreakerConfigError::out_of_range().to_string(),
                    "circuit breaker values out of range: threshold must be \xE2\x89\xA5 1, window/cooldown > 0"},
        DisplayCase{CircuitBreakerConfigError::sub_millisecond().to_string(),
                    "circuit breaker window/cooldown must round to \xE2\x89\xA5 1ms (a sub-millisecond value "
                    "collapses to a disabled control)"}));

TEST(CircuitBreakerConfigErrorKinds, DebugFormNamesTheVariant) {
  // The debug name is separate from the message text, so rewording a message leaves it alone.
  EXPECT_EQ(CircuitBreakerConfigError::sub_millisecond().kind_name(), "SubMillisecond");
}

}  // namespace
}  // namespace quorvel::tamrix
