// Building (validating, ordering and levelling) a 10,000-node workflow.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "core/node/node.hpp"
#include "core/node/node_registry.hpp"
#include "core/workflow/workflow_builder.hpp"

namespace qc = quorvel::core;

namespace {

// A node with no declared parameters that hands its inputs straight back. The benchmarks here only
// build workflows, so execute does not run.
class PassNode final : public qc::Node {
 public:
  std::string_view type_name() const override { return "PassNode"; }
  const std::vector<qc::ParamDef>& input_params() const override { return params_; }
  const std::vector<qc::ParamDef>& output_params() const override { return params_; }
  boost::asio::awaitable<quorvel::Result<qc::ValueMap, qc::NodeError>> execute(
      qc::ValueMap inputs, const qc::ExecutionContext&) const override {
    co_return inputs;
  }

 private:
  std::vector<qc::ParamDef> params_;
};

const qc::NodeRegistry& registry() {
  // The lambda fills the static once, on the first call from a timing loop, and later builds reuse
  // the same registry.
  static const qc::NodeRegistry r = [] {
    qc::NodeRegistry reg;
    qc::NodeMetadata meta;
    meta.type_name = "PassNode";
    (void)reg.register_factory(qc::make_node_factory(
        meta, [](qc::ValueMap) -> qc::NodeResult { return std::shared_ptr<const qc::Node>(std::make_shared<PassNode>()); }));
    return reg;
  }();
  return r;
}

// A layered DAG: `n` nodes in rows of 100, each node fed by two nodes of the
// row above.
qc::WorkflowBuilder layered_builder(int n) {
  qc::WorkflowBuilder b;
  for (int i = 0; i < n; ++i) b.add_node("PassNode", "n" + std::to_string(i), qc::ValueMap{{"i", i}});
  // Nodes 0 to 99 form the first row and take no inputs, so linking starts at 100.
  for (int i = 100; i < n; ++i) {
    b.add_connection("n" + std::to_string(i - 100), "out", "n" + std::to_string(i), "a");
    // The second feed is the upper neighbour one column to the right, wrapping at the row's end:
    // node 250 is fed by 150 and 151, node 199 by 99 and 0.
    b.add_connection("n" + std::to_string(i - 100 + (i % 100 == 99 ? -99 : 1)), "out", "n" + std::to_string(i), "b");
  }
  return b;
}

void BM_BuildLayered10k(benchmark::State& state) {
  // The builder is filled once, outside the timing. Its 9,900 fed nodes give 19,800 connections
  // over 100 rows.
  const qc::WorkflowBuilder b = layered_builder(10000);
  for (auto _ : state) {
    auto wf = b.build(registry());
    if (!wf) state.SkipWithError("build failed");
    benchmark::DoNotOptimize(wf);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 10000);
}
BENCHMARK(BM_BuildLayered10k)->Unit(benchmark::kMillisecond);

// The deepest shape for the same node count: 9,999 connections in a single line, so every node but
// the first waits on exactly one other.
void BM_BuildChain10k(benchmark::State& state) {
  qc::WorkflowBuilder b;
  for (int i = 0; i < 10000; ++i) b.add_node("PassNode", "n" + std::to_string(i), {});
  for (int i = 1; i < 10000; ++i) b.add_connection("n" + std::to_string(i - 1), "out", "n" + std::to_string(i), "in");
  for (auto _ : state) {
    auto wf = b.build(registry());
    benchmark::DoNotOptimize(wf);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 10000);
}
BENCHMARK(BM_BuildChain10k)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
