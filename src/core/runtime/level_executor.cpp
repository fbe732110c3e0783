#include "core/runtime/level_executor.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include <optional>
#include <string>
#include <vector>

#include "common/async/join_all.hpp"
#include "common/log.hpp"
#include "core/log_targets.hpp"
#include "core/node/node.hpp"
#include "core/runtime/node_step.hpp"
#include "core/runtime/run_checkpoint.hpp"
#include "core/workflow/workflow.hpp"

namespace quorvel::core {
namespace {

namespace asio = boost::asio;
namespace log = common::log;
using StepResult = Result<void, RuntimeExecutionError>;

RuntimeExecutionError run_cancelled(const std::atomic<std::uint8_t>& marker) {
  return RuntimeExecutionError::cancelled(marker.load() == RunHandles::kCauseDrainTimeout ? CancelCause::DrainTimeout
                                                                                        : CancelCause::Requested);
}

asio::awaitable<void> run_step(NodeStep step, std::optional<StepResult>* slot) {
  *slot = co_await execute_node(std::move(step));
}

// Runs `steps` together and gives their outcomes in the same order; a step
// that ended by throwing has none.
asio::awaitable<std::vector<std::optional<StepResult>>> run_together(std::vector<NodeStep> steps) {
  std::vector<std::optional<StepResult>> outcomes(steps.size());
  if (steps.size() == 1) {
    outcomes[0] = co_await execute_node(std::move(steps[0]));
    co_return outcomes;
  }
  std::vector<asio::awaitable<void>> tasks;
  tasks.reserve(steps.size());
  for (std::size_t i = 0; i < steps.size(); ++i) tasks.push_back(run_step(std::move(steps[i]), &outcomes[i]));
  // The steps share the run's strand (see Runtime::execute_bridged). join_all
  // waits for every step even when cancelled, so `outcomes` outlives them; a
  // step that threw is the one left without an outcome.
  auto strand = co_await asio::this_coro::executor;
  (void)co_await common::async::join_all(std::move(strand), std::move(tasks));
  co_return outcomes;
}

}  // namespace

ValueMap gather_node_inputs(const Workflow& workflow, std::size_t index, const NodeOutputs& results,
                            const ValueMap& workflow_inputs) {
  const WorkflowNode& node = workflow.node(index);
  ValueMap inputs = node.config;
  const auto incoming = workflow.incoming(index);
  if (incoming.empty()) {
    for (const auto& [key, value] : workflow_inputs) inputs.insert(key, value);
    return inputs;
  }
  for (const auto& c : incoming) {
    if (c.source >= workflow.node_count()) continue;
    const auto it = results.find(workflow.node(c.source).id);
    if (it == results.end()) continue;
    if (const Value* v = it->second.get(c.source_output.view())) inputs.insert(c.target_input, *v);
  }
  return inputs;
}

asio::awaitable<Result<void, RuntimeExecutionError>> execute_levels(std::shared_ptr<RuntimeServices> services,
                                                                    std::shared_ptr<RunShared> run) {
  using namespace asio::experimental::awaitable_operators;
  const RuntimeConfig& config = services->config;
  const Workflow& workflow = *run->workflow;
  auto marker = services->in_flight->cancel_cause(run->run_id);
  if (!marker) marker = std::make_shared<std::atomic<std::uint8_t>>(RunHandles::kCauseUnset);

  const auto& levels = workflow.levels();
  for (std::size_t level = 0; level < levels.size(); ++level) {
    if (run->cancel.is_cancelled()) co_return Err(run_cancelled(*marker));
    // Pause gate: take the ticket before reading the flag so a resume in
    // between is not lost.
    while (run->paused->load()) {
      run->paused_at_level->store(level);
      co_await (run->resume_notifier->notified() || run->cancel.cancelled());
      run->paused_at_level->store(RunHandles::kNotPaused);
      if (run->cancel.is_cancelled()) co_return Err(run_cancelled(*marker));
    }
    const auto& indexes = levels[level];
    if (config.debug) {
      run->span.debug(kRuntimeTarget, "executing level",
                 {{"run_id", run->run_id}, {"level", std::to_string(level)}, {"node_count", std::to_string(indexes.size())}});
    }

    std::vector<NodeStep> steps;
    steps.reserve(indexes.size());
    // One lock for the whole level: no step of this level runs before its
    // inputs are all gathered, so nothing else writes the results meanwhile.
    auto results_guard = co_await run->results->mutex.lock();
    for (const std::size_t n : indexes) {
      if (n >= workflow.node_count()) {
        co_return Err(RuntimeExecutionError::internal("node index " + std::to_string(n) + " not found in workflow graph"));
      }
      const WorkflowNode& node = workflow.node(n);
      if (run->results->outputs.contains(node.id)) {
        if (config.debug) {
          run->span.debug(kRuntimeTarget, "skipping already-completed node (resume)",
                          {{"run_id", run->run_id}, {"node_id", node.id}, {"level", std::to_string(level)}});
        }
        continue;
      }
      ValueMap inputs = gather_node_inputs(workflow, n, run->results->outputs, *run->inputs);
      const bool no_incoming = workflow.incoming(n).empty();
      if (!no_incoming && config.conditional_execution == ConditionalExecution::SkipBranches) {
        bool missing = false;
        for (const auto& p : node.instance->input_params()) {
          if (p.required && !inputs.contains(p.name.view())) {
            missing = true;
            break;
          }
        }
        if (missing) {
          if (config.debug) {
            run->span.debug(kRuntimeTarget, "skipping node: missing required inputs", {{"run_id", run->run_id}, {"node_id", node.id}});
          }
          continue;
        }
      }
      steps.push_back(NodeStep{services, run, n, level, std::move(inputs), config.node_timeout_for(node.id), no_incoming,
                               config.idempotency_exempt_types.contains(node.instance->type_name()),
                               run->cancel.child()});
    }

    results_guard.unlock();

    std::optional<RuntimeExecutionError> failure;
    if (!steps.empty()) {
      auto outcomes = co_await run_together(std::move(steps));
      for (auto& o : outcomes) {
        if (!o) {
          failure = RuntimeExecutionError::internal("node step ended without a result");
          break;
        }
        if (!*o) {
          failure = std::move(o->error());
          break;
        }
      }
    }
    if (failure) {
      if (run->cancel.is_cancelled()) co_return Err(run_cancelled(*marker));
      co_return Err(std::move(*failure));
    }
    if (config.checkpoint_policy == CheckpointPolicy::PerLevel) {
      NodeOutputs snapshot;
      {
        auto guard = co_await run->results->mutex.lock();
        snapshot = run->results->outputs;
      }
      auto checkpoint = checkpoint_from_run_state(run->run_id, workflow, run->workflow_hash, std::move(snapshot),
                                                  *run->inputs, level + 1, services->clock);
      co_await save_checkpoint_best_effort(services->stores.checkpoint, std::move(checkpoint));
    }
  }
  if (run->cancel.is_cancelled()) co_return Err(run_cancelled(*marker));
  co_return Result<void, RuntimeExecutionError>();
}

}  // namespace quorvel::core
