// ExecuteOpts: per-invocation limits of Runtime::execute_with_opts.
//
// Both limits are measured from the moment execute_with_opts is called and
// act independently. Values arrive already validated as non-negative.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::core {

struct ExecuteOpts {
  using Duration = std::chrono::nanoseconds;

  // After this, the run's soft-limit token is cancelled so that node bodies
  // can wind down. Read it through effective_soft_time_limit().
  std::optional<Duration> soft_time_limit;
  // Hard limit: on expiry the run fails with the timeout error.
  std::optional<Duration> time_limit;

  // The soft limit with zero (or less) counted as none: no watchdog, no token.
  std::optional<Duration> effective_soft_time_limit() const noexcept {
    if (soft_time_limit && soft_time_limit->count() > 0) return soft_time_limit;
    return std::nullopt;
  }
};

// Refusals of limits that are negative or not finite. `got` is the caller's
// value in its text form; the double overloads write it as
// -1, -0.5, inf, -inf or NaN.
std::string soft_time_limit_refusal(std::string_view got);
std::string soft_time_limit_refusal(double got);
std::string time_limit_refusal(std::string_view got);
std::string time_limit_refusal(double got);

}  // namespace quorvel::core
