#include "tamrix/governance/virn_engine.hpp"

#include <mutex>

#include "tamrix/governance/governed_supervisor.hpp"

namespace quorvel::tamrix::governance {

VirnEngine::VirnEngine(std::shared_ptr<quorvel::governance::GovernanceEngine> engine, VirnEngineConfig config)
    : config_(std::move(config)), engine_(std::move(engine)), budget_(budget_microdollars_or_zero(config_.budget_usd)) {}

Result<std::shared_ptr<VirnEngine>, OrchestrationError> VirnEngine::from_org(
    quorvel::governance::OrgDefinition definition) {
  auto engine = quorvel::governance::GovernanceEngine::create(std::move(definition));
  if (!engine) {
    return Err(OrchestrationError::envelope_adapter("governance engine creation failed: " +
                                                    engine.error().message()));
  }
  return make(std::make_shared<quorvel::governance::GovernanceEngine>(std::move(engine.value())), {});
}

std::shared_ptr<VirnEngine> VirnEngine::make(std::shared_ptr<quorvel::governance::GovernanceEngine> engine,
                                             VirnEngineConfig config) {
  return std::make_shared<VirnEngine>(std::move(engine), std::move(config));
}

std::size_t VirnEngine::cached_envelope_count() const {
  std::shared_lock lock(envelopes_mu_);
  return envelopes_.size();
}

}  // namespace quorvel::tamrix::governance
