/*
 * Puts outbound effects to a governance interceptor backed by a real engine and compares the
 * answer as plain text: "allow" or the deny reason. An effect's kind and target become an action
 * text such as "tool_call:wire", and the envelopes' lists and rate limits are written against that
 * text. Each test sets its envelope on D1-R1 first and asks the gate afterwards. Time comes from a
 * counter the tests move, so a cooldown passes without sleeping.
 */
#include "tamrix/agent/governance_interceptor.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/log.hpp"
#include "tamrix/llm/client_fixtures.hpp"

namespace quorvel::tamrix::agent {
namespace {

using executor::InterceptorDecision;
using executor::OutboundEffect;
using executor::OutboundEffectKind;
using governance::Address;
using governance::GovernanceEngine;
using namespace ovex::envelope;

governance::RoleConfig role(std::string id) {
  governance::RoleConfig r;
  r.id = std::move(id);
  r.name = r.id;
  return r;
}

// One department whose head is D1-R1, on a clock the test moves.
struct Org {
  // Built before the constructor body runs, so the engine already exists when the clock is
  // installed on it.
  std::shared_ptr<GovernanceEngine> engine = [] {
    governance::DepartmentConfig d1;
    d1.id = "d1";
    d1.name = "Eng";
    d1.head_role_id = "cto";
    d1.roles = {role("cto")};
    return std::make_shared<GovernanceEngine>(std::move(*GovernanceEngine::create({"o", "Org", {d1}})));
  }();
  // Milliseconds past the fixed start time. Atomic because the engine may read the clock from
  // several threads at once.
  std::shared_ptr<std::atomic<std::int64_t>> ms = std::make_shared<std::atomic<std::int64_t>>(0);

  Org() {
    // The clock captures its own shared pointer and not `this`, so the counter lives as long as
    // the engine's clock does, even if the engine outlives this Org.
    auto clock = ms;
    const auto t0 = *common::time::UtcDateTime::from_civil(2024, 5, 1, 12);
    engine->set_clock([clock, t0] { return t0.plus(std::chrono::milliseconds(clock->load())); });
  }
  void set(ConstraintEnvelope envelope) {
    governance::RoleEnvelope r;
    r.role_address = *Address::parse("D1-R1");
    r.set_by = r.role_address;
    r.version = 1;
    envelope.envelope_id = "3f2b8c1e-9a4d-4e7f-b2c6-1d0e5a7f9b3c";
    r.envelope = std::move(envelope);
    // ASSERT_TRUE needs a function returning void, and a failure here ends only this function: the
    // calling test goes on with a recorded failure.
    ASSERT_TRUE(engine->set_role_envelope(r));
  }
  std::shared_ptr<GovernanceInterceptor> gate(std::string address = "D1-R1",
                                              std::shared_ptr<const EffectContextSource> source = nullptr) {
    return std::make_shared<GovernanceInterceptor>(std::move(address), engine, std::move(source));
  }
};

// "allow" or the Deny reason.
std::string verdict(const GovernanceInterceptor& gate, const OutboundEffect& effect) {
  auto d = gate.decide(effect);
  EXPECT_TRUE(d) << "the governance interceptor never errs";
  if (!d) return "error";
  // Must come before std::get, which throws if the decision holds anything but a Deny.
  if (d->allowed()) return "allow";
  return std::get<InterceptorDecision::Deny>(d->verdict).reason;
}

// Reports the same transaction amount for every effect. The amount is in dollars while the
// envelope's limit is in cents, so 90 here stands against a limit of 10000.
class Amount final : public EffectContextSource {
 public:
  explicit Amount(double dollars) : dollars_(dollars) {}
  VerificationContext context_for(const OutboundEffect&) const override { return {{{"transaction_amount", dollars_}}, {}}; }

