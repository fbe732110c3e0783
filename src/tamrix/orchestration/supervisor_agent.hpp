// SupervisorAgent: hands each task to one of its workers, chosen by a
// routing strategy, and answers with that worker's outcome. A supervisor
// may be reached through a worker of another supervisor; the delegation
// depth of the running task bounds how deep that goes.
//
//   QV_TRY_ASSIGN(auto sup, SupervisorAgent::create("sup", {a, b}, std::make_shared<RoundRobin>(), 3));
//   co_await sup->run("task");   // a's outcome, then b's, ...
//
// run: one llm_call effect naming the supervisor through its interceptor
// (a denial or gate error is the outcome); Config "max delegation depth
// (<max>) exceeded for supervisor '<name>'" when the task's depth has
// reached the maximum; then, with the task's depth one higher until the
// run ends, Config "supervisor '<name>' has no workers registered", Config
// "supervisor '<name>' routing failed: <routing error>", or the selected
// worker's outcome unchanged (DEBUG "delegating task to worker" with
// supervisor, worker, routing). Nothing is retried.
//
// The depth is a value of the running task (task_local.hpp): supervisors
// running on different tasks count apart, and a task spawned meanwhile
// starts from 0.
//
// Thread safety: immutable after construction apart from the router's own
// state; runs may proceed at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "tamrix/agent/base_agent.hpp"
#include "tamrix/executor/outbound_effect.hpp"
#include "tamrix/orchestration/routing.hpp"
#include "tamrix/orchestration/worker_agent.hpp"

namespace quorvel::tamrix::orchestration {

inline constexpr std::string_view kSupervisorTarget = "tamrix_agents::orchestration::supervisor";

class SupervisorAgent final : public BaseAgent {
 public:
  // Err DuplicateName for the first worker whose name an earlier one has;
  // an empty list is accepted (and refused by run).
  static Result<std::shared_ptr<SupervisorAgent>, WorkerError> create(std::string name,
                                                                      std::vector<WorkerHandle> workers,
                                                                      std::shared_ptr<RoutingStrategy> router,
                                                                      std::uint32_t max_delegation_depth);

  std::string name() const override { return name_; }
  // "Supervisor agent '<name>' delegating to workers"
  std::string description() const override;
  Task<AgentResult> run(std::string input) override;

  // For the owner, before the supervisor is shared.
  void set_interceptor(executor::InterceptorHandle interceptor) { interceptor_ = std::move(interceptor); }
  const std::vector<WorkerHandle>& workers() const noexcept { return workers_; }
  std::uint32_t max_delegation_depth() const noexcept { return max_delegation_depth_; }

  SupervisorAgent(std::string name, std::vector<WorkerHandle> workers, std::shared_ptr<RoutingStrategy> router,
                  std::uint32_t max_delegation_depth);

 private:
  std::string name_;
  std::vector<WorkerHandle> workers_;
  std::shared_ptr<RoutingStrategy> router_;
  executor::InterceptorHandle interceptor_;
  std::uint32_t max_delegation_depth_;
};

}  // namespace quorvel::tamrix::orchestration
