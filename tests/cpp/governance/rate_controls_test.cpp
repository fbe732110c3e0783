/*
 * Tests the engine's circuit breaker and sliding-window rate limits, and the limiter by itself, on
 * a clock that moves only when a test moves it. The fixture stores temporal settings in the
 * envelope of a single role and offers a helper that asks the breaker, then the limit, and reports
 * the result back to the breaker. Denied calls are therefore what trips the breaker. Other steps
 * call the engine directly to put a failure or a probe at a chosen moment, so most expectations
 * depend on the running total of the advances before them.
 */
#include "governance/decision/rate_controls.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "common/log.hpp"
#include "governance/engine/governance_engine.hpp"

namespace quorvel::governance {
namespace {

using namespace ovex::envelope;

RoleConfig role(std::string id) {
  RoleConfig r;
  r.id = std::move(id);
  r.name = r.id;
  return r;
}

struct Fixture {
  // Creation returns a result that has to be unwrapped, so a lambda run in place builds the
  // configuration and moves the engine out. The department's only role is also its head.
  GovernanceEngine engine = [] {
    DepartmentConfig d1;
    d1.id = "d1";
    d1.name = "Eng";
    d1.head_role_id = "cto";
    d1.roles = {role("cto")};
    return std::move(*GovernanceEngine::create({"o", "Org", {d1}}));
  }();
  Address subject = *Address::parse("D1-R1");
  // Atomic because several threads read the clock in the concurrency test, and shared because the
  // engine's clock function holds a copy too.
  std::shared_ptr<std::atomic<std::int64_t>> ms = std::make_shared<std::atomic<std::int64_t>>(0);
  UtcDateTime start = *UtcDateTime::from_civil(2024, 5, 1, 12);