 private:
  double dollars_;
};

TEST(GovernanceInterceptor, VerdictsZonesAndEngineErrors) {
  Org org;
  ConstraintEnvelope e;
  // The position decides the meaning: an action in the second list is blocked outright, one in the
  // last list is held. "tool_call:pay" is in neither, so only its amount can count against it.
  e.dimensions.operational = OperationalConstraints{{}, {"tool_call:rm"}, {}, std::nullopt, {"tool_call:wire"}};
  e.dimensions.financial = FinancialConstraints{};
  e.dimensions.financial->spending_allowed = true;
  // 10000 cents are 100 dollars: 90 is within the limit but near it and gets flagged, 500 is over
  // it and gets blocked.
  e.dimensions.financial->max_transaction_cents = 10000;
  org.set(e);
  auto gate = org.gate();
  EXPECT_EQ(gate->name(), "governance_interceptor");
  EXPECT_EQ(verdict(*gate, {OutboundEffectKind::LlmCall, "m1"}), "allow");

  // Held and blocked verdicts deny with their own reasons.
  auto held = org.engine->verify_action("D1-R1", "tool_call:wire", {});
  // An ASSERT, since the result is dereferenced on the next line. Asking the engine directly
  // supplies the expected reason, so its wording is not repeated here.
  ASSERT_TRUE(held);
  ASSERT_EQ(held->zone, governance::GradientZone::Held);
  EXPECT_EQ(verdict(*gate, {OutboundEffectKind::ToolCall, "wire"}), held->reason);
  auto blocked = org.engine->verify_action("D1-R1", "tool_call:rm", {});
  ASSERT_EQ(blocked->zone, governance::GradientZone::Blocked);
  EXPECT_EQ(verdict(*gate, {OutboundEffectKind::ToolCall, "rm"}), blocked->reason);

  // Engine errors deny fail-closed: an action text over the limit, an
  // address that does not parse.
  EXPECT_EQ(verdict(*gate, {OutboundEffectKind::LlmCall, std::string(700, 'm')}),
            "governance verification failed (fail-closed): action refused: exceeds maximum length");
  // Only the prefix is compared, because the rest is the address parser's own message.
  const std::string bad = verdict(*org.gate("not an address"), {OutboundEffectKind::LlmCall, "m1"});
  EXPECT_TRUE(bad.starts_with("governance verification failed (fail-closed): ")) << bad;

  // A flagged verdict allows and warns once, with the action text only.
  auto capture = common::log::CaptureSink::install();
  // The sink is installed before this gate is asked, otherwise the warning would be missed. 90 of
  // 100 dollars is allowed, but close enough to the limit to be flagged.
  auto near = org.gate("D1-R1", std::make_shared<Amount>(90));
  EXPECT_EQ(verdict(*near, {OutboundEffectKind::ToolCall, "pay"}), "allow");
  const auto warned = capture->find("outbound effect near a governance limit — proceeding with alert");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].level, common::log::Level::Warn);
  EXPECT_EQ(warned[0].target, kOutboundEffectTarget);
  // Exactly three fields: a further one, such as the amount from the context, would fail the test.
  ASSERT_EQ(warned[0].fields.size(), 3u);
  EXPECT_EQ(warned[0].fields[0].key, "effect");
  EXPECT_EQ(warned[0].fields[0].value, "tool_call:pay");
  EXPECT_EQ(warned[0].fields[1].value, "flagged");
  EXPECT_EQ(warned[0].fields[2].key, "reason");
  // Over the limit: blocked.
  EXPECT_NE(verdict(*org.gate("D1-R1", std::make_shared<Amount>(500)), {OutboundEffectKind::ToolCall, "pay"}), "allow");
}

