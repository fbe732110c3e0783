// MultiAgentOrchestrator: answers one input with the agents its routes
// select, run level by level in the order of their declared dependencies
// (the agents of one level at once, under a ceiling on concurrent agents),
// each fed the responses of the agents it depends on, all responses
// combined into one output.
//
//   MultiAgentOrchestrator o;
//   o.add_agent("researcher", researcher);
//   o.add_agent("writer", writer);
//   o.add_route("researcher");              // no condition: always holds
//   o.add_route("writer");
//   o.add_dependency("writer", "researcher");
//   auto r = co_await o.orchestrate("topic");   // writer runs on researcher's response alone
//
// Errors (AgentError), in the order the steps raise them: the gate's
// HookBlocked or own error (an "llm_call" to "multi_agent_orchestrator");
// Config "no agents registered in orchestrator" (before any predicate),
// "no routes matched the input", "circular dependency detected in
// dependency graph" (no agent runs); an agent's own error or Config "agent
// task panicked: <text>". No partial result. `duration_ms` stays 0: the
// orchestrator measures no time.
//
// A failure, or the orchestration's future being dropped, aborts the tasks
// of the level in flight. One counting semaphore per run, granted in
// request order, bounds the agents of a level that run at once; a level of
// one agent runs directly, without a permit.
//
// Thread safety: configure from one owner before orchestrating; any number
// of orchestrations may then read one orchestrator at once. Agents, route
// predicates and the aggregator are shared and called from several tasks.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "tamrix/agent/base_agent.hpp"
#include "tamrix/executor/outbound_effect.hpp"
#include "tamrix/l3/topo_sort.hpp"
#include "tamrix/orchestration/agent_results.hpp"

namespace quorvel::tamrix::orchestration {

inline constexpr std::string_view kMultiAgentTarget = "tamrix_agents::orchestration::multi_agent";

class MultiAgentOrchestrator {
 public:
  using AgentHandle = std::shared_ptr<BaseAgent>;
  using Predicate = std::shared_ptr<const std::function<bool(std::string_view)>>;
  using Aggregator = std::shared_ptr<const std::function<std::string(const AgentResults&)>>;

  struct Route {
    std::string target_agent;
    Predicate condition;  // none: holds for every input
  };

  static constexpr std::size_t kDefaultConcurrencyLimit = 10;
  // The most permits a run's semaphore is promised to hold (2^61 - 1).
  static constexpr std::size_t kMaxConcurrencyLimit = (std::size_t{1} << 61) - 1;

  // Registers or replaces `agent` under `name` (a name keeps its place).
  void add_agent(std::string name, AgentHandle agent);
  void add_route(std::string target_agent, Predicate condition = nullptr);
  // `dependent` waits for `dependency`; appended as given (duplicates,
  // unknown names and cycles are found by orchestrate).
  void add_dependency(std::string dependent, std::string dependency);
  // 0 stores 1 with the warning "concurrency_limit must be at least 1;
  // using 1"; a limit above kMaxConcurrencyLimit stores that ceiling.
  void set_concurrency_limit(std::size_t limit);
  void set_aggregator(Aggregator aggregator) { aggregator_ = std::move(aggregator); }
  void set_gate(executor::InterceptorHandle gate) { gate_ = std::move(gate); }

  std::size_t concurrency_limit() const noexcept { return concurrency_limit_; }
  const std::vector<std::pair<std::string, AgentHandle>>& agents() const noexcept { return agents_; }
  const std::vector<Route>& routes() const noexcept { return routes_; }
  const l3::DependencyMap& dependencies() const noexcept { return dependencies_; }

  // The distinct registered targets of the routes that hold for `input`,
  // in the order of their first holding route; every predicate is called.
  std::vector<std::string> select_agents(std::string_view input) const;

  // One orchestration of `input`. The orchestrator must outlive the await.
  boost::asio::awaitable<Result<OrchestrationResult, AgentError>> orchestrate(std::string input) const;

 private:
  std::vector<std::pair<std::string, AgentHandle>> agents_;
  std::vector<Route> routes_;
  l3::DependencyMap dependencies_;
  std::size_t concurrency_limit_ = kDefaultConcurrencyLimit;
  Aggregator aggregator_;
  executor::InterceptorHandle gate_;
};

// The input of `agent`: the responses of those of its listed dependencies
// that have results, in list order, joined by "\n\n"; the orchestration's
// input when none has (or the agent lists none).
std::string dependency_input(const l3::DependencyMap& dependencies, std::string_view agent, std::string_view input,
                             const AgentResults& results);

}  // namespace quorvel::tamrix::orchestration