  Fixture() {
    // The clock captures copies rather than `this`, so it keeps the counter alive and does not
    // depend on where the fixture lives.
    auto clock = ms;
    const UtcDateTime t0 = start;
    engine.set_clock([clock, t0] { return t0.plus(std::chrono::milliseconds(clock->load())); });
  }
  // The cast drops anything below a millisecond: 1.5 becomes 1500, while 0.0005 would not move the
  // clock at all.
  void advance(double seconds) { ms->fetch_add(static_cast<std::int64_t>(seconds * 1000)); }
  void set_temporal(TemporalConstraints temporal, std::uint64_t version = 1) {
    RoleEnvelope r;
    r.role_address = subject;
    r.set_by = subject;
    r.version = version;
    r.envelope.envelope_id = "3f2b8c1e-9a4d-4e7f-b2c6-1d0e5a7f9b3c";
    r.envelope.dimensions.temporal = std::move(temporal);
    // A failed assertion leaves only this helper; the calling test carries on.
    ASSERT_TRUE(engine.set_role_envelope(r));
  }
  // The agent executor's sequence: breaker, limit, outcome.
  std::string call(std::string_view operation) {
    // A hold returns early, so a held call neither uses up the rate limit nor reports an outcome
    // to the breaker.
    if (auto hold = engine.circuit_breaker_check("D1-R1", operation)) return "hold: " + *hold;
    auto outcome = engine.enforce_rate_limit_for_text("D1-R1", operation);
    // An operation without limits counts as a success, while a limit that could not be enforced
    // counts as a failure.
    const bool failed = outcome.kind == RateLimitOutcome::Kind::Exceeded ||
                        outcome.kind == RateLimitOutcome::Kind::EnforcementFailed;
    // Successes are reported as well, because a successful outcome is what closes the breaker
    // after a probe.
    engine.record_circuit_breaker_outcome("D1-R1", operation, failed);
    return failed ? "denied: " + outcome.message : "ok";
  }
};

// One call in 600 s is far below what the breaker test makes, so after the first success each call
// that reaches the limit is denied, and three denials within 60 s trip the breaker.
TemporalConstraints breaker(std::vector<RateLimit> limits = {{"x", 1, 600}}) {
  TemporalConstraints t;
  t.rate_limits = std::move(limits);
  t.circuit_failure_threshold = 3;
  t.circuit_window_seconds = 60;
  t.circuit_cooldown_seconds = 30;
  return t;
}

TEST(RateControls, BreakerTripsHoldsAndRecoversThroughOneProbe) {
  Fixture f;
  f.set_temporal(breaker());
  auto capture = common::log::CaptureSink::install();
  EXPECT_EQ(f.call("x"), "ok");
  // The denials fall at 0, 20 and 40 s. The third trips the breaker at 40 s, and the last advance
  // leaves the clock at 60 s, 20 s into the cooldown.
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(f.call("x").starts_with("denied: rate limit exceeded for operation 'x'"));
    f.advance(20);  // the three denials fall within 60 s
  }
  const std::string open = "hold: circuit breaker OPEN — holding through the 30.000s cooldown before admitting a probe";
  EXPECT_EQ(f.call("x"), open);
  // Further held calls must not log the trip again, hence the exact count of one.
  ASSERT_EQ(capture->find("BH5 circuit breaker TRIPPED to OPEN — holding the (subject, operation) through cooldown "
                          "(anti-runaway)").size(), 1u);
  // Outcomes while open are ignored.
  f.engine.record_circuit_outcome(f.subject, "x", false);
  EXPECT_EQ(f.call("x"), open);
  f.advance(9);  // the trip was at 40 s; now 69 s: a second short of the cooldown
  EXPECT_EQ(f.call("x"), open);
  f.advance(1);  // the cooldown has passed: this check is the probe
  // The check itself claims the probe, so a second check before any outcome is reported finds the
  // breaker half-open and is held.
  EXPECT_EQ(f.engine.check_circuit_breaker(f.subject, "x"), std::nullopt);
  EXPECT_EQ(f.engine.check_circuit_breaker(f.subject, "x"),
            "circuit breaker HALF_OPEN — a recovery probe is already in flight; holding all other calls");
  f.engine.record_circuit_outcome(f.subject, "x", true);  // the probe failed: open again
  EXPECT_EQ(f.call("x"), open);
  // The failed probe at 70 s starts a new cooldown, so the next probe is admitted at 100 s.
  f.advance(30);
  EXPECT_EQ(f.engine.check_circuit_breaker(f.subject, "x"), std::nullopt);
  f.engine.record_circuit_outcome(f.subject, "x", false);
  EXPECT_EQ(capture->find("BH5 circuit breaker recovered (HALF_OPEN probe succeeded) — CLOSED").size(), 1u);
  // Closed with a clear history: two failures do not trip; successes keep them; the third does.
  f.engine.record_circuit_outcome(f.subject, "x", true);
  // Recovery must have dropped the old failures: the denial at 40 s is exactly 60 s old here and,
  // together with these two, would already reach the threshold of three.
  f.engine.record_circuit_outcome(f.subject, "x", true);
  f.engine.record_circuit_outcome(f.subject, "x", false);
  EXPECT_EQ(f.engine.check_circuit_breaker(f.subject, "x"), std::nullopt);
  f.advance(60);  // exactly the window after the first two: they still count
  // This failure falls at 160 s, with the earlier two at 100 s, so the window includes its far
  // edge and the breaker trips.
  f.engine.record_circuit_outcome(f.subject, "x", true);
  EXPECT_TRUE(f.engine.check_circuit_breaker(f.subject, "x")->starts_with("circuit breaker OPEN"));
  // Another operation has its own breaker.
  EXPECT_EQ(f.engine.check_circuit_breaker(f.subject, "y"), std::nullopt);
}

TEST(RateControls, ConcurrentChecksAfterTheCooldownAdmitOneProbe) {
  Fixture f;
  f.set_temporal(breaker());
  // Recording failures directly trips the breaker at time 0 without involving the rate limit.
  for (int i = 0; i < 3; ++i) f.engine.record_circuit_outcome(f.subject, "x", true);
  f.advance(30);
  std::atomic<int> admitted{0};
  std::atomic<int> half_open{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      auto hold = f.engine.check_circuit_breaker(f.subject, "x");
      if (!hold) admitted.fetch_add(1);
      else if (hold->starts_with("circuit breaker HALF_OPEN")) half_open.fetch_add(1);
    });
  }
  for (auto& th : threads) th.join();
  // One admission and seven half-open holds account for all eight threads, so none was still told
  // that the breaker is open.
  EXPECT_EQ(admitted.load(), 1);
  EXPECT_EQ(half_open.load(), 7);
}

