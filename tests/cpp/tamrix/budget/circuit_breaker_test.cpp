/*
 * Drives single circuit breakers and a registry of named ones through closed, open and half-open,
 * on a manual clock so that pauses are exact and no test sleeps. Recorded failures open a breaker,
 * an admission check made once the pause is over half-opens it, and recorded successes close it;
 * admission checks and recorded outcomes are separate calls that the caller must pair up. The
 * braces of a config give, in order, the open pause, the failure threshold, the success threshold
 * and the number of outcomes allowed while half-open. The last test shares one registry between
 * threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "common/async/clock.hpp"
#include "tamrix/budget/circuit_breaker.hpp"

namespace quorvel::tamrix {
namespace {

using namespace std::chrono_literals;

std::string_view state(CircuitBreakerRegistry& r, std::string_view agent) {
  return circuit_state_name(r.state(agent));
}

TEST(CircuitBreaker, OpensOnConsecutiveFailuresAndASuccessRestartsTheCount) {
  common::async::ManualClock clock;
  CircuitBreakerRegistry r({}, clock);
  r.register_agent("a", CircuitBreakerConfig{10s, 3, 2, 1});
  r.record_failure("a");
  r.record_failure("a");
  // This success breaks the run: four failures are recorded in all, but only two in a row since
  // here, which is below the threshold of 3.
  r.record_success("a");
  r.record_failure("a");
  r.record_failure("a");
  EXPECT_EQ(state(r, "a"), "Closed");
  EXPECT_TRUE(r.can_execute("a").admitted);
  r.record_failure("a");
  EXPECT_EQ(state(r, "a"), "Open");
  const CircuitAdmission refused = r.can_execute("a");
  EXPECT_FALSE(refused.admitted);
  // The clock has not moved since the breaker opened, so the whole pause is left; after 4 s, 10 -
  // 4 = 6 s remain.
  EXPECT_EQ(refused.retry_after, 10s);
  clock.advance(4s);
  EXPECT_EQ(r.can_execute("a").retry_after, 6s);
  // Exactly 10 s have now passed. The pause counts as over at that instant, not just after it.
  clock.advance(6s);
  EXPECT_EQ(state(r, "a"), "Open");  // state alone does not move it
  EXPECT_TRUE(r.can_execute("a").admitted);
  EXPECT_EQ(state(r, "a"), "HalfOpen");
}

TEST(CircuitBreaker, HalfOpenBoundsRecordedOutcomesNotCallsInFlight) {
  common::async::ManualClock clock;
  CircuitBreaker b(CircuitBreakerConfig{}, clock);  // 30 s, 5 failures, 2 successes, 1 outcome
  for (int i = 0; i < 5; ++i) b.record_failure();
  ASSERT_EQ(b.state(), CircuitState::Open);
  clock.advance(30s);
  EXPECT_TRUE(b.can_execute().admitted);   // the call that half-opens it
  EXPECT_TRUE(b.can_execute().admitted);   // nothing recorded yet: still admitted
  b.record_success();
  EXPECT_EQ(b.state(), CircuitState::HalfOpen);
  EXPECT_FALSE(b.can_execute().admitted);  // one outcome reached the bound
  // The bound stops admissions, not records: this second success still counts, reaches the
  // threshold of 2 and closes the breaker.
  b.record_success();
  EXPECT_EQ(b.state(), CircuitState::Closed);
  EXPECT_EQ(b.times_opened(), 1u);
  EXPECT_EQ(b.times_closed(), 1u);
  // The five failures were recorded without asking for admission, so only the two half-open calls
  // count as admitted.
  EXPECT_EQ(b.calls_admitted(), 2u);
  EXPECT_EQ(b.calls_rejected(), 1u);
  EXPECT_EQ(b.failures_recorded(), 5u);
}

TEST(CircuitBreaker, ZeroSettingsAndAnOpenDurationPastSixtyFourBitsOfMilliseconds) {
  common::async::ManualClock clock;
  // No outcome may be recorded while half-open: only successes or a reset close it.
  CircuitBreaker none_allowed(CircuitBreakerConfig{0ms, 0, 2, 0}, clock);
  none_allowed.record_failure();  // a threshold of 0 trips on the first failure
  ASSERT_EQ(none_allowed.state(), CircuitState::Open);
  EXPECT_TRUE(none_allowed.can_execute().admitted);  // a pause of 0 is over at once
  EXPECT_EQ(none_allowed.state(), CircuitState::HalfOpen);
  // The call that half-opens the breaker is let through whatever the bound is; the next one finds
  // 0 outcomes recorded against a bound of 0 and is refused.
  EXPECT_FALSE(none_allowed.can_execute().admitted);
  none_allowed.record_success();
  none_allowed.record_success();
  EXPECT_EQ(none_allowed.state(), CircuitState::Closed);

  CircuitBreaker one_success(CircuitBreakerConfig{0ms, 1, 0, 1}, clock);
  one_success.record_failure();
  ASSERT_TRUE(one_success.can_execute().admitted);
  one_success.record_success();  // a threshold of 0 closes on the first success
  EXPECT_EQ(one_success.state(), CircuitState::Closed);

  // Each of these overflows a signed 64-bit count once turned into milliseconds. The smallest,
  // times 1000, is 9,223,372,036,854,776,000, just above the maximum of 9,223,372,036,854,775,807,
  // so the result saturates instead of wrapping to a short or negative pause.
  const std::uint64_t huge[] = {std::numeric_limits<std::uint64_t>::max(), std::uint64_t{1} << 63,
                                9'223'372'036'854'776ull};
  for (const std::uint64_t secs : huge) {
    EXPECT_EQ(open_duration_of_secs(secs), std::chrono::milliseconds::max()) << secs;
    CircuitBreaker forever(CircuitBreakerConfig{open_duration_of_secs(secs), 1, 1, 1}, clock);
    forever.record_failure();
    clock.advance(std::chrono::hours(24 * 365 * 100));
    EXPECT_FALSE(forever.can_execute().admitted) << secs;
    EXPECT_EQ(forever.state(), CircuitState::Open);
  }
  // One second less than the smallest overflowing value is the largest that still converts
  // exactly.
  EXPECT_EQ(open_duration_of_secs(9'223'372'036'854'775ull), std::chrono::milliseconds(9'223'372'036'854'775'000));
  EXPECT_EQ(open_duration_of_secs(30), 30s);
}

TEST(CircuitBreaker, AHalfOpenFailureReopensAndRestartsThePause) {
  common::async::ManualClock clock;
  CircuitBreaker b(CircuitBreakerConfig{1s, 1, 2, 1}, clock);
  b.record_failure();
  clock.advance(5s);
  ASSERT_TRUE(b.can_execute().admitted);
  // The new pause starts now and not at the first opening, so a full second is left although the
  // clock stands 5 s past the first failure.
  b.record_failure();
  EXPECT_EQ(b.state(), CircuitState::Open);
  EXPECT_EQ(b.times_opened(), 2u);
  EXPECT_EQ(b.can_execute().retry_after, 1s);
  b.reset();
  EXPECT_EQ(b.state(), CircuitState::Closed);
  EXPECT_TRUE(b.can_execute().admitted);
}

TEST(CircuitBreakerRegistry, ResetCreatesNothingAndStateCreatesAClosedBreaker) {
  common::async::ManualClock clock;
  CircuitBreakerRegistry r(CircuitBreakerConfig{1s, 1, 1, 1}, clock);
  // Resetting an unknown name must neither fail nor leave a breaker behind.
  r.reset("ghost");
  r.record_failure("x");
  EXPECT_EQ(state(r, "x"), "Open");
  r.reset("x");
  EXPECT_EQ(state(r, "x"), "Closed");
  EXPECT_EQ(state(r, "new"), "Closed");
  // The defaults apply to breakers made on first use: one failure opens.
  r.record_failure("ghost");
  EXPECT_EQ(state(r, "ghost"), "Open");
  // Registering a name again starts it afresh: the open breaker gives way to a closed one with the
  // new settings.
  r.register_agent("ghost", CircuitBreakerConfig{});
  EXPECT_EQ(state(r, "ghost"), "Closed");
  r.record_failure("new");
  r.reset_all();
  EXPECT_EQ(state(r, "new"), "Closed");
}

TEST(CircuitBreakerRegistry, ThirtyTwoTasksOnOneRegistry) {
  common::async::ManualClock clock;
  CircuitBreakerRegistry r(CircuitBreakerConfig{1s, 3, 2, 1}, clock);
  std::vector<std::thread> threads;
  std::atomic<std::uint64_t> admitted{0};
  for (int t = 0; t < 32; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        // With (t + i) % 8 each thread visits all eight agents from a shifted start, so several
        // threads work on the same breaker at once.
        const std::string agent = "agent-" + std::to_string((t + i) % 8);
        if (r.can_execute(agent).admitted) admitted.fetch_add(1);
        if ((i + t) % 3 == 0) {
          r.record_failure(agent);
        } else {
          r.record_success(agent);
        }
        (void)r.state(agent);
      }
    });
  }
  for (auto& th : threads) th.join();
  // The number admitted depends on how the threads interleave, so only a lower bound is checked.
  // It holds because the first call on an agent meets a new, closed breaker.
  EXPECT_GT(admitted.load(), 0u);
  for (int a = 0; a < 8; ++a) {
    const std::string agent = "agent-" + std::to_string(a);
    // A reset gives a known state whatever the threads left behind, so the checks show that each
    // breaker still works after the contention.
    r.reset(agent);
    EXPECT_EQ(state(r, agent), "Closed");
    EXPECT_TRUE(r.can_execute(agent).admitted);
  }
}

}  // namespace
}  // namespace quorvel::tamrix
