/*
 * Runs a registered group of agents on one input under the chosen strategy and gathers their
 * responses, token counts and duration into one result. run() moves the runtime into the run_owned
 * coroutine, which rejects an empty registry, races the strategy against the optional timeout and
 * stamps the duration. The strategy coroutines hold references to that owned runtime, so it has to
 * stay in the frame until they end. Sequential, hierarchical and pipeline runs keep Counters
 * between calls; the parallel one compares its agent count with the ceilings up front.
 */
#include "tamrix/orchestration/orchestration_runtime.hpp"

#include <boost/asio/this_coro.hpp>

#include <chrono>
#include <limits>

#include "common/async/timeout.hpp"
#include "common/log.hpp"
#include "tamrix/orchestration/agent_task_set.hpp"

namespace quorvel::tamrix::orchestration {

namespace asio = boost::asio;

namespace {

using Outcome = Result<OrchestrationResult, AgentError>;
using Registry = OrchestrationRuntime::Registry;

// The run's shared counters: successful calls, summed loop iterations
// (saturating) and tokens of kept results (wrapping).
struct Counters {
  std::uint32_t calls = 0;
  std::uint32_t iterations = 0;
  std::uint64_t tokens = 0;

  // Checked before a call, so a ceiling stops the next call, not the one that crosses it: with
  // max_total_iterations 50, a first agent that used 60 keeps its result, and the error comes when
  // a second is about to run.
  std::optional<AgentError> limit(const OrchestrationConfig& c) const {
    if (calls >= c.max_agent_calls) return AgentError::max_iterations(c.max_agent_calls);
    if (iterations >= c.max_total_iterations) return AgentError::max_iterations(c.max_total_iterations);
    return std::nullopt;
  }
  void count(const AgentResult& r) {
    ++calls;
    // Testing against the room left avoids an overflowing sum: at 4294967290 iterations the room
    // is 5, so 10 more pins the counter at 4294967295. A wrapped counter would look small and let
    // limit() pass again.
    const std::uint32_t room = std::numeric_limits<std::uint32_t>::max() - iterations;
    iterations = r.iterations > room ? std::numeric_limits<std::uint32_t>::max() : iterations + r.iterations;
    tokens += r.total_tokens;
  }
};

// The pointer aims into the registry vector, so it holds while no agent is added; null means the
// name is absent. The first match is the sole one, since add_agent replaces duplicates.
const OrchestrationRuntime::AgentHandle* find_agent(const Registry& agents, std::string_view name) {
  for (const auto& [n, a] : agents) {
    if (n == name) return &a;
  }
  return nullptr;
}

// An agent call of the sequential and hierarchical strategies.
asio::awaitable<Result<AgentResult, AgentError>> call(const OrchestrationRuntime& rt, BaseAgent& agent,
                                                     std::string text) {
  if (rt.shared_memory) return agent.run_with_context(std::move(text), rt.shared_memory);
  return agent.run(std::move(text));
}

// An agent's error ends the run whatever fail_fast says, since the next agent would have no
// response to work on.
asio::awaitable<Outcome> sequential(const OrchestrationRuntime& rt, std::string input) {
  Counters n;
  OrchestrationResult out;
  out.agent_results.reserve(rt.agents().size());
  std::string current = std::move(input);
  for (const auto& [name, agent] : rt.agents()) {
    if (auto e = n.limit(rt.config)) co_return Err(std::move(*e));
    auto r = co_await call(rt, *agent, current);
    if (!r) co_return Err(std::move(r).error());
    // Copy the response and count the result first: the append below moves *r away.
    current = r->response;
    n.count(*r);
    out.agent_results.append_new(name, std::move(*r));
  }
  out.final_output = std::move(current);
  out.total_tokens = n.tokens;
  out.total_iterations = n.calls;
  co_return std::move(out);
}

asio::awaitable<Outcome> parallel(const OrchestrationRuntime& rt, std::string input) {
  const std::size_t count = rt.agents().size();
  // Tasks start together, so no running count could stop them between calls; the agent count is
  // compared instead. With a ceiling of 3, three agents pass and four fail before one is spawned.
  if (count > rt.config.max_agent_calls) co_return Err(AgentError::max_iterations(rt.config.max_agent_calls));
  if (count > rt.config.max_total_iterations) co_return Err(AgentError::max_iterations(rt.config.max_total_iterations));

  AgentTaskSet tasks(co_await asio::this_coro::executor, count);
  for (const auto& [name, agent] : rt.agents()) {
    // Each task owns its copies: the agent handle, the name and the input.
    tasks.spawn(name, [](OrchestrationRuntime::AgentHandle a, std::string text) -> asio::awaitable<AgentTaskSet::Outcome> {
      co_return co_await a->run(std::move(text));
    }(agent, input));
  }
  OrchestrationResult out;
  std::optional<AgentError> first_error;
  while (auto done = co_await tasks.next()) {
    // A task that ended without an agent result fails the run even with fail_fast off; an agent's
    // own error does so at once just with fail_fast on.
    if (!done->outcome) co_return Err(AgentError::config("agent task panicked: " + done->failure));
    if (!*done->outcome) {
      if (rt.config.fail_fast) co_return Err(std::move(*done->outcome).error());
      // The first error to arrive matters if no agent succeeds: with one success out of three, the
      // run returns that one result.
      if (!first_error) first_error = std::move(*done->outcome).error();
      continue;
    }
    out.total_tokens += (*done->outcome)->total_tokens;
    out.agent_results.append_new(std::move(done->name), std::move(**done->outcome));
  }
  if (!tasks.all_collected()) co_return Err(AgentError::config("agent task panicked: collection cancelled"));
  if (out.agent_results.empty()) {
    co_return Err(first_error ? std::move(*first_error)
                              : AgentError::config("all agents failed in parallel execution"));
  }
  out.final_output = merge_outputs(out.agent_results);
  out.total_iterations = static_cast<std::uint32_t>(count);
  co_return std::move(out);
}

asio::awaitable<Outcome> hierarchical(const OrchestrationRuntime& rt, const std::string& coordinator,
                                      std::string input) {
  const auto* boss = find_agent(rt.agents(), coordinator);
  if (boss == nullptr) {
    co_return Err(AgentError::config("coordinator agent '" + coordinator + "' not found in registered agents"));
  }
  // The coordinator's call comes before the first limit() check, so zero ceilings are caught here.
  if (rt.config.max_agent_calls == 0 || rt.config.max_total_iterations == 0) co_return Err(AgentError::max_iterations(0));
  Counters n;
  OrchestrationResult out;
  auto first = co_await call(rt, **boss, std::move(input));
  if (!first) co_return Err(std::move(first).error());
  n.count(*first);
  // The brief is copied before the result is moved; it feeds the sub-agents and is also the final
  // output, so their responses appear in agent_results alone.
  const std::string brief = first->response;
  out.agent_results.reserve(rt.agents().size());
  out.agent_results.append_new(coordinator, std::move(*first));
  for (const auto& [name, agent] : rt.agents()) {
    if (name == coordinator) continue;
    if (auto e = n.limit(rt.config)) co_return Err(std::move(*e));
    auto r = co_await call(rt, *agent, brief);
    if (!r) {
      if (rt.config.fail_fast) co_return Err(std::move(r).error());
      // A tolerated failure is not counted, so it uses up neither ceiling.
      common::log::warn(kStrategiesTarget, "sub-agent failed in hierarchical orchestration",
                        {{"agent", name}, {"error", r.error().to_string()}});
      continue;
    }
    n.count(*r);
    out.agent_results.append_new(name, std::move(*r));
  }
  out.final_output = brief;
  out.total_tokens = n.tokens;
  out.total_iterations = n.calls;
  co_return std::move(out);
}

asio::awaitable<Outcome> pipeline(const OrchestrationRuntime& rt, const std::vector<PipelineStep>& steps,
                                  std::string input) {
  Counters n;
  OrchestrationResult out;
  StepOutputs outputs;
  for (const PipelineStep& step : steps) {
    if (auto e = n.limit(rt.config)) co_return Err(std::move(*e));
    const auto* agent = find_agent(rt.agents(), step.agent);
    if (agent == nullptr) co_return Err(AgentError::config("pipeline step references unknown agent '" + step.agent + "'"));
    // The input is passed unmoved because later steps may ask for it again; outputs holds the
    // responses of the steps run so far.
    auto text = resolve_step_input(step.input, input, outputs);
    if (!text) co_return Err(std::move(text).error());
    auto r = co_await (*agent)->run(std::move(*text));
    if (!r) co_return Err(std::move(r).error());
    outputs.insert_or_assign(step.agent, r->response);
    n.count(*r);
    out.agent_results.insert(step.agent, std::move(*r));
  }
  out.final_output = out.agent_results.empty() ? std::string() : out.agent_results.back().second.response;
  out.total_tokens = n.tokens;
  out.total_iterations = n.calls;
  co_return std::move(out);
}

// Not a coroutine: it hands back a suspended awaitable that refers to rt, so rt must outlive the
// await. Sequential is the fall-through and also the default, being the variant's first
// alternative.
asio::awaitable<Outcome> execute_strategy(const OrchestrationRuntime& rt, std::string input) {
  const auto& kind = rt.strategy.kind;
  if (std::holds_alternative<OrchestrationStrategy::Parallel>(kind)) return parallel(rt, std::move(input));
  if (const auto* h = std::get_if<OrchestrationStrategy::Hierarchical>(&kind)) {
    return hierarchical(rt, h->coordinator, std::move(input));
  }
  if (const auto* p = std::get_if<OrchestrationStrategy::Pipeline>(&kind)) return pipeline(rt, p->steps, std::move(input));
  return sequential(rt, std::move(input));
}

// The race's limit: S seconds, or the 30-year cap when S seconds from now
// would pass the clock's range.
std::chrono::seconds deadline_after(const common::async::Clock& clock, std::uint64_t secs) {
  using namespace std::chrono;
  // The cast rounds down to whole seconds. A negative room is tested first, because as an unsigned
  // number it would look huge and let secs through. With room 1000, 1000 passes unchanged and 1001
  // gives the cap.
  const auto room = duration_cast<seconds>(common::async::SteadyTime::max() - clock.steady_now()).count();
  if (room < 0 || secs > static_cast<std::uint64_t>(room)) return seconds(kTimeoutCapSecs);
  return seconds(static_cast<seconds::rep>(secs));
}

asio::awaitable<Outcome> run_owned(OrchestrationRuntime rt, std::string input) {
  if (rt.agents().empty()) co_return Err(AgentError::config("no agents registered in orchestration runtime"));
  common::async::Clock& clock = *rt.clock;
  const auto start = clock.steady_now();
  Outcome out = Err(AgentError::config("orchestration did not run"));
  if (!rt.config.timeout_secs) {
    out = co_await execute_strategy(rt, std::move(input));
  } else {
    const std::uint64_t secs = *rt.config.timeout_secs;
    auto raced = co_await common::async::timeout(execute_strategy(rt, std::move(input)), deadline_after(clock, secs), clock);
    if (!raced) co_return Err(AgentError::config("orchestration timed out after " + std::to_string(secs) + "s"));
    out = std::move(*raced);
  }
  if (!out) co_return std::move(out);
  const auto now = clock.steady_now();
  // A clock that reads earlier than at the start gives 0 instead of a wrapped unsigned value.
  out->duration_ms =
      now < start ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
  co_return std::move(out);
}

}  // namespace

std::string_view OrchestrationStrategy::name() const noexcept {
  // The order must follow the alternatives of kind, as index() picks the entry.
  static constexpr std::string_view kNames[] = {"sequential", "parallel", "hierarchical", "pipeline"};
  return kNames[kind.index()];
}

void OrchestrationRuntime::add_agent(std::string name, AgentHandle agent) {
  for (auto& [n, a] : agents_) {
    if (n == name) {
      a = std::move(agent);
      return;
    }
  }
  agents_.emplace_back(std::move(name), std::move(agent));
}

// The runtime moves into the coroutine at this call, before the first await, so the caller's
// object may go away while the run is pending.
asio::awaitable<Result<OrchestrationResult, AgentError>> OrchestrationRuntime::run(std::string input) && {
  return run_owned(std::move(*this), std::move(input));
}

}  // namespace quorvel::tamrix::orchestration
