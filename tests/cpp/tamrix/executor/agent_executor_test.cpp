/*
 * Checks retry policies and the executor that applies them to one agent. ScriptedAgent plays back
 * failures, successes or hangs, and execute wires observers, a clock and a log capture around
 * execute_single, then returns what they saw as an Execution. Most tests run on a clock that skips
 * sleeps, so delays are compared as recorded values; the attempt limit needs real time. The policy
 * tests call the policy directly for its delays, its debug text and its matching of errors.
 */
#include "tamrix/executor/agent_executor.hpp"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <deque>
#include <mutex>

#include "common/debug_render.hpp"
#include "common/log.hpp"
#include "tamrix/llm/client_fixtures.hpp"

namespace quorvel::tamrix::executor {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using llm::testing::run;
using llm::testing::SkippingClock;

// Answers each run with the next scripted outcome (the last one repeats),
// or hangs when told to, and counts its runs.
class ScriptedAgent final : public BaseAgent {
 public:
  // A default Step succeeds. A hang is waited out first, and the error, if there is one, comes
  // after it.
  struct Step {
    std::optional<AgentError> error;  // none: succeed
    bool hang = false;
  };
  // The script must hold at least one step, because run reads the last one without checking for an
  // empty queue.
  explicit ScriptedAgent(std::deque<Step> steps) : steps_(std::move(steps)) {}
  std::string name() const override { return "worker"; }
  std::string description() const override { return {}; }
  Task<AgentResult> run(std::string input) override {
    Step step;
    {
      // The inner scope releases the lock before the first co_await. A mutex held across a
      // suspension could block other work or be unlocked on another thread.
      std::lock_guard lock(mu_);
      ++runs;
      // The last step is copied but never removed, so {fail, succeed} fails once and then succeeds
      // on each later run, and {fail} fails on each run.
      step = steps_.size() > 1 ? steps_.front() : steps_.back();
      if (steps_.size() > 1) steps_.pop_front();
    }
    if (step.hang) {
      // An hour is far longer than the limits used here, so in practice such a run ends only when
      // the executor cancels it.
      asio::steady_timer timer(co_await asio::this_coro::executor, 1h);
      co_await timer.async_wait(asio::use_awaitable);
    }
    if (step.error) co_return Err(*step.error);
    AgentResult r;
    // The response repeats the input, which shows that the task text reached the agent. The fixed
    // token counts are what the metrics test looks for.
    r.response = "did " + input;
    r.prompt_tokens = 3;
    r.completion_tokens = 4;
    co_return r;
  }
  // Written under the lock, and read by execute only after the run has ended.
  int runs = 0;

 private:
  std::mutex mu_;
  std::deque<Step> steps_;
};

ScriptedAgent::Step fail(std::string text = "flaky") { return {AgentError::network(std::move(text)), false}; }
ScriptedAgent::Step succeed() { return {}; }

// Refuses whatever it is asked. Its reason must reappear at the end of the executor's error text.
class DenyAll final : public OutboundEffectInterceptor {
 public:
  Decision decide(const OutboundEffect&) const override { return InterceptorDecision::deny("held for approval"); }
  std::string_view name() const noexcept override { return "deny_all"; }
};

TEST(RetryPolicy, DelaysSaturateAndCap) {
  // The delay before retry n is the base times 2^(n-1), cut at the maximum: the sixth is 3200 ms,
  // and the seventh would be 6400 ms but becomes 5000 ms.
  const RetryPolicy exp = RetryPolicy::exponential(8, 100ms, 5000ms);
  std::vector<long> ms;
  for (std::uint32_t n = 1; n <= 8; ++n) {
    ms.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(exp.delay_before(n)).count());
  }
  EXPECT_EQ(ms, (std::vector<long>{100, 200, 400, 800, 1600, 3200, 5000, 5000}));
  // Numbers behind the large cases: 1 ns at n = 40 would be 2^39 ns, but the multiplier has
  // already stopped, so the delay is 4294967295 ns. One hour at n = 60 overflows the product and
  // gives the largest duration. With n = 4000000000 the doubling must still settle at the 24 h
  // cap.
  const struct {
    RetryPolicy policy;
    std::uint32_t n;
    std::chrono::nanoseconds expected;
  } cases[] = {
      {RetryPolicy::fixed(3, 250ms), 1, 250ms},
      {RetryPolicy::fixed(3, 250ms), 3, 250ms},
      // The multiplier stops at 2^32 - 1 and the product at the largest
      // duration, so a huge cap is reached without wrapping.
      {RetryPolicy::exponential(100, 1ns, std::chrono::nanoseconds::max()), 40, std::chrono::nanoseconds(4294967295)},
      {RetryPolicy::exponential(100, 1h, std::chrono::nanoseconds::max()), 60, std::chrono::nanoseconds::max()},
      {RetryPolicy::exponential(100, 1h, 24h), 4000000000u, 24h},
  };
  for (const auto& c : cases) EXPECT_EQ(c.policy.delay_before(c.n), c.expected) << c.n;
}

