// The agent side of the outbound-effect gate: every LLM call, tool call and
// memory write of an agent is described as an OutboundEffect (the
// delegate's record, with its kinds and target words) and put to the
// optional OutboundEffectInterceptor the agent, runner or client carries,
// before it is performed.
//
//   OutboundEffect effect{OutboundEffectKind::ToolCall, "search"};
//   QV_TRY(adjudicate(interceptor, effect));   // no interceptor: allowed
//   // denied with R: HookBlocked "hook blocked execution: outbound
//   //   tool_call to 'search' blocked by governance: R"
//
// Callers build the effect right before the act and perform the act only
// on success; an interceptor's own error comes back unchanged.
//
// GovernedEgressInterceptor puts the delegate's adjudicators (the governed
// runtime's EgressInterceptor) behind this interface.
//
// Thread safety: the gate holds no state; interceptors are shared handles
// used from any thread, and say themselves what they guard.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "common/result.hpp"
#include "delegate/outbound_effect.hpp"
#include "tamrix/error/agent_error.hpp"

namespace quorvel::tamrix::executor {

using delegate::OutboundEffect;
using delegate::OutboundEffectKind;

struct InterceptorDecision {
  struct Allow {
    friend bool operator==(const Allow&, const Allow&) = default;
  };
  struct Deny {
    std::string reason;
    friend bool operator==(const Deny&, const Deny&) = default;
  };
  std::variant<Allow, Deny> verdict;

  static InterceptorDecision allow() { return {Allow{}}; }
  static InterceptorDecision deny(std::string reason) { return {Deny{std::move(reason)}}; }
  bool allowed() const noexcept { return std::holds_alternative<Allow>(verdict); }
  friend bool operator==(const InterceptorDecision&, const InterceptorDecision&) = default;
};

class OutboundEffectInterceptor {
 public:
  using Decision = Result<InterceptorDecision, AgentError>;

  virtual ~OutboundEffectInterceptor() = default;
  // Allow, Deny with a reason, or the interceptor's own error.
  virtual Decision decide(const OutboundEffect& effect) const = 0;
  // Told of an effect after it was performed; no part of adjudication, and
  // the gates never call it. Does nothing unless replaced.
  virtual void effect_performed(const OutboundEffect& effect) const;
  // A fixed name for logs: "governance_interceptor",
  // "governed_egress_interceptor".
  virtual std::string_view name() const noexcept = 0;
  // decide's answer, awaited; the provided form runs decide when first
  // resumed and completes at once. `effect` must outlive the await.
  virtual boost::asio::awaitable<Decision> decide_async(const OutboundEffect& effect) const;
};

using InterceptorHandle = std::shared_ptr<const OutboundEffectInterceptor>;

// The gate. No interceptor or Allow: success. Deny: HookBlocked carrying
// "outbound <kind> to '<target text>' blocked by governance: <reason>".
// The interceptor's error: unchanged.
Result<void, AgentError> adjudicate(const InterceptorHandle& interceptor, const OutboundEffect& effect);
// The same through decide_async. Both must outlive the await.
boost::asio::awaitable<Result<void, AgentError>> adjudicate_async(const InterceptorHandle& interceptor,
                                                                 const OutboundEffect& effect);

// A delegate adjudicator as an interceptor: its refusal text is the Deny
// reason, none allows. Never errs. Thread safety is the adjudicator's.
class GovernedEgressInterceptor final : public OutboundEffectInterceptor {
 public:
  explicit GovernedEgressInterceptor(std::shared_ptr<delegate::OutboundEffectAdjudicator> adjudicator)
      : adjudicator_(std::move(adjudicator)) {}
  Decision decide(const OutboundEffect& effect) const override;
  std::string_view name() const noexcept override { return "governed_egress_interceptor"; }

 private:
  std::shared_ptr<delegate::OutboundEffectAdjudicator> adjudicator_;
};

}  // namespace quorvel::tamrix::executor
