/*
 * Turns an interceptor's answer about one outbound effect into success or an error for the caller.
 * The plain and the awaited gate both end in the same settling step, so a denial reads the same on
 * either path. The governed interceptor supplies such answers by mapping an adjudicator's optional
 * refusal text to Deny or Allow.
 */
#include "tamrix/executor/outbound_effect.hpp"

namespace quorvel::tamrix::executor {

namespace {

// Taken by value so that the error or the deny reason can be moved out. The error is tested first
// because a verdict exists only in a successful decision.
Result<void, AgentError> settle(OutboundEffectInterceptor::Decision decision, const OutboundEffect& effect) {
  if (!decision) return Err(std::move(decision.error()));
  auto* deny = std::get_if<InterceptorDecision::Deny>(&decision->verdict);
  if (deny == nullptr) return {};
  // The delegate's refusal keeps the one wording of a blocked effect.
  const delegate::EgressRefused refused(
      delegate::EgressRefused::Blocked{effect.kind, std::string(effect.target_text()), std::move(deny->reason)});
  return Err(AgentError::hook_blocked(refused.message()));
}

}  // namespace

void OutboundEffectInterceptor::effect_performed(const OutboundEffect&) const {}

boost::asio::awaitable<OutboundEffectInterceptor::Decision> OutboundEffectInterceptor::decide_async(
    const OutboundEffect& effect) const {
  co_return decide(effect);
}

Result<void, AgentError> adjudicate(const InterceptorHandle& interceptor, const OutboundEffect& effect) {
  if (!interceptor) return {};
  return settle(interceptor->decide(effect), effect);
}

boost::asio::awaitable<Result<void, AgentError>> adjudicate_async(const InterceptorHandle& interceptor,
                                                                 const OutboundEffect& effect) {
  if (!interceptor) co_return Result<void, AgentError>{};
  // After resumption settle reads `effect` again for its kind and target, so the reference must
  // still be valid then, not just when decide_async starts.
  co_return settle(co_await interceptor->decide_async(effect), effect);
}

OutboundEffectInterceptor::Decision GovernedEgressInterceptor::decide(const OutboundEffect& effect) const {
  if (auto refusal = adjudicator_->adjudicate(effect)) return InterceptorDecision::deny(std::move(*refusal));
  return InterceptorDecision::allow();
}

}  // namespace quorvel::tamrix::executor
