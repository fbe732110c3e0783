// The layer-3 records on their hot paths: the plan check plus the ordering
// into levels of a 10,000-step plan (a random DAG of about 30,000 edges),
// and one inherited read through eight ancestor scopes under glob
// projections.
//
// bench_l3_records.py runs this program on the graph it also gives its
// Python peer (QUORVEL_L3_GRAPH: a file of "from to" lines, nodes n0 ..
// n9999); run alone it makes a graph of the same shape itself.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "tamrix/l3/context_scope.hpp"
#include "tamrix/l3/plan.hpp"
#include "tamrix/l3/topo_sort.hpp"

namespace {

using namespace quorvel::tamrix::l3;

constexpr int kNodes = 10000;

std::vector<std::pair<int, int>> graph_edges() {
  std::vector<std::pair<int, int>> edges;
  if (const char* path = std::getenv("QUORVEL_L3_GRAPH")) {
    std::ifstream in(path);
    int a, b;
    while (in >> a >> b) edges.emplace_back(a, b);
    if (edges.empty()) throw std::runtime_error("QUORVEL_L3_GRAPH holds no edges");
    return edges;
  }
  std::mt19937 rng(30000);
  while (edges.size() < 30000) {
    int a = static_cast<int>(rng() % kNodes), b = static_cast<int>(rng() % kNodes);
    if (a == b) continue;
    if (a > b) std::swap(a, b);
    edges.emplace_back(a, b);
  }
  return edges;
}

void BM_PlanValidateAndTopoSort(benchmark::State& state) {
  const auto edges = graph_edges();
  Plan plan = Plan::create("bench");
  std::vector<std::string> ids;
  for (int i = 0; i < kNodes; ++i) {
    ids.push_back("n" + std::to_string(i));
    (void)plan.add_node(PlanNode::of(ids.back(), AgentSpec{}));
  }
  DependencyMap deps;
  for (const auto& [a, b] : edges) {
    plan.add_edge(PlanEdge::data(ids[a], ids[b]));
    deps[ids[b]].push_back(ids[a]);
  }
  for (auto _ : state) {
    auto valid = plan.validate();
    auto levels = topo_sort(ids, deps);
    if (!valid.ok() || !levels.ok()) state.SkipWithError("the bench graph must be a valid DAG");
    benchmark::DoNotOptimize(levels);
  }
}
BENCHMARK(BM_PlanValidateAndTopoSort)->Unit(benchmark::kMillisecond);

void BM_ScopeReadThroughEightLevels(benchmark::State& state) {
  ContextScope scope = ContextScope::root("0f8fad5b-d9cb-469f-a165-70867728950e");
  (void)scope.set("user.profile.name", quorvel::core::Value("Alice"));
  for (int level = 0; level < 8; ++level) {
    (void)scope.set("level" + std::to_string(level) + ".note", quorvel::core::Value(level));
    auto read = ScopeProjection::create({"user.*", "level*", "config.{a,b}"}, {"user.password"});
    auto child = scope.create_child("1b4e28ba-2fa1-41d2-883f-0016d3cca427", std::move(*read),
                                    ScopeProjection::unrestricted());
    scope = std::move(*child);
  }
  for (auto _ : state) {
    const ContextValue* v = scope.get("user.profile.name");
    if (v == nullptr) state.SkipWithError("the inherited key must be visible");
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_ScopeReadThroughEightLevels);

}  // namespace

BENCHMARK_MAIN();
