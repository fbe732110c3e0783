// OrchestrationRuntime: a named group of agents run on one input under one
// strategy, bounded by a wall-clock timeout, a ceiling on agent calls and a
// ceiling on the agents' summed loop iterations.
//
//   OrchestrationRuntime rt;
//   rt.add_agent("research", researcher);
//   rt.add_agent("write", writer);
//   rt.strategy = OrchestrationStrategy::sequential();
//   auto r = co_await std::move(rt).run("topic");   // writer works on researcher's answer
//
// Strategies: sequential (each agent on the previous response), parallel
// (every agent at once on the input, as tasks on the caller's runtime,
// merged by merge_outputs), hierarchical (the coordinator first, every
// other agent on its answer) and pipeline (explicit steps, each naming an
// agent and where its input comes from).
//
// Errors (AgentError): Config "no agents registered in orchestration
// runtime", "orchestration timed out after <S>s", "coordinator agent
// '<name>' not found in registered agents", "agent task panicked: <text>",
// "pipeline step references unknown agent '<name>'", "pipeline step
// references output from agent '<name>' which has not run yet or does not
// exist"; MaxIterations "max iterations reached: <limit>" from the limit
// checks; the agents' own errors unchanged. A failure returns no partial
// result. A run that times out or is dropped cancels the agent calls in
// flight and aborts its parallel tasks.
//
// Thread safety: a runtime is filled by one owner and consumed by run;
// agents are shared handles that may serve several runs at once. The
// clock must outlive the run.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/async/clock.hpp"
#include "common/result.hpp"
#include "tamrix/agent/base_agent.hpp"
#include "tamrix/orchestration/agent_results.hpp"

namespace quorvel::tamrix::orchestration {

inline constexpr std::string_view kStrategiesTarget = "tamrix_agents::orchestration::strategies";
// The deadline used when the configured one would overflow the clock: 30
// years of 365 days.
inline constexpr std::uint64_t kTimeoutCapSecs = 946'080'000;

struct OrchestrationConfig {
  std::optional<std::uint64_t> timeout_secs{};  // none: no timeout
  std::uint32_t max_total_iterations = 50;
  std::uint32_t max_agent_calls = 100;
  bool fail_fast = true;  // read by the parallel and hierarchical strategies
};

struct PipelineStep {
  std::string agent;
  StepInput input;
  friend bool operator==(const PipelineStep&, const PipelineStep&) = default;
};

struct OrchestrationStrategy {
  struct Sequential {
    friend bool operator==(const Sequential&, const Sequential&) = default;
  };
  struct Parallel {
    friend bool operator==(const Parallel&, const Parallel&) = default;
  };
  struct Hierarchical {
    std::string coordinator;
    friend bool operator==(const Hierarchical&, const Hierarchical&) = default;
  };
  struct Pipeline {
    std::vector<PipelineStep> steps;
    friend bool operator==(const Pipeline&, const Pipeline&) = default;
  };
  std::variant<Sequential, Parallel, Hierarchical, Pipeline> kind;

  static OrchestrationStrategy sequential() { return {Sequential{}}; }
  static OrchestrationStrategy parallel() { return {Parallel{}}; }
  static OrchestrationStrategy hierarchical(std::string coordinator) { return {Hierarchical{std::move(coordinator)}}; }
  static OrchestrationStrategy pipeline(std::vector<PipelineStep> steps) { return {Pipeline{std::move(steps)}}; }
  // "sequential", "parallel", "hierarchical", "pipeline".
  std::string_view name() const noexcept;
  friend bool operator==(const OrchestrationStrategy&, const OrchestrationStrategy&) = default;
};

class OrchestrationRuntime {
 public:
  using AgentHandle = std::shared_ptr<BaseAgent>;
  using Registry = std::vector<std::pair<std::string, AgentHandle>>;

  OrchestrationConfig config;
  OrchestrationStrategy strategy;
  // Handed to the memory-aware run of each agent of the sequential and
  // hierarchical strategies when set.
  std::shared_ptr<AgentMemory> shared_memory;
  // Times the run and its timeout.
  common::async::Clock* clock = &common::async::system_clock();

  // Registers `agent` under `name`; a name already present keeps its
  // place and gets the new agent. Name checks are the caller's.
  void add_agent(std::string name, AgentHandle agent);
  const Registry& agents() const noexcept { return agents_; }

  // One run of the strategy on `input`; `duration_ms` is the run's
  // monotonic time in whole milliseconds.
  boost::asio::awaitable<Result<OrchestrationResult, AgentError>> run(std::string input) &&;

 private:
  Registry agents_;
};

}  // namespace quorvel::tamrix::orchestration