TEST(RateControls, ConfigurationResolution) {
  const std::string incomplete =
      "circuit breaker config error: circuit breaker config incomplete: all of circuit_failure_threshold, "
      "circuit_window_seconds, circuit_cooldown_seconds must be set together";
  const struct {
    std::optional<std::uint32_t> threshold;
    std::optional<double> window;
    std::optional<double> cooldown;
    std::string expected;  // "" : configured; "none": no breaker
  } cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, "none"},
      {3, std::nullopt, std::nullopt, incomplete},
      {std::nullopt, 1.0, std::nullopt, incomplete},
      {3, NAN, 1.0, "circuit breaker config error: circuit breaker window/cooldown must be finite (NaN/Inf rejected)"},
      {0, 1.0, 1.0, "circuit breaker config error: circuit breaker values out of range: threshold must be \u2265 1, "
                    "window/cooldown > 0"},
      {3, 0.0004, 1.0, "circuit breaker config error: circuit breaker window/cooldown must round to \u2265 1ms (a "
                       "sub-millisecond value collapses to a disabled control)"},
      {3, 0.0005, 1.0, ""},
  };
  for (const auto& c : cases) {
    // A fresh engine for each row keeps one case's settings out of the next.
    Fixture f;
    TemporalConstraints t;
    t.circuit_failure_threshold = c.threshold;
    t.circuit_window_seconds = c.window;
    t.circuit_cooldown_seconds = c.cooldown;
    RoleEnvelope r;
    r.role_address = f.subject;
    r.set_by = f.subject;
    r.version = 1;
    r.envelope.envelope_id = "3f2b8c1e-9a4d-4e7f-b2c6-1d0e5a7f9b3c";
    r.envelope.dimensions.temporal = t;
    // Storing succeeds even for unusable settings; the error appears only when they are resolved.
    ASSERT_TRUE(f.engine.set_role_envelope(r));
    auto resolved = f.engine.resolve_circuit_config(f.subject);
    if (c.expected == "none") {
      ASSERT_TRUE(resolved);
      // Two layers are unwrapped here: the outer one says that resolution worked, the inner one
      // whether a breaker is configured.
      EXPECT_FALSE(*resolved);
    } else if (c.expected.empty()) {
      ASSERT_TRUE(resolved && *resolved);
      // Half a millisecond rounds up to 1 ms and is accepted, while 0.0004 s rounds to 0 and is
      // refused. The resolved value keeps the unrounded number. Only one row expects success, so
      // its window can be written here.
      EXPECT_EQ((*resolved)->window_seconds, 0.0005);
    } else {
      ASSERT_FALSE(resolved);
      EXPECT_EQ(resolved.error(), c.expected);
      // A configuration error turns into a hold, so broken settings stop calls instead of
      // switching the breaker off.
      EXPECT_EQ(f.engine.circuit_breaker_check("D1-R1", "x"),
                "circuit-breaker config/resolution failed (fail-closed) — " + c.expected);
    }
  }
  Fixture none;  // no envelope anywhere: no controls
  EXPECT_FALSE(*none.engine.resolve_circuit_config(none.subject));
  EXPECT_EQ(none.engine.enforce_rate_limit(none.subject, "x").kind, RateLimitOutcome::Kind::NoLimits);
  // Only the start and the end are compared, which leaves the address parser's own wording between
  // the parentheses open.
  EXPECT_TRUE(none.engine.circuit_breaker_check("D1-", "x")->starts_with("subject address 'D1-' is unparseable ("));
  EXPECT_TRUE(none.engine.circuit_breaker_check("D1-", "x")->ends_with(") — failing closed"));
  EXPECT_EQ(none.engine.enforce_rate_limit_for_text("D1-", "x").kind, RateLimitOutcome::Kind::EnforcementFailed);
}