TEST(RetryPolicy, RendersItsFieldsAndBackoffInDebugForm) {
  RetryPolicy listed = RetryPolicy::fixed(1, 100ms);
  listed.retryable_errors = {"timeout", "rate \"limit\""};
  // Durations print in the largest unit that leaves at least 1 before the point: 1500 ms is 1.5s,
  // 250 ms stays in ms, and 1 ms plus 1 ns is 1.000001ms. Zero prints as 0ns. The pretty form puts
  // each value on its own line with a trailing comma, but keeps an empty list as [].
  const struct {
    RetryPolicy policy;
    bool pretty;
    std::string_view text;
  } cases[] = {
      {RetryPolicy::fixed(3, 1500ms), false, "RetryPolicy { max_retries: 3, backoff: Fixed(1.5s), retryable_errors: [] }"},
      {RetryPolicy::fixed(0, 250ms), false, "RetryPolicy { max_retries: 0, backoff: Fixed(250ms), retryable_errors: [] }"},
      {RetryPolicy::fixed(4294967295u, 0ns), false,
       "RetryPolicy { max_retries: 4294967295, backoff: Fixed(0ns), retryable_errors: [] }"},
      {RetryPolicy::exponential(3, 100ms, 5s), false,
       "RetryPolicy { max_retries: 3, backoff: Exponential { base: 100ms, max: 5s }, retryable_errors: [] }"},
      {RetryPolicy::exponential(2, 10us, 1ms + 1ns), false,
       "RetryPolicy { max_retries: 2, backoff: Exponential { base: 10\u00b5s, max: 1.000001ms }, "
       "retryable_errors: [] }"},
      {listed, false,
       "RetryPolicy { max_retries: 1, backoff: Fixed(100ms), retryable_errors: [\"timeout\", \"rate \\\"limit\\\"\"] }"},
      {RetryPolicy::fixed(3, 1500ms), true,
       "RetryPolicy {\n    max_retries: 3,\n    backoff: Fixed(\n        1.5s,\n    ),\n    retryable_errors: [],\n}"},
      {listed, true,
       "RetryPolicy {\n    max_retries: 1,\n    backoff: Fixed(\n        100ms,\n    ),\n    retryable_errors: [\n"
       "        \"timeout\",\n        \"rate \\\"limit\\\"\",\n    ],\n}"},
      {RetryPolicy::exponential(3, 100ms, 5s), true,
       "RetryPolicy {\n    max_retries: 3,\n    backoff: Exponential {\n        base: 100ms,\n        max: 5s,\n    },\n"
       "    retryable_errors: [],\n}"},
  };
  for (const auto& c : cases) EXPECT_EQ(common::debug_string(c.policy, c.pretty), c.text);
}

TEST(RetryPolicy, ShouldRetryMatchesTextsOfTheError) {
  // An empty list retries any error. Otherwise one entry has to occur somewhere in the error's
  // full text, prefix included, so "configuration error: b" matches "configuration error: bad". An
  // empty entry occurs in any text and therefore matches.
  const struct {
    std::vector<std::string> retryable;
    AgentError error;
    bool expected;
  } cases[] = {
      {{}, AgentError::config("x"), true},
      {{"rate limited"}, AgentError::config("bad"), false},
      {{"rate limited"}, AgentError::rate_limited("openai", std::nullopt), true},
      {{"nothing", ""}, AgentError::config("bad"), true},
      {{"configuration error: b"}, AgentError::config("bad"), true},
  };
  for (const auto& c : cases) {
    RetryPolicy p;
    p.retryable_errors = c.retryable;
    EXPECT_EQ(p.should_retry(c.error), c.expected) << c.error.to_string();
  }
}

