// GovernanceInterceptor: the outbound-effect interceptor that asks a
// governance engine whether the role at `role_address` may perform an
// agent's effect, naming it "<kind>:<target>" (memory_write:goal).
//
//   auto gate = std::make_shared<GovernanceInterceptor>("D1-R1", engine);
//   gate->decide({OutboundEffectKind::LlmCall, "gpt-4o"});   // Allow, or Deny with the reason
//
// In order: verify_action with the context source's context (none: an
// empty map and no risk record); an engine error denies "governance
// verification failed (fail-closed): <error>", a held or blocked verdict
// denies with its own reason, a flagged one logs a WARN "outbound effect
// near a governance limit — proceeding with alert" (target
// kOutboundEffectTarget; fields effect = the action text, zone, reason)
// and goes on. Then the circuit breaker: holding denies "circuit breaker
// holding (fail-closed) — <detail>" and records no outcome. Then the rate
// limit: exceeded (approval-required and blocked alike) denies "rate limit
// exceeded — <detail>", an enforcement failure (an unparseable address
// too) "rate-limit enforcement failed (fail-closed) — <text>". Then the
// outcome is recorded, failed exactly when the rate limit denied. decide
// never errs: every failure is a Deny. Nothing logged carries the
// effect's arguments or prompts.
//
// Thread-safe: it holds no lock of its own; the engine guards its state.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "governance/engine/governance_engine.hpp"
#include "governance/evaluation.hpp"
#include "tamrix/executor/outbound_effect.hpp"

namespace quorvel::tamrix::agent {

inline constexpr std::string_view kOutboundEffectTarget = "tamrix_agents::agent_engine::outbound_effect";

// The numeric facts the engine's dimensions test (a transaction amount)
// and an optional risk record, both handed to verify_action unchanged.
struct VerificationContext {
  governance::Context values;
  std::optional<governance::RiskDeclaration> risk;
};

// Gives the verification context of one effect; shared, any thread.
class EffectContextSource {
 public:
  virtual ~EffectContextSource() = default;
  virtual VerificationContext context_for(const executor::OutboundEffect& effect) const = 0;
};

class GovernanceInterceptor final : public executor::OutboundEffectInterceptor {
 public:
  GovernanceInterceptor(std::string role_address, std::shared_ptr<const governance::GovernanceEngine> engine,
                        std::shared_ptr<const EffectContextSource> context_source = nullptr)
      : role_address_(std::move(role_address)),
        engine_(std::move(engine)),
        context_source_(std::move(context_source)) {}

  Decision decide(const executor::OutboundEffect& effect) const override;
  std::string_view name() const noexcept override { return "governance_interceptor"; }

 private:
  std::string role_address_;
  std::shared_ptr<const governance::GovernanceEngine> engine_;
  std::shared_ptr<const EffectContextSource> context_source_;
};

}  // namespace quorvel::tamrix::agent