TEST(RateControls, SlidingWindowLimits) {
  Fixture f;
  TemporalConstraints t;
  t.rate_limits = {{"x", 2, 60}, {"y", 2, 10}, {"y", 5, 60}};
  f.set_temporal(t);
  const auto outcome = [&](std::string_view op) { return f.engine.enforce_rate_limit(f.subject, op); };
  EXPECT_EQ(outcome("x").kind, RateLimitOutcome::Kind::WithinLimits);
  f.advance(10);
  EXPECT_EQ(outcome("x").kind, RateLimitOutcome::Kind::WithinLimits);
  auto third = outcome("x");
  EXPECT_EQ(third.kind, RateLimitOutcome::Kind::Exceeded);
  EXPECT_EQ(third.message,
            "rate limit exceeded for operation 'x': 2 invocations in the last 60 seconds meets or exceeds max_count 2");
  f.advance(45);
  EXPECT_EQ(outcome("x").kind, RateLimitOutcome::Kind::Exceeded);  // denials do not extend the window
  f.advance(5);  // exactly 60 s after the first: it still counts
  EXPECT_EQ(outcome("x").kind, RateLimitOutcome::Kind::Exceeded);
  // At 61 s the call made at 0 s has left the window and only the one at 10 s counts, so this call
  // becomes the second.
  f.advance(1);
  EXPECT_EQ(outcome("x").kind, RateLimitOutcome::Kind::WithinLimits);
  EXPECT_EQ(outcome("z").kind, RateLimitOutcome::Kind::NoLimits);

  // Changing another operation's limits keeps this pair's tallies; changing its own resets them.
  t.rate_limits = {{"x", 2, 60}, {"y", 2, 10}, {"y", 5, 60}, {"w", 1, 1}};
  f.set_temporal(t, 2);
  // The calls at 10 and 61 s still fill the limit of two, although the envelope was replaced.
  EXPECT_EQ(outcome("x").kind, RateLimitOutcome::Kind::Exceeded);
  t.rate_limits = {{"x", 3, 60}, {"y", 2, 10}, {"y", 5, 60}, {"w", 1, 1}};
  f.set_temporal(t, 3);
  // With the old tallies kept, only one more call would fit under the new limit of three; three in
  // a row show that they were cleared.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(outcome("x").kind, RateLimitOutcome::Kind::WithinLimits);
  EXPECT_EQ(outcome("x").kind, RateLimitOutcome::Kind::Exceeded);

  // Two limits for one operation: the first reached names the message.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(outcome("y").kind, RateLimitOutcome::Kind::WithinLimits);
  EXPECT_TRUE(outcome("y").message.find("in the last 10 seconds") != std::string::npos);
  // At 72 s the two calls from 61 s are 11 s old: outside the 10 s window but still inside the 60
  // s one. Two more bring the longer tally to four.
  f.advance(11);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(outcome("y").kind, RateLimitOutcome::Kind::WithinLimits);
  f.advance(11);
  // At 83 s this is the fifth call within 60 s but only the first within 10 s, so the next refusal
  // comes from the longer limit.
  EXPECT_EQ(outcome("y").kind, RateLimitOutcome::Kind::WithinLimits);
  EXPECT_TRUE(outcome("y").message.find("5 invocations in the last 60 seconds") != std::string::npos);
}

TEST(RateControls, LimiterOnExceedBehaviours) {
  auto now = std::make_shared<UtcDateTime>(*UtcDateTime::from_civil(2024, 5, 1));
  for (auto mode : {RateLimiter::OnExceed::Exceeded, RateLimiter::OnExceed::RequiresApproval}) {
    // The clock never moves here, so the second call always lands in the same one-second window as
    // the first.
    RateLimiter limiter({{"x", 1, 1}}, mode, [now] { return *now; });
    EXPECT_EQ(limiter.check_and_record("x").kind, RateLimiter::Check::Kind::WithinLimits);
    auto refused = limiter.check_and_record("x");
    EXPECT_EQ(refused.kind, mode == RateLimiter::OnExceed::Exceeded ? RateLimiter::Check::Kind::Exceeded
                                                                      : RateLimiter::Check::Kind::RequiresApproval);
    EXPECT_EQ(refused.dimension, "temporal");
    // The bare limiter reports an operation without an entry as within limits, where the engine
    // answers NoLimits.
    EXPECT_EQ(limiter.check_and_record("other").kind, RateLimiter::Check::Kind::WithinLimits);
  }
  // A window far past what a duration type holds is still evaluated.
  RateLimiter huge({{"x", 1, 18446744073709551615ULL}}, RateLimiter::OnExceed::Exceeded, [now] { return *now; });
  EXPECT_EQ(huge.check_and_record("x").kind, RateLimiter::Check::Kind::WithinLimits);
  // Read as a signed 64-bit count, this window would be -1 s. The cut-off would then lie after the
  // present, the first call would not count, and this one would pass.
  EXPECT_EQ(huge.check_and_record("x").kind, RateLimiter::Check::Kind::Exceeded);
}

}  // namespace
}  // namespace quorvel::governance
