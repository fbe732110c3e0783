// The governance components of governed orchestration.
//
// BM_SpawnTreeAndTerminate: a 10,000-agent tree (each agent under the
// agent (i - 1) / 4, one plan node each) spawned into a fresh lifecycle
// registry and terminated from the root; one iteration is the whole tree,
// its freeing left out.
// BM_AuditRecord: GovernanceAuditTrail::record from 8 threads into one
// trail; items are records.
//
// bench_governance.py sets the first beside the same registry in Python
// and reads the second's records per second.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "tamrix/governance/agent_lifecycle.hpp"
#include "tamrix/governance/audit_trail.hpp"

namespace {

namespace gov = quorvel::tamrix::governance;

constexpr int kAgents = 10'000;

void BM_SpawnTreeAndTerminate(benchmark::State& state) {
  std::vector<std::string> nodes;
  nodes.reserve(kAgents);
  for (int i = 0; i < kAgents; ++i) nodes.push_back("node-" + std::to_string(i));
  for (auto _ : state) {
    auto owned = std::make_unique<gov::AgentLifecycleManager>(kAgents);
    auto& m = *owned;
    std::vector<std::string> ids;
    ids.reserve(kAgents);
    for (int i = 0; i < kAgents; ++i) {
      std::optional<std::string> parent;
      if (i > 0) parent = ids[(i - 1) / 4];
      auto id = m.spawn_for_node(nodes[i], "spec", std::move(parent));
      if (!id) {
        state.SkipWithError("spawn refused");
        return;
      }
      ids.push_back(std::move(id.value()));
    }
    auto gone = m.terminate(ids[0], "done");
    if (!gone || gone.value().size() != kAgents - 1) {
      state.SkipWithError("terminate missed agents");
      return;
    }
    benchmark::DoNotOptimize(gone);
    // Freeing the tree is left out, as the Python peer's is.
    state.PauseTiming();
    owned.reset();
    ids.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kAgents);
}
BENCHMARK(BM_SpawnTreeAndTerminate)->Unit(benchmark::kMillisecond);

gov::GovernanceAuditTrail* g_trail = nullptr;

void BM_AuditRecord(benchmark::State& state) {
  if (state.thread_index() == 0) g_trail = new gov::GovernanceAuditTrail();
  const std::string agent = "0a000000-0000-4000-8000-00000000000" + std::to_string(state.thread_index() % 10);
  const quorvel::core::Value context(quorvel::core::ValueMap{{"parent_id", quorvel::core::Value(agent)}});
  for (auto _ : state) {
    benchmark::DoNotOptimize(g_trail->record(gov::GovernanceAuditEventType::GovernanceDecision, agent,
                                             "orphan detected and frozen", std::nullopt, context));
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    // Freed by the first thread once all have left the loop.
    delete g_trail;
    g_trail = nullptr;
  }
}
// A fixed count keeps the trail (which only grows) near 200 MB.
BENCHMARK(BM_AuditRecord)->Threads(8)->UseRealTime()->Iterations(100000);

}  // namespace

BENCHMARK_MAIN();
