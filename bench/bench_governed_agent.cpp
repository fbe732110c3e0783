// The governed agent's tool check with in-memory recording (the engine's
// verify_action on a role five nested departments deep, then the audit
// event and the evidence record), and one MCP bridge decision over
// {"amount": 85} against a $100 limit (flagged, its reason built).
// bench_governed_agent.py sets them beside the same checks in plain Python.
#include <benchmark/benchmark.h>

#include <string>

#include "virn/agent/governed_agent.hpp"
#include "virn/mcp_bridge/mcp_governance_bridge.hpp"

namespace {

using namespace quorvel::governance;
using namespace quorvel::ovex::envelope;
using namespace quorvel::virn;

// D1-R1 > D1-R1-D1-R1 > ... five nested heads, an envelope at each level
// (the shape bench_governance_decision uses); the deepest address.
std::string five_levels(std::optional<GovernanceEngine>& engine) {
  DepartmentConfig top;
  DepartmentConfig* d = &top;
  for (int i = 0; i < 5; ++i) {
    d->id = d->head_role_id = "h" + std::to_string(i);
    d->name = "D";
    RoleConfig r;
    r.id = d->head_role_id;
    r.name = "Role";
    d->roles = {r};
    if (i < 4) {
      d->departments.emplace_back();
      d = &d->departments.back();
    }
  }
  engine.emplace(std::move(*GovernanceEngine::create(OrgDefinition{"o", "Org", {top}})));
  std::string address = "D1-R1";
  for (int i = 0; i < 5; ++i) {
    RoleEnvelope r;
    r.role_address = *Address::parse(address);
    r.set_by = r.role_address;
    r.version = static_cast<std::uint64_t>(i + 1);
    r.envelope.envelope_id = "3f2b8c1e-9a4d-4e7f-b2c6-1d0e5a7f9b3c";
    r.envelope.dimensions.financial =
        FinancialConstraints{1000u - 100u * static_cast<unsigned>(i), 10000, "daily", 0, {"USD"}, true, std::nullopt};
    r.envelope.dimensions.operational = OperationalConstraints{{"read", "write", "send"}, {"drop"}, {}, 10u, {}};
    (void)engine->set_role_envelope(std::move(r));
    if (i < 4) address += "-D1-R1";
  }
  return address;
}

void BM_CheckToolRecorded(benchmark::State& state) {
  std::optional<GovernanceEngine> engine;
  const std::string address = five_levels(engine);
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