TEST(GovernanceInterceptor, BreakerHoldsBeforeTheRateLimit) {
  Org org;
  ConstraintEnvelope e;
  TemporalConstraints t;
  // One call is allowed per window. The window must outlast the 30 second cooldown, so that the
  // probe sent after it still meets a used-up limit.
  t.rate_limits = {{"llm_call:m1", 1, 600}};
  // With a threshold of 2, call one is allowed, calls two and three are denied by the limiter and
  // counted, and call four meets the open breaker.
  t.circuit_failure_threshold = 2;
  t.circuit_window_seconds = 60;
  t.circuit_cooldown_seconds = 30;
  e.dimensions.temporal = t;
  org.set(e);
  auto gate = org.gate();
  const OutboundEffect call{OutboundEffectKind::LlmCall, "m1"};
  EXPECT_EQ(verdict(*gate, call), "allow");
  const std::string limited = verdict(*gate, call);
  EXPECT_TRUE(limited.starts_with("rate limit exceeded — rate limit exceeded for operation 'llm_call:m1'")) << limited;
  EXPECT_EQ(verdict(*gate, call), limited);
  // Two recorded denials trip the breaker; it now holds without asking the limiter.
  const std::string hold = verdict(*gate, call);
  EXPECT_EQ(hold, "circuit breaker holding (fail-closed) — circuit breaker OPEN — holding through the 30.000s cooldown "
                  "before admitting a probe");
  // After the cooldown one probe is admitted; its rate-limit denial re-opens
  // the breaker.
  org.ms->fetch_add(30000);
  EXPECT_TRUE(verdict(*gate, call).starts_with("rate limit exceeded — "));
  // The clock has not moved since the failed probe, so the cooldown starts again in full and the
  // text equals the first hold.
  EXPECT_EQ(verdict(*gate, call), hold);
}

TEST(GovernanceInterceptor, ConcurrentCallsGetExactlyTheRateLimit) {
  Org org;
  constexpr int kAllowed = 5;
  ConstraintEnvelope e;
  TemporalConstraints t;
  t.rate_limits = {{"tool_call:search", kAllowed, 60}};
  e.dimensions.temporal = t;
  org.set(e);
  auto gate = org.gate();
  // Sized before any thread starts, so the vector never reallocates, and each thread writes only
  // its own slot. That is why no lock is needed.
  std::vector<std::string> outcomes(16);
  std::vector<std::thread> tasks;
  for (int i = 0; i < 16; ++i) {
    // The index is captured by value because the loop changes `i` while the threads are running.
    tasks.emplace_back([&, i] { outcomes[i] = verdict(*gate, {OutboundEffectKind::ToolCall, "search"}); });
  }
  // All threads must be joined before the outcomes are read.
  for (auto& task : tasks) task.join();
  int allowed = 0;
  for (const auto& o : outcomes) {
    if (o == "allow") {
      ++allowed;
    } else {
      EXPECT_TRUE(o.starts_with("rate limit exceeded — rate limit exceeded for operation 'tool_call:search'")) << o;
    }
  }
  // Exact equality catches both kinds of race: a sixth call let through, and a permitted call
  // lost. Of 16 calls, 5 pass and 11 are denied.
  EXPECT_EQ(allowed, kAllowed);
  // Every later call is denied too.
  EXPECT_NE(verdict(*gate, {OutboundEffectKind::ToolCall, "search"}), "allow");
}

TEST(GovernanceInterceptor, DeniedEffectsNeverReachTheActAndReadAsHookBlocked) {
  Org org;
  ConstraintEnvelope e;
  e.dimensions.operational = OperationalConstraints{{}, {"tool_call:search"}, {}, std::nullopt, {}};
  org.set(e);
  // Held through the executor's general handle, so the decision passes through the same gate
  // function as any other interceptor's.
  executor::InterceptorHandle gate = org.gate();
  auto reason = org.engine->verify_action("D1-R1", "tool_call:search", {})->reason;
  auto r = tamrix::llm::testing::run(executor::adjudicate_async(gate, {OutboundEffectKind::ToolCall, "search"}));
  ASSERT_FALSE(r);
  // The engine's reason is carried unchanged at the end of the text, after the effect's kind and
  // its target.
  EXPECT_EQ(r.error().to_string(), "hook blocked execution: outbound tool_call to 'search' blocked by governance: " + reason);
}

}  // namespace
}  // namespace quorvel::tamrix::agent
