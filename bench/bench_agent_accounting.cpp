// The agent framework's accounting and manifests.
//
// BM_CostRecord: one CostTracker::record of a priced model under a budget
// limit (lookup, cost, compare-exchange on the total, token totals, the
// record log), no metrics recorder installed. BM_ManifestParse: one
// AgentManifest::from_toml_str of a manifest with every field and a
// governance table, validation included.
//
// bench_agent_accounting.py sets each beside its Python peer.
#include <benchmark/benchmark.h>

#include <string>

#include "tamrix/budget/cost_tracker.hpp"
#include "tamrix/manifest/agent_manifest.hpp"

namespace {

namespace tamrix = quorvel::tamrix;

// The same manifest the Python peer reads.
constexpr const char* kManifest = R"(name = "research-agent"
version = "1.4.2"
module = "agents.research"
class_name = "ResearchAgent"
description = "Finds and summarises sources for a question."
capabilities = ["research", "summarise", "cite"]
tools = ["web_search", "fetch_page", "pdf_reader"]
models = ["gpt-4o", "claude-3-5-sonnet"]

[governance]
posture = "Supervised"
constraints = "envelopes/research.toml"
max_budget_microdollars = 5000000
)";

void BM_CostRecord(benchmark::State& state) {
  tamrix::CostConfig prices;
  (void)prices.set_model_pricing("gpt-4o", {2.5e-6, 1e-5});
  (void)prices.set_model_pricing("claude-3-5-sonnet", {3e-6, 1.5e-5});
  (void)prices.set_default_pricing({1e-6, 2e-6});
  tamrix::CostTracker tracker(prices, 1e12);
  const tamrix::TokenUsage usage{1200, 300, 1500};
  for (auto _ : state) {
    auto r = tracker.record("gpt-4o", usage);
    benchmark::DoNotOptimize(r);
  }
}
// As many calls as the peer makes, so both logs grow alike.
BENCHMARK(BM_CostRecord)->Iterations(200000);

void BM_ManifestParse(benchmark::State& state) {
  for (auto _ : state) {
    auto m = tamrix::AgentManifest::from_toml_str(kManifest);
    if (!m.ok()) state.SkipWithError("manifest refused");
    benchmark::DoNotOptimize(m);
  }
}
BENCHMARK(BM_ManifestParse);

}  // namespace

BENCHMARK_MAIN();
