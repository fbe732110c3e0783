// The orchestration layer over mock-backed agents and mock planners.
//
// BM_MockAgentCall100: one run of each of 100 agents over the mock LLM
// client, awaited one after another in a plain loop: the agent call itself, measured alone.
// BM_Sequential100: the sequential strategy over 100 such agents (each
// works on the previous response), its registry filled first;
// BM_FillRegistry100 fills and drops such a registry alone. The strategy's
// overhead per step is Sequential less the mock calls and the filling, per
// agent. BM_PlanMonitor100: one plan monitor
// run of 100 inline nodes on scripted planner replies, every node
// succeeding.
//
// bench_orchestration.py sets the overhead beside a plain Python loop.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <memory>
#include <string>
#include <vector>

#include "tamrix/agent/agent.hpp"
#include "tamrix/orchestration/orchestration_runtime.hpp"
#include "tamrix/orchestration/plan_monitor.hpp"

namespace {

namespace asio = boost::asio;
namespace tamrix = quorvel::tamrix;
namespace orch = quorvel::tamrix::orchestration;
using quorvel::Result;

constexpr int kAgents = 100;

template <class F>
void drive(F make_op) {
  asio::io_context io;
  asio::co_spawn(io, make_op(), asio::detached);
  io.run();
}

std::shared_ptr<tamrix::BaseAgent> mock_agent() {
  tamrix::agent::AgentConfig config;
  config.model = "gpt-4o-mini";
  auto a = tamrix::agent::Agent::create(std::move(config), tamrix::llm::LlmClient::mock({}));
  return std::make_shared<tamrix::agent::Agent>(std::move(*a));
}

std::vector<std::shared_ptr<tamrix::BaseAgent>> hundred_agents() {
  std::vector<std::shared_ptr<tamrix::BaseAgent>> agents;
  for (int i = 0; i < kAgents; ++i) agents.push_back(mock_agent());
  return agents;
}

void BM_MockAgentCall100(benchmark::State& state) {
  const auto agents = hundred_agents();
  for (auto _ : state) {
    drive([&]() -> asio::awaitable<void> {
      std::string current = "input";
      for (const auto& agent : agents) {
        auto r = co_await agent->run(current);
        current = r->response;
      }
      benchmark::DoNotOptimize(current);
    });
  }
}

std::vector<std::string> hundred_names() {
  std::vector<std::string> names;
  for (int i = 0; i < kAgents; ++i) names.push_back("agent-" + std::to_string(i));
  return names;
}

orch::OrchestrationRuntime filled(const std::vector<std::shared_ptr<tamrix::BaseAgent>>& agents,
                                  const std::vector<std::string>& names) {
  orch::OrchestrationRuntime rt;
  rt.config.max_total_iterations = 1000;
  rt.config.max_agent_calls = 1000;
  for (int i = 0; i < kAgents; ++i) rt.add_agent(names[i], agents[i]);
  return rt;
}

// Filling and dropping the registry: the caller's work around a run, not
// the strategy's.
void BM_FillRegistry100(benchmark::State& state) {
  const auto agents = hundred_agents();
  const auto names = hundred_names();
  for (auto _ : state) {
    orch::OrchestrationRuntime rt = filled(agents, names);
    benchmark::DoNotOptimize(rt.agents().data());
  }
}

void BM_Sequential100(benchmark::State& state) {
  const auto agents = hundred_agents();
  const auto names = hundred_names();
  for (auto _ : state) {
    orch::OrchestrationRuntime rt = filled(agents, names);
    drive([&]() -> asio::awaitable<void> {
      auto r = co_await std::move(rt).run("input");
      if (!r || r->total_iterations != kAgents) std::abort();
      benchmark::DoNotOptimize(r->final_output);
    });
  }
}

class EmptyOutput final : public orch::NodeDelegate {
 public:
  Result<std::string, std::string> execute_node(std::string_view, const std::optional<std::string>&) override {
    return std::string("{\"ok\":true}");
  }
};

std::string hundred_subtasks() {
  std::string out = "{\"subtasks\": [";
  for (int i = 0; i < kAgents; ++i) {
    if (i > 0) out += ", ";
    out += "{\"description\": \"step " + std::to_string(i) +
           "\", \"capabilities\": [], \"complexity\": 0.2, \"dependencies\": [], \"required_context_keys\": []}";
  }
  return out + "]}";
}

void BM_PlanMonitor100(benchmark::State& state) {
  const std::string subtasks = hundred_subtasks();
  const std::string composed = R"({"name": "bench", "edges": [], "optional_nodes": []})";
  auto delegate = std::make_shared<EmptyOutput>();
  for (auto _ : state) {
    auto client = std::make_shared<const tamrix::llm::LlmClient>(tamrix::llm::LlmClient::mock({subtasks, composed}));
    orch::PlanMonitor monitor(tamrix::planning::StructuredLlmContext{client, nullptr});
    drive([&]() -> asio::awaitable<void> {
      auto r = co_await monitor.run("Run a hundred steps", {}, delegate);
      if (!r || !r->success || r->plan.nodes.size() != kAgents) std::abort();
      benchmark::DoNotOptimize(r->events.size());
    });
  }
}

}  // namespace

BENCHMARK(BM_MockAgentCall100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FillRegistry100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sequential100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlanMonitor100)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
