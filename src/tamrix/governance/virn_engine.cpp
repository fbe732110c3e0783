/*
 * Runs a task through a chain of gates and books what it cost. run_task takes a slot, lets the
 * governance engine judge the action, checks the budget, and only then awaits the delegate. The
 * slot count, the budget, the holds and the envelope cache are shared by the tasks of one engine.
 * The cache takes no part in the decisions: a stale entry is dropped before the verdict and a new
 * one stored after it.
 */
#include "tamrix/governance/virn_engine.hpp"

#include <mutex>
#include <vector>

#include "common/log.hpp"

#include "tamrix/governance/governed_supervisor.hpp"

namespace quorvel::tamrix::governance {

namespace {
constexpr std::string_view kVirnEngineTarget = "tamrix_agents::virn_engine";
// Holds the engine raises name no agent.
constexpr std::string_view kNilAgent = "00000000-0000-0000-0000-000000000000";
}  // namespace

// The budget reads config_, not the moved-from parameter, so config_ must stay declared before
// budget_ in the class.
VirnEngine::VirnEngine(std::shared_ptr<quorvel::governance::GovernanceEngine> engine, VirnEngineConfig config)
    : config_(std::move(config)), engine_(std::move(engine)), budget_(budget_microdollars_or_zero(config_.budget_usd)) {}

Result<std::shared_ptr<VirnEngine>, OrchestrationError> VirnEngine::from_org(
    quorvel::governance::OrgDefinition definition) {
  auto engine = quorvel::governance::GovernanceEngine::create(std::move(definition));
  if (!engine) {
    return Err(OrchestrationError::envelope_adapter("governance engine creation failed: " +
                                                    engine.error().message()));
  }
  // The default configuration has a budget of 0, so the budget gate in run_task holds tasks until
  // an allocation is recorded.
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

// A failed exchange reloads seen, so the limit is tested again against the current count. With a
// limit of 50, a count of 49 becomes 50 and the next caller is refused; a limit of 0 refuses
// everyone.
bool VirnEngine::take_slot() {
  std::atomic<std::uint64_t>& active = *runner_word_;
  std::uint64_t seen = active.load(std::memory_order_acquire);
  while (seen < config_.max_agents) {
    if (active.compare_exchange_weak(seen, seen + 1, std::memory_order_acq_rel, std::memory_order_acquire)) {
      return true;
    }
  }
  return false;
}

void VirnEngine::revalidate_snapshot(const std::string& role_address) {
  bool stale = false;
  {
    std::shared_lock lock(envelopes_mu_);
    auto it = envelopes_.find(role_address);
    if (it == envelopes_.end()) return;
    auto current = engine_->is_envelope_chain_current(role_address, it->second);
    // A check that fails counts as stale too.
    stale = !current || !*current;
  }
  // Whatever entry the role has by now goes: a recomputation, never a wrong answer.
  if (stale) {
    // The shared lock ended with its block above; asking for the exclusive lock while still
    // holding it would deadlock.
    std::unique_lock lock(envelopes_mu_);
    envelopes_.erase(role_address);
  }
}

void VirnEngine::refresh_snapshot(const std::string& role_address) {
  // Computed before the lock is taken, so other tasks' cache lookups don't wait for it.
  auto snapshot = engine_->compute_envelope(role_address);
  if (!snapshot) {
    common::log::debug(kVirnEngineTarget,
                       "could not refresh the cached effective-envelope snapshot; any previous snapshot for this "
                       "role is left in place. The gate has already run and no decision reads this cache, so this "
                       "does not affect authorization",
                       {{"role_address", role_address}, {"error", snapshot.error().message()}});
    return;
  }
  std::unique_lock lock(envelopes_mu_);
  envelopes_.insert_or_assign(role_address, std::move(*snapshot));
}

boost::asio::awaitable<Result<DelegateResult, OrchestrationError>> VirnEngine::run_task(
    std::shared_ptr<VirnEngine> engine, std::string task_id, std::string role_address, core::Value inputs,
    std::shared_ptr<TaskDelegate> delegate) {
  // The reference stays valid across the suspension because the coroutine's frame owns the engine
  // parameter.
  VirnEngine& e = *engine;
  if (!e.take_slot()) {
    // The count is read afresh for the error and may already be below the limit that refused the
    // task.
    co_return Err(OrchestrationError::max_agents_exceeded(
        e.config_.max_agents, static_cast<std::size_t>(e.runner_word_->load(std::memory_order_acquire))));
  }
  // The slot goes back on every exit, the delegate's suspension included.
  struct Slot {
    std::shared_ptr<std::atomic<std::uint64_t>> word;
    ~Slot() { word->fetch_sub(1, std::memory_order_acq_rel); }
  } slot{e.runner_word_};

  e.revalidate_snapshot(role_address);

  auto verdict = e.engine_->verify_action(role_address, task_id, quorvel::governance::Context{});
  if (!verdict) {
    co_return Err(OrchestrationError::governance_violation("governance check failed for '" + task_id + "'"));
  }
  using Zone = quorvel::governance::GradientZone;
  if (verdict->zone == Zone::Blocked) {
    co_return Err(OrchestrationError::governance_violation("action '" + task_id +
                                                           "' blocked by governance: " + verdict->reason));
  }
  if (verdict->zone == Zone::Held && e.config_.auto_hold_on_governance) {
    core::ValueMap details;
    for (const auto& [k, v] : verdict->details) details.insert(std::string_view(k), core::Value(v));
    core::ValueMap body{{"zone", core::Value("Held")},
                        {"reason", core::Value(verdict->reason)},
                        {"action", core::Value(verdict->action)},
                        {"role_address", core::Value(verdict->role_address)},
                        {"details", core::Value(std::move(details))}};
    std::string id = e.holds_.governance_hold(kNilAgent, "governance hold for '" + task_id + "'",
                                              core::Value(std::move(body)));
    co_return Err(OrchestrationError::bypass_required(std::move(id)));
  }

  e.refresh_snapshot(role_address);

  // Reaching the allocation is enough to stop: 2,500,000 consumed of 2,500,000 holds the task,
  // while 2,499,999 lets it run whatever it will cost.
  if (e.budget_.consumed() >= e.budget_.allocated()) {
    std::string id = e.holds_.hold(kNilAgent, "budget exhausted for '" + task_id + "'", HoldTimeout{3600, 0});
    co_return Err(OrchestrationError::bypass_required(std::move(id)));
  }

  auto result = co_await delegate->execute(task_id, std::move(inputs));
  if (!result) {
    co_return Err(OrchestrationError::agent_spawn_failed("delegate execution failed: " + result.error()));
  }
  // Zero, negative and NaN costs are not booked.
  if (result->cost_usd > 0.0) {
    // Only a cost that has no microdollar count, such as infinity, is an error here. Passing the
    // allocation comes back as a ConsumptionExceeded value, so the branch is skipped and the
    // result is still returned.
    auto booked = e.budget_.record_consumption("financial", result->cost_usd, std::nullopt);
    if (!booked) {
      co_return Err(OrchestrationError::envelope_adapter("delegate reported an unbookable cost: " +
                                                         booked.error().to_string()));
    }
  }
  co_return std::move(*result);
}

}  // namespace quorvel::tamrix::governance
