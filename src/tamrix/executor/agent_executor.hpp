// AgentExecutor: runs one agent on one input under a retry policy, a limit
// per attempt and an overall deadline for starting attempts, asking the
// outbound-effect gate before every attempt and reporting to optional
// observers, metrics and tracing.
//
//   AgentExecutor ex;
//   ex.retry_policy = RetryPolicy::exponential(3, 100ms, 5000ms);   // waits 100, 200, 400 ms
//   ex.agent_timeout = 30s;
//   Result<AgentResult, AgentError> out = co_await ex.execute_single(agent, "summarise");
//
// Errors: the gate's HookBlocked or its own error (before an attempt: no
// attempt, observer, metric or span then, when it is the first); Timeout
// "TAOD loop timed out after <elapsed>ms (limit: <limit>ms)" when the
// deadline has passed before an attempt, or with the attempt limit twice
// when an attempt outlives it; else the error of the attempt that ended
// the execution, unchanged.
//
// Events (target kExecutorTarget): debug "retrying agent execution"
// (agent, attempt, delay_ms) before each retry, warn "agent failed, will
// retry" (agent, attempt, max_retries, error) after each failure that is
// retried.
//
// Thread safety: an executor is read-only once built; any number of
// executions may share it, and it must outlive each await. The
// observability handle and the observers are called from every execution.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/async/clock.hpp"
#include "common/result.hpp"
#include "tamrix/agent/base_agent.hpp"
#include "tamrix/error/agent_error.hpp"
#include "tamrix/executor/outbound_effect.hpp"
#include "tamrix/observability/agent_observability.hpp"

namespace quorvel::common {
class DebugWriter;
}

namespace quorvel::tamrix::executor {

inline constexpr std::string_view kExecutorTarget = "tamrix_agents::orchestration::executor";

struct BackoffStrategy {
  struct Fixed {
    friend bool operator==(const Fixed&, const Fixed&) = default;
  };
  struct Exponential {
    std::chrono::nanoseconds max_delay{0};
    friend bool operator==(const Exponential&, const Exponential&) = default;
  };
  std::variant<Fixed, Exponential> kind;
  friend bool operator==(const BackoffStrategy&, const BackoffStrategy&) = default;
};

struct RetryPolicy {
  // Empty: every error is retried.
  std::vector<std::string> retryable_errors;
  std::chrono::nanoseconds base_delay = std::chrono::milliseconds(100);
  BackoffStrategy backoff;
  std::uint32_t max_retries = 0;

  // Exponential from `base` up to `max`, as the Python class builds it.
  static RetryPolicy exponential(std::uint32_t max_retries, std::chrono::nanoseconds base, std::chrono::nanoseconds max);
  static RetryPolicy fixed(std::uint32_t max_retries, std::chrono::nanoseconds delay);

  // True when retryable_errors is empty or one of its texts (an empty one
  // too) is part of the error's text.
  bool should_retry(const AgentError& error) const;
  // The wait before retry `n` (n >= 1): base_delay when fixed; else
  // base_delay x 2^(n-1), the multiplier saturating at 4294967295 and the
  // product at the largest duration, capped at max_delay. No jitter.
  std::chrono::nanoseconds delay_before(std::uint32_t n) const;
  // `RetryPolicy { max_retries: 3, backoff: Fixed(1.5s), retryable_errors: [] }`;
  // an exponential back-off renders as `Exponential { base: 100ms, max: 5s }`.
  void debug_fmt(common::DebugWriter& w) const;
  friend bool operator==(const RetryPolicy&, const RetryPolicy&) = default;
};

class AgentExecutor {
 public:
  // Agent name, then the input, the retry number as text, the response or
  // the error's text.
  using Observer = std::shared_ptr<const std::function<void(std::string_view, std::string_view)>>;

  // One attempt, no limits, nothing observed, no gate.
  AgentExecutor() = default;

  // The agent's result of the first attempt that succeeds, or the error
  // that ended the execution; see the front comment. `agent` is kept
  // alive by the execution.
  boost::asio::awaitable<Result<AgentResult, AgentError>> execute_single(std::shared_ptr<BaseAgent> agent,
                                                                         std::string input) const;

  RetryPolicy retry_policy;
  std::optional<std::chrono::nanoseconds> agent_timeout;
  std::optional<std::chrono::nanoseconds> global_timeout;
  Observer on_start;
  Observer on_retry;
  Observer on_success;
  Observer on_error;
  std::shared_ptr<ObservabilityManager> observability;
  InterceptorHandle gate;
  // Times the deadline, the retries' waits and the attempts; must outlive
  // every execution.
  common::async::Clock* clock = &common::async::system_clock();
};

}  // namespace quorvel::tamrix::executor
