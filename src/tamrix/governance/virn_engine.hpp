// VirnEngine: the governed task engine's state, built from an organisation
// definition or from a governance engine already made: the configuration,
// the shared governance engine, the budget it books delegate costs
// against, the manager of the holds its verdicts raise, a cache of
// effective envelopes per role and one shared word for the task runner.
//
//   auto e = VirnEngine::from_org(definition);   // "envelope adapter error:
//                                                //  governance engine creation failed: ..."
//   VirnEngine::make(engine, {.budget_usd = 2.5})->budget().allocated()   // 2,500,000
//
// Thread safety: the components are thread-safe in themselves; the
// envelope cache sits behind its own reader-writer lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "common/result.hpp"
#include "governance/engine/governance_engine.hpp"
#include "tamrix/governance/bypass.hpp"
#include "tamrix/governance/governance_budget.hpp"

namespace quorvel::tamrix::governance {

struct VirnEngineConfig {
  std::string model;
  double budget_usd = 0.0;
  std::size_t max_agents = 50;
  bool auto_hold_on_governance = true;
};

class VirnEngine {
 public:
  // Compiles the organisation into a governance engine; the default
  // configuration and an allocation of 0. Errors: EnvelopeAdapter
  // "governance engine creation failed: <engine error>".
  static Result<std::shared_ptr<VirnEngine>, OrchestrationError> from_org(quorvel::governance::OrgDefinition definition);
  // Never fails; a budget that is not a bookable amount allocates 0.
  static std::shared_ptr<VirnEngine> make(std::shared_ptr<quorvel::governance::GovernanceEngine> engine,
                                          VirnEngineConfig config);

  VirnEngine(std::shared_ptr<quorvel::governance::GovernanceEngine> engine, VirnEngineConfig config);
  VirnEngine(const VirnEngine&) = delete;
  VirnEngine& operator=(const VirnEngine&) = delete;

  const VirnEngineConfig& config() const noexcept { return config_; }
  const std::shared_ptr<quorvel::governance::GovernanceEngine>& engine() const noexcept { return engine_; }
  GovernanceBudgetTracker& budget() noexcept { return budget_; }
  BypassManager& holds() noexcept { return holds_; }
  std::size_t cached_envelope_count() const;
  const std::shared_ptr<std::atomic<std::uint64_t>>& runner_word() const noexcept { return runner_word_; }

 private:
  VirnEngineConfig config_;
  std::shared_ptr<quorvel::governance::GovernanceEngine> engine_;
  GovernanceBudgetTracker budget_;
  BypassManager holds_;
  mutable std::shared_mutex envelopes_mu_;
  std::unordered_map<std::string, quorvel::governance::EffectiveEnvelopeSnapshot> envelopes_;
  std::shared_ptr<std::atomic<std::uint64_t>> runner_word_ = std::make_shared<std::atomic<std::uint64_t>>(0);
};

}  // namespace quorvel::tamrix::governance
