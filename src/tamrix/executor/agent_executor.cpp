/*
 * Drives an agent through repeated attempts until one result ends the execution. A loop checks the
 * overall deadline, waits and asks the gate again before a retry, runs the attempt with or without
 * a limit, and then either keeps the outcome or logs it and goes round. The outcome that ends the
 * loop feeds the observers, metrics and span in one place after it. The policy functions decide
 * which errors are retried and how long each wait lasts.
 */
#include "tamrix/executor/agent_executor.hpp"

#include <limits>
#include <utility>

#include "common/debug_render.hpp"
#include "common/log.hpp"
#include "tamrix/executor/budget_race.hpp"

namespace quorvel::tamrix::executor {

namespace asio = boost::asio;
namespace log = common::log;
using std::chrono::nanoseconds;

namespace {

// Truncates: 1,999,999 ns gives 1, and a negative duration gives 0.
std::uint64_t whole_ms(nanoseconds d) noexcept {
  return d.count() <= 0 ? 0 : static_cast<std::uint64_t>(d.count()) / 1'000'000u;
}

// Thirty years: the attempt limit used when the caller's would run past
// the clock's last instant.
constexpr nanoseconds kFarLimit = std::chrono::seconds(946'080'000);

// Both the shared pointer and the function it points to may be empty; either way nothing is
// called.
void call(const AgentExecutor::Observer& observer, std::string_view agent, std::string_view text) {
  if (observer && *observer) (*observer)(agent, text);
}

}  // namespace

// A `base` above `max` is accepted: delay_before applies the cap, so each wait is then `max`.
RetryPolicy RetryPolicy::exponential(std::uint32_t max_retries, nanoseconds base, nanoseconds max) {
  RetryPolicy p;
  p.max_retries = max_retries;
  p.base_delay = base;
  p.backoff.kind = BackoffStrategy::Exponential{max};
  return p;
}

namespace {

// The back-off as the executor's record shows it: the fixed wait as one
// duration, the exponential one with its base and cap.
struct BackoffView {
  const RetryPolicy& policy;
  void debug_fmt(common::DebugWriter& w) const {
    if (const auto* e = std::get_if<BackoffStrategy::Exponential>(&policy.backoff.kind)) {
      w.record("Exponential").field("base", policy.base_delay).field("max", e->max_delay).finish();
    } else {
      w.tuple("Fixed").field(policy.base_delay).finish();
    }
  }
};

}  // namespace

void RetryPolicy::debug_fmt(common::DebugWriter& w) const {
  w.record("RetryPolicy")
      .field("max_retries", max_retries)
      .field("backoff", BackoffView{*this})
      .field("retryable_errors", retryable_errors)
      .finish();
}

// `backoff` is left at its default, the variant's first alternative, which is Fixed.
RetryPolicy RetryPolicy::fixed(std::uint32_t max_retries, nanoseconds delay) {
  RetryPolicy p;
  p.max_retries = max_retries;
  p.base_delay = delay;
  return p;
}

bool RetryPolicy::should_retry(const AgentError& error) const {
  if (retryable_errors.empty()) return true;
  // The match is a case-sensitive search in the rendered message, so rewording an error can change
  // whether it is retried.
  const std::string text = error.to_string();
  for (const std::string& needle : retryable_errors) {
    if (text.find(needle) != std::string::npos) return true;
  }
  return false;
}

nanoseconds RetryPolicy::delay_before(std::uint32_t n) const {
  const auto* exp = std::get_if<BackoffStrategy::Exponential>(&backoff.kind);
  if (exp == nullptr) return base_delay;
  // Retry 0 waits like retry 1; without the test the unsigned subtraction would wrap.
  const std::uint32_t shift = n == 0 ? 0 : n - 1;
  // Shifting a 64-bit value by 64 or more is undefined, so large shifts take the cap directly.
  // Retry 4 gives shift 3 and multiplier 8: 800 ms on a base of 100 ms.
  const std::uint64_t multiplier =
      shift >= 32 ? std::numeric_limits<std::uint32_t>::max()
                  : std::min<std::uint64_t>(std::uint64_t{1} << shift, std::numeric_limits<std::uint32_t>::max());
  const auto base = base_delay.count() < 0 ? 0 : static_cast<std::uint64_t>(base_delay.count());
  const auto max_ns = static_cast<std::uint64_t>(nanoseconds::max().count());
  // Dividing first finds an overflow without causing one, and the zero test keeps the division
  // valid. At the largest multiplier, a base above about 2.1 s saturates.
  const nanoseconds product = base != 0 && multiplier > max_ns / base
                                  ? nanoseconds::max()
                                  : nanoseconds(static_cast<nanoseconds::rep>(base * multiplier));
  return std::min(product, exp->max_delay);
}

asio::awaitable<Result<AgentResult, AgentError>> AgentExecutor::execute_single(std::shared_ptr<BaseAgent> agent,
                                                                               std::string input) const {
  const std::string name = agent->name();
  // A named effect: g++ 12 destroys a braced temporary inside a co_await
  // expression twice.
  const OutboundEffect effect{OutboundEffectKind::LlmCall, name};
  if (auto allowed = co_await adjudicate_async(gate, effect); !allowed) {
    co_return Err(std::move(allowed.error()));
  }
  // Taken after the first gate decision, so time spent there does not count towards
  // global_timeout; later decisions and waits do.
  const auto start = clock->steady_now();
  auto since_start = [&] {
    const auto d = clock->steady_now() - start;
    return d.count() < 0 ? nanoseconds(0) : d;
  };
  std::optional<SpanContext> span;
  if (observability) {
    span = observability->tracing.start_span("execute_single:" + name, std::nullopt);
    observability->tracing.add_span_attribute(*span, "agent.name", name);
  }
  call(on_start, name, input);

  // Only an attempt under a limit needs a frame of its own for the race;
  // without one the agent's run is awaited in place.
  auto limited_attempt = [&]() -> asio::awaitable<Result<AgentResult, AgentError>> {
    const nanoseconds limit = *agent_timeout;
    // A deadline equal to the clock's maximum is treated as out of range. The race then uses
    // kFarLimit, while a timeout still reports the caller's own limit.
    const bool overflows = clock->deadline_after(limit) == common::async::SteadyTime::max();
    auto raced = co_await race_budget(agent->run(input), overflows ? kFarLimit : limit, *clock);
    if (!raced) co_return Err(AgentError::timeout(whole_ms(limit), whole_ms(limit)));
    // What the agent throws passes on as it does without a limit.
    if (raced->thrown) std::rethrow_exception(raced->thrown);
    co_return std::move(*raced->value);
  };
  // Earlier attempts' errors are only logged; the one that ends the
  // execution is returned.
  std::optional<Result<AgentResult, AgentError>> ended;
  // `n` counts the attempts already made, so max_retries = 3 allows at most four, with n from 0 to
  // 3.
  for (std::uint32_t n = 0; !ended; ++n) {
    // A global_timeout of zero ends the execution here before the first attempt, though on_start
    // has already been called.
    if (global_timeout && since_start() >= *global_timeout) {
      ended.emplace(Err(AgentError::timeout(whole_ms(since_start()), whole_ms(*global_timeout))));
      break;
    }
    if (n >= 1) {
      const nanoseconds delay = retry_policy.delay_before(n);
      log::debug(kExecutorTarget, "retrying agent execution",
                 {{"agent", name}, {"attempt", std::to_string(n)}, {"delay_ms", std::to_string(whole_ms(delay))}});
      call(on_retry, name, std::to_string(n));
      co_await clock->sleep_for(delay);
      // A refusal here replaces the error that led to the retry, and it is what on_error and the
      // caller receive.
      if (auto allowed = co_await adjudicate_async(gate, effect); !allowed) {
        ended.emplace(Err(std::move(allowed.error())));
        break;
      }
    }
    // Not a conditional expression: g++ 12 mishandles co_await inside one.
    Result<AgentResult, AgentError> outcome = Err(AgentError::config(""));
    // Both branches assign over the placeholder error above, so it is never reported.
    if (agent_timeout) {
      outcome = co_await limited_attempt();
    } else {
      outcome = co_await agent->run(input);
    }
    // The order matters: success is tested first because only a failed outcome has an error to
    // read, and the text match runs only while retries remain.
    if (outcome || n >= retry_policy.max_retries || !retry_policy.should_retry(outcome.error())) {
      ended.emplace(std::move(outcome));
      break;
    }
    // The first failure is logged as attempt 0, and the retry that follows it as attempt 1.
    log::warn(kExecutorTarget, "agent failed, will retry",
              {{"agent", name},
               {"attempt", std::to_string(n)},
               {"max_retries", std::to_string(retry_policy.max_retries)},
               {"error", outcome.error().to_string()}});
  }
  // Each break follows an emplace, so `ended` holds a value here.
  Result<AgentResult, AgentError> result = std::move(*ended);

  if (result) {
    call(on_success, name, result->response);
    if (observability) {
      // The latency covers the whole execution, waits and failed attempts included, while the
      // token counts are those of the successful attempt.
      observability->metrics.record_latency(name, since_start());
      observability->metrics.record_tokens(name, result->prompt_tokens, result->completion_tokens);
    }
  } else {
    call(on_error, name, result.error().to_string());
    // Timeouts and gate refusals share this one label with agent failures; the message goes to
    // on_error alone.
    if (observability) observability->metrics.record_error(name, "agent_error");
  }
  if (span) observability->tracing.end_span(*span);
  co_return result;
}

}  // namespace quorvel::tamrix::executor
