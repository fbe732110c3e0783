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
// run_task is the task runner: one task through the active-task slot, the
// governance gate, the budget gate, the delegate and the cost booking.
//
// Thread safety: the components are thread-safe in themselves; the
// envelope cache sits behind its own reader-writer lock; any number of
// threads may run tasks on one engine at once.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "common/result.hpp"
#include "core/value/value.hpp"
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

// What a delegate reports for one task.
struct DelegateResult {
  core::Value outputs;  // a JSON object
  double cost_usd = 0.0;
  bool success = false;
};

// Carries out a task once governance let it through. The error is the
// delegate's own message.
class TaskDelegate {
 public:
  virtual ~TaskDelegate() = default;
  virtual boost::asio::awaitable<Result<DelegateResult, std::string>> execute(std::string task_id,
                                                                              core::Value inputs) = 0;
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

  // One task, in this order (the first failure ends it; the slot is given
  // back on every exit):
  //   MaxAgentsExceeded (limit, count read) when max_agents tasks run;
  //   a cached envelope snapshot of the role no longer current is evicted;
  //   verify_action(role, task id, {}): a failed call is GovernanceViolation
  //     "governance check failed for '<task>'", Blocked "action '<task>'
  //     blocked by governance: <reason>", Held with auto-hold a governance
  //     hold and BypassRequired <hold id>; Held without it runs the task;
  //   the role's snapshot is refreshed (a failure is a debug event only);
  //   an exhausted budget: a hold with a 3600 s time-out, BypassRequired;
  //   the delegate: AgentSpawnFailed "delegate execution failed: <msg>";
  //   a positive cost is booked: EnvelopeAdapter "delegate reported an
  //     unbookable cost: <reason>"; a cost past the limit books nothing and
  //     the task still succeeds.
  static boost::asio::awaitable<Result<DelegateResult, OrchestrationError>> run_task(
      std::shared_ptr<VirnEngine> engine, std::string task_id, std::string role_address, core::Value inputs,
      std::shared_ptr<TaskDelegate> delegate);

 private:
  bool take_slot();
  void revalidate_snapshot(const std::string& role_address);
  void refresh_snapshot(const std::string& role_address);

  VirnEngineConfig config_;
  std::shared_ptr<quorvel::governance::GovernanceEngine> engine_;
  GovernanceBudgetTracker budget_;
  BypassManager holds_;
  mutable std::shared_mutex envelopes_mu_;
  std::unordered_map<std::string, quorvel::governance::EffectiveEnvelopeSnapshot> envelopes_;
  std::shared_ptr<std::atomic<std::uint64_t>> runner_word_ = std::make_shared<std::atomic<std::uint64_t>>(0);
};

}  // namespace quorvel::tamrix::governance
