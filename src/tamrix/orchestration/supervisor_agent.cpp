/*
 * Builds supervisors with distinct worker names and runs each task through one worker picked by
 * the router. A run first asks the interceptor, then checks the task's delegation depth, raises it
 * for the rest of the run, and only then routes and awaits the worker. Supervisors nested in the
 * same task share that depth, which is what bounds recursion.
 */
#include "tamrix/orchestration/supervisor_agent.hpp"

#include "common/log.hpp"
#include "tamrix/orchestration/task_local.hpp"

namespace quorvel::tamrix::orchestration {

namespace {

// One counter serves all supervisors; a counter per instance would miss nesting across different
// ones.
TaskCounter& delegation_depth() {
  static TaskCounter depth;
  return depth;
}

}  // namespace

Result<std::shared_ptr<SupervisorAgent>, WorkerError> SupervisorAgent::create(std::string name,
                                                                              std::vector<WorkerHandle> workers,
                                                                              std::shared_ptr<RoutingStrategy> router,
                                                                              std::uint32_t max_delegation_depth) {
  // Each name is compared with those before it, so the first needs no check. For a, b, a the match
  // comes at i = 2, j = 0.
  for (std::size_t i = 1; i < workers.size(); ++i) {
    const std::string candidate = workers[i]->name();
    for (std::size_t j = 0; j < i; ++j) {
      if (workers[j]->name() == candidate) return Err(WorkerError::duplicate_name(candidate));
    }
  }
  return std::make_shared<SupervisorAgent>(std::move(name), std::move(workers), std::move(router),
                                           max_delegation_depth);
}

SupervisorAgent::SupervisorAgent(std::string name, std::vector<WorkerHandle> workers,
                                 std::shared_ptr<RoutingStrategy> router, std::uint32_t max_delegation_depth)
    : name_(std::move(name)),
      workers_(std::move(workers)),
      router_(std::move(router)),
      max_delegation_depth_(max_delegation_depth) {}

std::string SupervisorAgent::description() const { return "Supervisor agent '" + name_ + "' delegating to workers"; }

BaseAgent::Task<AgentResult> SupervisorAgent::run(std::string input) {
  if (auto allowed = executor::adjudicate(interceptor_, {executor::OutboundEffectKind::LlmCall, name_}); !allowed) {
    co_return Err(std::move(allowed.error()));
  }
  const std::uint32_t depth = co_await delegation_depth().get();
  // With a maximum of 3, depths 0, 1 and 2 proceed and a fourth nested run is refused. A maximum
  // of 0 refuses every run that gets past the interceptor.
  if (depth >= max_delegation_depth_) {
    co_return Err(AgentError::config("max delegation depth (" + std::to_string(max_delegation_depth_) +
                                     ") exceeded for supervisor '" + name_ + "'"));
  }
  // Held until the run ends: a supervisor reached through the worker sees
  // the deeper value, and the task's own value comes back afterwards.
  const TaskCounter::Scope scope = co_await delegation_depth().enter(depth + 1);
  if (workers_.empty()) co_return Err(AgentError::config("supervisor '" + name_ + "' has no workers registered"));
  // The input is copied here because the worker still needs it afterwards.
  auto selected = co_await router_->select(input, workers_);
  if (!selected) {
    co_return Err(AgentError::config("supervisor '" + name_ + "' routing failed: " + selected.error().to_string()));
  }
  const WorkerHandle worker = std::move(*selected);
  if (common::log::enabled(common::log::Level::Debug)) {
    common::log::debug(kSupervisorTarget, "delegating task to worker",
                       {{"supervisor", name_}, {"worker", worker->name()}, {"routing", router_->debug_text()}});
  }
  // Awaiting here, instead of handing back the worker's awaitable, keeps the depth scope and the
  // worker handle alive until the worker finishes.
  co_return co_await worker->run(std::move(input));
}

}  // namespace quorvel::tamrix::orchestration
