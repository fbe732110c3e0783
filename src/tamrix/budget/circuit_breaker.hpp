// CircuitBreaker and CircuitBreakerRegistry: one breaker per agent that
// stops calls to an agent that keeps failing and lets it back after a
// pause and enough successful probes.
//
//   CircuitBreakerRegistry r(CircuitBreakerConfig{}, clock);
//   r.record_failure("a");  ...        // the 5th in a row opens it
//   r.can_execute("a");                // false for 30 s, then true (HalfOpen)
//   r.record_success("a"); r.record_success("a");   // Closed
//
// Closed admits every call; `failure_threshold` failures in a row open it
// (a success restarts the count). Open refuses calls until
// `open_duration` has passed on the injected monotonic clock; the next
// can_execute then moves it to HalfOpen and admits that call as a probe. A
// half-open breaker admits calls while fewer than `half_open_max_calls`
// outcomes have been recorded since it half-opened (admitted calls are not
// counted, so with the defaults one success leaves it refusing until a
// second closes it), closes after `success_threshold` recorded successes
// and reopens on any failure, restarting the pause. Failures while Open
// change nothing. `state` does not move an expired Open breaker;
// can_execute does.
//
// The registry is a ShardedMap of breakers created on first use with the
// default configuration (by every operation but `register_agent` and
// `reset`; `reset` of an unknown agent creates nothing). Breakers are
// never removed. Thread-safe: a breaker's state and counters are separate
// atomics, so concurrent callers may interleave between reading the state
// and changing it (two may both find an Open breaker expired and both be
// admitted). The clock must outlive the registry.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/async/clock.hpp"
#include "common/async/sharded_map.hpp"

namespace quorvel::tamrix {

struct CircuitBreakerConfig {
  std::chrono::milliseconds open_duration{30'000};
  std::uint32_t failure_threshold = 5;
  std::uint32_t success_threshold = 2;
  std::uint32_t half_open_max_calls = 1;
};

// `secs` whole seconds as an open duration, saturating at the largest one:
// a wrapped value would make a tripped breaker admit again at once.
std::chrono::milliseconds open_duration_of_secs(std::uint64_t secs) noexcept;

enum class CircuitState : std::uint8_t { Closed, Open, HalfOpen };
// "Closed", "Open", "HalfOpen".
std::string_view circuit_state_name(CircuitState state) noexcept;

struct CircuitAdmission {
  bool admitted = false;
  // For a refusal by an Open breaker: how long until it lets a probe in.
  std::optional<std::chrono::milliseconds> retry_after;
};

class CircuitBreaker {
 public:
  CircuitBreaker(CircuitBreakerConfig config, const common::async::Clock& clock);

  CircuitAdmission can_execute();
  void record_success();
  void record_failure();
  void reset();
  CircuitState state() const noexcept { return static_cast<CircuitState>(state_.load()); }

  const CircuitBreakerConfig& config() const noexcept { return config_; }
  std::uint64_t calls_admitted() const noexcept { return admitted_.load(); }
  std::uint64_t failures_recorded() const noexcept { return failures_.load(); }
  std::uint64_t calls_rejected() const noexcept { return rejected_.load(); }
  std::uint64_t times_opened() const noexcept { return opened_.load(); }
  std::uint64_t times_closed() const noexcept { return closed_.load(); }

 private:
  std::int64_t now_ms() const;
  void trip();
  void close();

  CircuitBreakerConfig config_;
  const common::async::Clock& clock_;
  common::async::SteadyTime base_;
  std::atomic<std::int64_t> opened_at_ms_{0};
  std::atomic<std::uint64_t> admitted_{0};
  std::atomic<std::uint64_t> failures_{0};
  std::atomic<std::uint64_t> rejected_{0};
  std::atomic<std::uint64_t> opened_{0};
  std::atomic<std::uint64_t> closed_{0};
  std::atomic<std::uint32_t> consecutive_failures_{0};
  std::atomic<std::uint32_t> half_open_successes_{0};
  std::atomic<std::uint8_t> state_{static_cast<std::uint8_t>(CircuitState::Closed)};
};

class CircuitBreakerRegistry {
 public:
  explicit CircuitBreakerRegistry(CircuitBreakerConfig defaults = {},
                                  const common::async::Clock& clock = common::async::system_clock())
      : defaults_(defaults), clock_(clock) {}

  // Installs a fresh breaker for `agent_id`, replacing any existing one.
  void register_agent(std::string_view agent_id, CircuitBreakerConfig config);
  CircuitAdmission can_execute(std::string_view agent_id);
  void record_success(std::string_view agent_id);
  void record_failure(std::string_view agent_id);
  // Closes an existing breaker; an unknown agent gets none.
  void reset(std::string_view agent_id);
  // Closes every breaker.
  void reset_all();
  CircuitState state(std::string_view agent_id);

 private:
  template <class F>
  auto with_breaker(std::string_view agent_id, F f);

  CircuitBreakerConfig defaults_;
  const common::async::Clock& clock_;
  common::async::ShardedMap<std::shared_ptr<CircuitBreaker>> breakers_;
};

}  // namespace quorvel::tamrix
