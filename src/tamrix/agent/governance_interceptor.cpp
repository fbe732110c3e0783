/*
 * Turns one outbound effect into an allow or a deny by putting the same action text to the engine
 * for verification, then the circuit breaker, then the rate limit. A denial at either of the first
 * two returns at once, so the rate limit is consulted, and an outcome recorded, only for effects
 * that passed both.
 */
#include "tamrix/agent/governance_interceptor.hpp"

#include "common/log.hpp"
#include "governance/decision/action_verification.hpp"

namespace quorvel::tamrix::agent {

using executor::InterceptorDecision;
using governance::GradientZone;
using governance::RateLimitOutcome;

GovernanceInterceptor::Decision GovernanceInterceptor::decide(const executor::OutboundEffect& effect) const {
  std::string action(delegate::action_name(effect.kind));
  action.push_back(':');
  action.append(effect.target_text());

  VerificationContext context;
  if (context_source_) context = context_source_->context_for(effect);
  auto verdict = engine_->verify_action(role_address_, action, context.values, context.risk);
  if (!verdict) {
    return InterceptorDecision::deny("governance verification failed (fail-closed): " + verdict.error().message());
  }
  switch (verdict->zone) {
    case GradientZone::Held:
    case GradientZone::Blocked: return InterceptorDecision::deny(std::move(verdict->reason));
    case GradientZone::Flagged:
      common::log::warn(kOutboundEffectTarget, "outbound effect near a governance limit — proceeding with alert",
                        {{"effect", action},
                         {"zone", std::string(governance::zone_text(verdict->zone))},
                         {"reason", verdict->reason}});
      // A flagged effect still has to pass the circuit breaker and the rate limit, so the alert
      // does not mean it was allowed.
      break;
    case GradientZone::AutoApproved: break;
  }

  if (auto hold = engine_->circuit_breaker_check(role_address_, action)) {
    return InterceptorDecision::deny("circuit breaker holding (fail-closed) — " + *hold);
  }

  RateLimitOutcome limit = engine_->enforce_rate_limit_for_text(role_address_, action);
  InterceptorDecision decision = InterceptorDecision::allow();
  switch (limit.kind) {
    case RateLimitOutcome::Kind::NoLimits:
    case RateLimitOutcome::Kind::WithinLimits: break;
    case RateLimitOutcome::Kind::Exceeded:
      decision = InterceptorDecision::deny("rate limit exceeded — " + limit.message);
      break;
    case RateLimitOutcome::Kind::EnforcementFailed:
      decision = InterceptorDecision::deny("rate-limit enforcement failed (fail-closed) — " + limit.message);
      break;
  }
  // The last argument is the failure flag, true for both Exceeded and EnforcementFailed. It is
  // recorded before the effect is carried out, so it reflects the rate-limit decision and not how
  // the effect itself turned out.
  engine_->record_circuit_breaker_outcome(role_address_, action, !decision.allowed());
  return decision;
}

}  // namespace quorvel::tamrix::agent
