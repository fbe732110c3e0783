/*
 * Checks the gate in front of an outbound effect: how an interceptor's decision turns into success
 * or an AgentError, in the blocking and the coroutine form. Stub interceptors give a fixed answer,
 * and the resulting error text is compared word for word. A delegate adjudicator, which returns an
 * optional refusal reason instead of a decision, goes through an adapter and must end in the same
 * form of error.
 */
#include "tamrix/executor/outbound_effect.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>

#include "tamrix/llm/client_fixtures.hpp"

namespace quorvel::tamrix::executor {
namespace {

using tamrix::llm::testing::run;

// Answers every effect with one fixed decision and counts the questions.
class FixedInterceptor final : public OutboundEffectInterceptor {
 public:
  explicit FixedInterceptor(Decision answer) : answer_(std::move(answer)) {}
  Decision decide(const OutboundEffect&) const override {
    ++sync_calls;
    return answer_;
  }
  // Goes on to the blocking form, so one asynchronous question raises both counters. After one
  // call of `both`, sync_calls is 2 and async_calls is 1.
  boost::asio::awaitable<Decision> decide_async(const OutboundEffect& effect) const override {
    ++async_calls;
    co_return decide(effect);
  }
  std::string_view name() const noexcept override { return "fixed"; }
  // Mutable because the interface's decide methods are const.
  mutable std::atomic<int> sync_calls{0};
  mutable std::atomic<int> async_calls{0};

 private:
  Decision answer_;
};

// Both forms of the gate, with the text of the error each gives (or "ok").
std::pair<std::string, std::string> both(const InterceptorHandle& interceptor, const OutboundEffect& effect) {
  auto text = [](const Result<void, AgentError>& r) { return r ? std::string("ok") : r.error().to_string(); };
  // A braced list is evaluated from left to right, so the blocking form always asks before the
  // coroutine form.
  return {text(adjudicate(interceptor, effect)), text(run(adjudicate_async(interceptor, effect)))};
}

TEST(OutboundEffectGate, DecisionsBecomeHookBlockedOrPassThrough) {
  const OutboundEffect search{OutboundEffectKind::ToolCall, "search"};
  // Without an interceptor nothing is governed, and the effect passes.
  EXPECT_EQ(both(nullptr, search), std::make_pair(std::string("ok"), std::string("ok")));

  auto allow = std::make_shared<FixedInterceptor>(InterceptorDecision::allow());
  EXPECT_EQ(both(allow, search), std::make_pair(std::string("ok"), std::string("ok")));
  // One question, from the coroutine form alone: the blocking form must not go through
  // decide_async.
  EXPECT_EQ(allow->async_calls.load(), 1);

  const std::string denied = "hook blocked execution: outbound tool_call to 'search' blocked by governance: R";
  EXPECT_EQ(both(std::make_shared<FixedInterceptor>(InterceptorDecision::deny("R")), search),
            std::make_pair(denied, denied));

  // The interceptor's own error, not HookBlocked.
  const std::string own = "network error: down";
  EXPECT_EQ(both(std::make_shared<FixedInterceptor>(Err(AgentError::network("down"))), search),
            std::make_pair(own, own));
}

TEST(OutboundEffectGate, TargetsFallBackToTheKindsWord) {
  auto deny = std::make_shared<FixedInterceptor>(InterceptorDecision::deny("why"));
  // The first three rows leave the target out and expect a word that depends on the kind: llm,
  // tool or memory. The last two name a target, which must be used as given.
  const struct {
    OutboundEffectKind kind;
    const char* target;  // null: none
    const char* text;
  } cases[] = {
      {OutboundEffectKind::LlmCall, nullptr, "outbound llm_call to 'llm' blocked by governance: why"},
      {OutboundEffectKind::ToolCall, nullptr, "outbound tool_call to 'tool' blocked by governance: why"},
      {OutboundEffectKind::MemoryWrite, nullptr, "outbound memory_write to 'memory' blocked by governance: why"},
      {OutboundEffectKind::MemoryWrite, "goal", "outbound memory_write to 'goal' blocked by governance: why"},
      {OutboundEffectKind::LlmCall, "gpt-4o", "outbound llm_call to 'gpt-4o' blocked by governance: why"},
  };
  for (const auto& c : cases) {
    OutboundEffect effect{c.kind, std::nullopt};
    // A null target stays nullopt. Assigning a null pointer to the string would be undefined
    // behaviour.
    if (c.target != nullptr) effect.target = c.target;
    auto r = adjudicate(deny, effect);
    ASSERT_FALSE(r);
    // The kind is checked apart from the text, since code that handles the error can branch on it.
    EXPECT_EQ(r.error().kind(), AgentError::Kind::HookBlocked);
    EXPECT_EQ(r.error().to_string(), std::string("hook blocked execution: ") + c.text);
  }
}

// A delegate adjudicator refusing memory writes and recording what it saw.
class RefuseMemory final : public delegate::OutboundEffectAdjudicator {
 public:
  // A returned string is the refusal reason and nullopt lets the effect pass. The target is
  // recorded before the choice, so refused effects are recorded too.
  std::optional<std::string> adjudicate(const OutboundEffect& effect) override {
    // Copied into an owned string, because the test's effects are temporaries that are gone when
    // `seen` is read.
    seen.push_back(std::string(effect.target_text()));
    if (effect.kind == OutboundEffectKind::MemoryWrite) return std::string(delegate::kEgressDenied);
    return std::nullopt;
  }
  std::vector<std::string> seen;
};

TEST(OutboundEffectGate, DelegateAdjudicatorsPlugInBehindTheAdapter) {
  auto inner = std::make_shared<RefuseMemory>();
  auto adapter = std::make_shared<GovernedEgressInterceptor>(inner);
  EXPECT_EQ(adapter->name(), "governed_egress_interceptor");
  EXPECT_TRUE(adjudicate(adapter, {OutboundEffectKind::LlmCall, "m"}));
  // The delegate has only a blocking method, yet the adapter must serve the coroutine form as
  // well.
  auto r = run(adjudicate_async(adapter, {OutboundEffectKind::MemoryWrite, "goal"}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(),
            "hook blocked execution: outbound memory_write to 'goal' blocked by governance: EGRESS_DENIED");
  // Each effect reached the delegate exactly once and in order, the refused one included.
  EXPECT_EQ(inner->seen, (std::vector<std::string>{"m", "goal"}));
}

}  // namespace
}  // namespace quorvel::tamrix::executor