// What one execution left behind. The outcome is the response on success and the error text on
// failure, so both fit one comparison.
struct Execution {
  std::string outcome;
  int runs = 0;
  std::vector<std::chrono::milliseconds> sleeps;
  std::vector<std::string> observed;
  std::size_t warnings = 0;
};

// Under a clock whose sleeps pass at once, or (`real_time`) the real one:
// an attempt limit is raced against real waits.
Execution execute(AgentExecutor ex, std::deque<ScriptedAgent::Step> steps, bool real_time = false) {
  // The executor is taken by value, so the caller's copy never points at this local clock or at
  // observers that write to `out`. Its observability manager is a shared pointer, so recorded
  // metrics stay visible to the caller.
  SkippingClock clock;
  ex.clock = real_time ? &common::async::system_clock() : &clock;
  Execution out;
  // Makes an observer that adds "kind agent text" to one shared list, which keeps the order
  // between different kinds of event. `kind` is copied because the observer outlives this call.
  auto note = [&](std::string kind) {
    return std::make_shared<const std::function<void(std::string_view, std::string_view)>>(
        [&out, kind](std::string_view agent, std::string_view text) {
          out.observed.push_back(kind + " " + std::string(agent) + " " + std::string(text));
        });
  };
  ex.on_start = note("start");
  ex.on_retry = note("retry");
  ex.on_success = note("success");
  ex.on_error = note("error");
  // Installed before the run so that warnings are caught from the first attempt on.
  auto capture = common::log::CaptureSink::install();
  auto agent = std::make_shared<ScriptedAgent>(std::move(steps));
  auto result = run(ex.execute_single(agent, "task"));
  out.outcome = result ? result->response : result.error().to_string();
  out.runs = agent->runs;
  // Stays empty in real-time mode, where the executor uses the system clock instead.
  out.sleeps = clock.sleeps();
  // Counted by message text, so a change to the executor's wording would turn this count into 0.
  out.warnings = capture->find("agent failed, will retry").size();
  return out;
}

TEST(AgentExecutor, RetriesUnderThePolicy) {
  using Steps = std::deque<ScriptedAgent::Step>;
  // A policy with n retries allows n + 1 runs, with one sleep and one warning before each retry
  // and none after the final failure. With exponential(2, 100ms, 5000ms) that is 3 runs, sleeps of
  // 100 and 200 ms, and 2 warnings. The default policy gives a single attempt.
  const struct {
    const char* name;
    RetryPolicy policy;
    Steps steps;
    std::string outcome;
    int runs;
    std::vector<std::chrono::milliseconds> sleeps;
    std::size_t warnings;
  } cases[] = {
      {"one attempt", RetryPolicy{}, Steps{fail()}, "network error: flaky", 1, {}, 0},
      {"all fail", RetryPolicy::exponential(2, 100ms, 5000ms), Steps{fail()}, "network error: flaky", 3, {100ms, 200ms}, 2},
      {"python defaults", RetryPolicy::exponential(3, 100ms, 5000ms), Steps{fail()}, "network error: flaky", 4,
       {100ms, 200ms, 400ms}, 3},
      {"fixed", RetryPolicy::fixed(2, 250ms), Steps{fail()}, "network error: flaky", 3, {250ms, 250ms}, 2},
      {"success after a failure", RetryPolicy::exponential(3, 100ms, 5000ms), Steps{fail("first"), succeed()}, "did task",
       2, {100ms}, 1},
      {"the last error is returned", RetryPolicy::fixed(1, 10ms), Steps{fail("first"), fail("second")},
       "network error: second", 2, {10ms}, 1},
  };
  for (const auto& c : cases) {
    AgentExecutor ex;
    ex.retry_policy = c.policy;
    Execution e = execute(ex, c.steps);
    EXPECT_EQ(e.outcome, c.outcome) << c.name;
    EXPECT_EQ(e.runs, c.runs) << c.name;
    EXPECT_EQ(e.sleeps, c.sleeps) << c.name;
    EXPECT_EQ(e.warnings, c.warnings) << c.name;
  }
  // A configuration error is not among the retryable texts: no retry.
  AgentExecutor ex;
  ex.retry_policy = RetryPolicy::exponential(3, 100ms, 5000ms);
  ex.retry_policy.retryable_errors = {"rate limited"};
  Execution e = execute(ex, {{AgentError::config("bad model"), false}});
  EXPECT_EQ(e.outcome, "configuration error: bad model");
  EXPECT_EQ(e.runs, 1);
  // The error observer still fires once, with no retry event ahead of it.
  EXPECT_EQ(e.observed, (std::vector<std::string>{"start worker task", "error worker configuration error: bad model"}));
}

