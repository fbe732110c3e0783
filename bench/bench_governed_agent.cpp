// The governed agent's tool check with in-memory recording (the engine's
// verify_action on a role five nested departments deep, then the audit
// event and the evidence record), and one MCP bridge decision over
// {"amount": 85} against a $100 limit (flagged, its reason built).
// bench_governed_agent.py sets them beside the same checks in plain Python.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_governance_support.hpp"
#include "virn/agent/governed_agent.hpp"
#include "virn/mcp_bridge/mcp_governance_bridge.hpp"

namespace {

using namespace quorvel::governance;
using namespace quorvel::ovex::envelope;
using namespace quorvel::virn;


void BM_CheckToolRecorded(benchmark::State& state) {
  std::optional<GovernanceEngine> engine;
  const std::string address = quorvel::bench::five_level_org(engine);
  auto recorder = DecisionRecorder::in_memory(*engine);
  auto agent = std::move(*GovernedAgent::with_recorder(recorder, address, TrustPostureLevel::Supervised));
  (void)agent->register_tool("send", 2.5);
  for (auto _ : state) {
    auto v = agent->check_tool("send");
    if (!v || v->zone != GradientZone::AutoApproved) state.SkipWithError("unexpected verdict");
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_CheckToolRecorded)->Unit(benchmark::kMicrosecond);

void BM_McpDecision(benchmark::State& state) {
  McpGovernanceBridge bridge;
  (void)bridge.register_tool_policy("pay", ClassificationLevel::Confidential, 100.0);
  (void)bridge.register_tool_policy("other", ClassificationLevel::Public, 10.0);
  const auto args = *quorvel::ovex::canonical::parse_json(R"({"amount": 85, "memo": "invoice 7"})");
  const AgentSpendContext context{ClassificationLevel::Secret, 0.0};
  for (auto _ : state) {
    auto v = bridge.evaluate_tool_call("pay", args, context);
    if (v.outcome != GradientZone::Flagged) state.SkipWithError("unexpected outcome");
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_McpDecision)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
