/*
 * Selects agents by route, sorts them into dependency levels and runs the levels in turn, so that
 * an agent's input can be built from responses already recorded. orchestrate() drives it all: a
 * level of one agent is awaited in place, while a larger one goes through an AgentTaskSet whose
 * tasks share one semaphore. Results are written only by the orchestrating coroutine, between
 * awaits, so they need no lock. The first failure ends the run and discards what was gathered.
 */
#include "tamrix/orchestration/multi_agent_orchestrator.hpp"

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <unordered_map>

#include "common/async/semaphore.hpp"
#include "common/log.hpp"
#include "tamrix/orchestration/agent_task_set.hpp"

namespace quorvel::tamrix::orchestration {

namespace asio = boost::asio;
using common::async::Semaphore;

void MultiAgentOrchestrator::add_agent(std::string name, AgentHandle agent) {
  for (auto& [n, a] : agents_) {
    if (n == name) {
      a = std::move(agent);
      return;
    }
  }
  agents_.emplace_back(std::move(name), std::move(agent));
}

void MultiAgentOrchestrator::add_route(std::string target_agent, Predicate condition) {
  routes_.push_back(Route{std::move(target_agent), std::move(condition)});
}

// The order of these calls matters: joined_dependencies() joins the responses in the order the
// dependencies were added.
void MultiAgentOrchestrator::add_dependency(std::string dependent, std::string dependency) {
  dependencies_[std::move(dependent)].push_back(std::move(dependency));
}

void MultiAgentOrchestrator::set_concurrency_limit(std::size_t limit) {
  // A semaphore without permits would leave every agent of a shared level waiting for good.
  if (limit == 0) {
    common::log::warn(kMultiAgentTarget, "concurrency_limit must be at least 1; using 1");
    limit = 1;
  }
  concurrency_limit_ = std::min(limit, kMaxConcurrencyLimit);
}

std::vector<std::string> MultiAgentOrchestrator::select_agents(std::string_view input) const {
  std::vector<std::string> selected;
  for (const Route& route : routes_) {
    const bool holds = !route.condition || (*route.condition)(input);
    if (!holds) continue;
    // An unregistered target is dropped silently, and a repeated one keeps its first place:
    // holding routes to b, a, b select b, a when both are registered.
    const bool registered = std::any_of(agents_.begin(), agents_.end(),
                                        [&](const auto& a) { return a.first == route.target_agent; });
    if (registered && std::find(selected.begin(), selected.end(), route.target_agent) == selected.end()) {
      selected.push_back(route.target_agent);
    }
  }
  return selected;
}

namespace {

// dependency_input over any lookup of recorded results by name.
template <class Find>
std::string joined_dependencies(const l3::DependencyMap& dependencies, std::string_view agent, std::string_view input,
                                Find find) {
  auto it = dependencies.find(std::string(agent));
  if (it == dependencies.end()) return std::string(input);
  std::string out;
  // Kept apart from out.empty() because an empty response still counts as a result: the responses
  // "" and "x" give "\n\nx", and a lone "" gives an empty input, not the orchestration's.
  bool found = false;
  for (const std::string& dep : it->second) {
    const AgentResult* r = find(dep);
    if (r == nullptr) continue;
    if (found) out += "\n\n";
    out += r->response;
    found = true;
  }
  return found ? out : std::string(input);
}

}  // namespace

std::string dependency_input(const l3::DependencyMap& dependencies, std::string_view agent, std::string_view input,
                             const AgentResults& results) {
  return joined_dependencies(dependencies, agent, input, [&](std::string_view name) { return results.find(name); });
}

namespace {

// One agent of a level: a permit first, the run, the permit back.
asio::awaitable<AgentTaskSet::Outcome> permitted_run(std::shared_ptr<Semaphore> permits,
                                                    MultiAgentOrchestrator::AgentHandle agent, std::string input) {
  // The permit is a local of this coroutine, so it is held until the agent's run has ended, by a
  // return or by an exception.
  auto permit = co_await permits->acquire(1);
  if (!permit) co_return Err(AgentError::config("agent task panicked: " + std::string(common::async::message(permit.error()))));
  co_return co_await agent->run(std::move(input));
}

}  // namespace

asio::awaitable<Result<OrchestrationResult, AgentError>> MultiAgentOrchestrator::orchestrate(std::string input) const {
  const executor::OutboundEffect effect{executor::OutboundEffectKind::LlmCall, "multi_agent_orchestrator"};
  if (auto gate = executor::adjudicate(gate_, effect); !gate) co_return Err(std::move(gate).error());
  if (agents_.empty()) co_return Err(AgentError::config("no agents registered in orchestrator"));
  const std::vector<std::string> selected = select_agents(input);
  if (selected.empty()) co_return Err(AgentError::config("no routes matched the input"));
  // Sorting comes before the first run, so a cycle is reported without any agent having been
  // started.
  auto levels = l3::topo_sort(selected, dependencies_);
  if (!levels) co_return Err(std::move(levels).error());

  // Indexes for this run: a wide graph asks for every dependency's result
  // of every agent, which a scan of the results made quadratic.
  std::unordered_map<std::string_view, const AgentHandle*> agent_index;
  agent_index.reserve(agents_.size());
  for (const auto& [n, a] : agents_) agent_index.emplace(n, &a);
  // select_agents() lets only registered names through; at() would throw for any other. The handle
  // is returned by value, so a task shares ownership of its agent.
  const auto agent_named = [&](std::string_view name) { return *agent_index.at(name); };

  OrchestrationResult out;
  // Each selected agent is recorded once, so the entries never move and the
  // index may point into them.
  out.agent_results.reserve(selected.size());
  std::unordered_map<std::string_view, const AgentResult*> recorded;
  recorded.reserve(selected.size());
  // The index stores a view of the entry's name and a pointer to its result. Both stay valid only
  // while entries_ does not reallocate, so the reserve above must cover everything recorded here.
  const auto record = [&](std::string name, AgentResult result) {
    out.agent_results.append_new(std::move(name), std::move(result));
    const auto& entry = out.agent_results.back();
    recorded.emplace(entry.first, &entry.second);
  };
  // A dependency that was not selected for this input has no record and is skipped; if none has
  // one, the agent gets the original input.
  const auto input_of = [&](std::string_view name) {
    return joined_dependencies(dependencies_, name, input, [&](std::string_view dep) -> const AgentResult* {
      auto it = recorded.find(dep);
      return it == recorded.end() ? nullptr : it->second;
    });
  };
  // Shared ownership lets a cancelled task that is still winding down keep the semaphore after
  // this coroutine has returned.
  auto permits = std::make_shared<Semaphore>(std::clamp<std::size_t>(concurrency_limit_, 1, kMaxConcurrencyLimit));
  for (const std::vector<std::string>& level : *levels) {
    if (level.size() == 1) {
      const std::string& name = level.front();
      auto r = co_await agent_named(name)->run(input_of(name));
      if (!r) co_return Err(std::move(r).error());
      record(name, std::move(*r));
      continue;
    }
    // Declared inside the loop so that an early co_return below destroys the set, which cancels
    // the rest of the level.
    AgentTaskSet tasks(co_await asio::this_coro::executor, level.size());
    for (const std::string& name : level) {
      tasks.spawn(name, permitted_run(permits, agent_named(name), input_of(name)));
    }
    // Results are recorded as they finish, so the order within a level can differ between runs:
    // after a level with a, a level of b and c where c ends first gives a, c, b. The default
    // merged output follows that order.
    while (auto done = co_await tasks.next()) {
      // An absent outcome means the task ended by an exception; a present one may still hold the
      // agent's own error, which is passed on unchanged.
      if (!done->outcome) co_return Err(AgentError::config("agent task panicked: " + done->failure));
      if (!*done->outcome) co_return Err(std::move(*done->outcome).error());
      record(std::move(done->name), std::move(**done->outcome));
    }
    // next() also returns nothing when its wait is cancelled. Without this check, a level cut
    // short would pass for a complete one.
    if (!tasks.all_collected()) co_return Err(AgentError::config("agent task panicked: collection cancelled"));
  }
  for (const auto& [name, r] : out.agent_results) out.total_tokens += r.total_tokens;
  out.final_output = aggregator_ ? (*aggregator_)(out.agent_results) : merge_outputs(out.agent_results);
  // Counts one per agent that ran, whatever iteration count its own result carries.
  out.total_iterations = static_cast<std::uint32_t>(out.agent_results.size());
  co_return std::move(out);
}

}  // namespace quorvel::tamrix::orchestration