TEST(AgentExecutor, ObserversSpanAndMetrics) {
  AgentExecutor ex;
  ex.retry_policy = RetryPolicy::fixed(1, 5ms);
  ex.observability = std::make_shared<ObservabilityManager>();
  // Two attempts, but the metrics describe the execution as a whole: one call, no error because
  // the retry recovered, and the tokens of the successful answer only. The retry event carries the
  // number of the retry.
  Execution e = execute(ex, {fail(), succeed()});
  EXPECT_EQ(e.observed, (std::vector<std::string>{"start worker task", "retry worker 1", "success worker did task"}));
  auto m = ex.observability->metrics.get("worker");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->total_calls, 1u);
  EXPECT_EQ(m->total_input_tokens, 3u);
  EXPECT_EQ(m->total_output_tokens, 4u);
  EXPECT_EQ(m->error_count, 0u);

  // Same manager, so the counts carry over. Both attempts fail here, yet the error count rises by
  // one, not two.
  Execution failed = execute(ex, {fail()});
  EXPECT_EQ(failed.observed.back(), "error worker network error: flaky");
  EXPECT_EQ(ex.observability->metrics.get("worker")->error_count, 1u);
}

TEST(AgentExecutor, TimeoutsAndTheGate) {
  {
    AgentExecutor ex;
    // A limit of zero has run out before the first attempt, so the agent is never started.
    ex.global_timeout = 0ms;
    Execution e = execute(ex, {succeed()});
    EXPECT_EQ(e.outcome, "TAOD loop timed out after 0ms (limit: 0ms)");
    EXPECT_EQ(e.runs, 0);
  }
  {
    // The hanging attempt is cut at its limit and, with a retry left,
    // retried.
    AgentExecutor ex;
    ex.agent_timeout = 50ms;
    ex.retry_policy = RetryPolicy::fixed(1, 1ms);
    Execution e = execute(ex, {{std::nullopt, true}, succeed()}, true);
    EXPECT_EQ(e.outcome, "did task");
    EXPECT_EQ(e.runs, 2);
    // The single step repeats, so the retry hangs as well. The error names the limit of one
    // attempt, not the time spent on both.
    Execution hung = execute(ex, {{std::nullopt, true}}, true);
    EXPECT_EQ(hung.outcome, "TAOD loop timed out after 50ms (limit: 50ms)");
    EXPECT_EQ(hung.runs, 2);
  }
  {
    AgentExecutor ex;
    ex.gate = std::make_shared<DenyAll>();
    ex.observability = std::make_shared<ObservabilityManager>();
    Execution e = execute(ex, {succeed()});
    EXPECT_EQ(e.outcome, "hook blocked execution: outbound llm_call to 'worker' blocked by governance: held for approval");
    EXPECT_EQ(e.runs, 0);
    // The gate is asked before the start observer and before anything is recorded, so a denied
    // call leaves no events and no metrics entry for the agent.
    EXPECT_TRUE(e.observed.empty());
    EXPECT_FALSE(ex.observability->metrics.get("worker"));
  }
}

}  // namespace
}  // namespace quorvel::tamrix::executor
