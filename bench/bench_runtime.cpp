// Engine overhead per node: a 1,000-node chain (1,000 levels of one node)
// and a 100x100 grid (100 levels of 100 nodes), of a node that only passes
// one value on, with and without in-memory stores (execution, history,
// per-level checkpoints; no idempotency). The pass node never waits; the
// "Waiting" cases use one that is a coroutine (it runs through the awaited
// step). The "per_node" counter is wall time per executed node.
//
// Fixed cost per run: execute of a one-node workflow whose node does
// nothing (a plain SyncNode; one that suspends on a timer already due), and
// of a ten-node chain, driven on an io_context of the calling thread.
//
// Spread: sixteen independent CPU-bound nodes (each about a millisecond of
// arithmetic) in one level against the same nodes in sixteen levels, on a
// pool of sixteen threads.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <cstdint>
#include <future>
#include <memory>
#include <string>

#include "common/async/run_blocking.hpp"
#include "core/node/node.hpp"
#include "core/node/node_registry.hpp"
#include "core/runtime/runtime.hpp"
#include "core/workflow/workflow_builder.hpp"
#include "bench_support.hpp"
#include "stores/checkpoint/in_memory_checkpoint_store.hpp"
#include "stores/execution/in_memory_execution_store.hpp"
#include "stores/history/in_memory_history_store.hpp"

namespace qc = quorvel::core;
namespace qs = quorvel::stores;

namespace {

using quorvel::bench::pass_params;
using quorvel::bench::PassNode;

class WaitingPassNode final : public qc::Node {
 public:
  std::string_view type_name() const override { return "WaitingPassNode"; }
  const std::vector<qc::ParamDef>& input_params() const override { return pass_params(); }
  const std::vector<qc::ParamDef>& output_params() const override { return pass_params(); }
  boost::asio::awaitable<quorvel::Result<qc::ValueMap, qc::NodeError>> execute(
      qc::ValueMap inputs, const qc::ExecutionContext&) const override {
    co_return inputs;
  }
};

// Suspends once on a timer already due, then gives its inputs back: the
// cheapest node that goes through the awaited step.
class SuspendingPassNode final : public qc::Node {
 public:
  std::string_view type_name() const override { return "SuspendingPassNode"; }
  const std::vector<qc::ParamDef>& input_params() const override { return pass_params(); }
  const std::vector<qc::ParamDef>& output_params() const override { return pass_params(); }
  boost::asio::awaitable<quorvel::Result<qc::ValueMap, qc::NodeError>> execute(
      qc::ValueMap inputs, const qc::ExecutionContext& ctx) const override {
    co_await ctx.clock().sleep_for(std::chrono::nanoseconds::zero());
    co_return inputs;
  }
};

// About a millisecond of arithmetic the compiler cannot drop: the result
// depends on the input and is the output.
class BusyNode final : public qc::SyncNode {
 public:
  std::string_view type_name() const override { return "BusyNode"; }
  const std::vector<qc::ParamDef>& input_params() const override { return pass_params(); }
  const std::vector<qc::ParamDef>& output_params() const override { return pass_params(); }
  quorvel::Result<qc::ValueMap, qc::NodeError> execute_now(qc::ValueMap inputs,
                                                          const qc::ExecutionContext&) const override {
    const qc::Value* v = inputs.get("value");
    std::uint64_t x = v != nullptr && v->as_integer() != nullptr ? static_cast<std::uint64_t>(*v->as_integer()) : 1;
    for (int i = 0; i < 1'500'000; ++i) x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    qc::ValueMap out;
    out.insert("value", qc::Value(static_cast<std::int64_t>(x >> 1)));
    return out;
  }
};

template <class N>
void register_type(qc::NodeRegistry& reg) {
  qc::NodeMetadata meta;
  meta.type_name = std::string(N().type_name());
  meta.inputs = pass_params();
  meta.outputs = pass_params();
  (void)reg.register_factory(qc::make_node_factory(
      meta, [](qc::ValueMap) -> qc::NodeResult { return std::shared_ptr<const qc::Node>(std::make_shared<N>()); }));
}

std::shared_ptr<const qc::NodeRegistry> registry() {
  static const auto r = [] {
    auto reg = std::make_shared<qc::NodeRegistry>();
    register_type<PassNode>(*reg);
    register_type<WaitingPassNode>(*reg);
    register_type<BusyNode>(*reg);
    register_type<SuspendingPassNode>(*reg);
    return std::shared_ptr<const qc::NodeRegistry>(reg);
  }();
  return r;
}

// `rows` levels of `width` nodes; node (r, i) is fed by node (r - 1, i).
std::shared_ptr<const qc::Workflow> grid(int rows, int width, const std::string& type = "PassNode") {
  qc::WorkflowBuilder b;
  auto id = [](int r, int i) { return "n" + std::to_string(r) + "_" + std::to_string(i); };
  for (int r = 0; r < rows; ++r) {
    for (int i = 0; i < width; ++i) {
      b.add_node(type, id(r, i), {});
      if (r > 0) b.add_connection(id(r - 1, i), "value", id(r, i), "value");
    }
  }
  auto wf = b.build(*registry());
  if (!wf) std::abort();
  return *wf;
}

qc::RuntimeStores in_memory_stores() {
  qc::RuntimeStores s;
  s.execution = std::make_shared<qs::InMemoryExecutionStore>();
  s.history = std::make_shared<qs::InMemoryHistoryStore>();
  s.checkpoint = std::make_shared<qs::InMemoryCheckpointStore>();
  return s;
}

void run_workflow(benchmark::State& state, int rows, int width, bool with_stores,
                  const std::string& type = "PassNode") {
  const auto wf = grid(rows, width, type);
  qc::RuntimeConfig config;
  config.max_concurrent_nodes = 16;
  if (with_stores) config.checkpoint_policy = qc::CheckpointPolicy::PerLevel;
  boost::asio::io_context io;
  auto runtime = std::make_unique<qc::Runtime>(config, registry(), with_stores ? in_memory_stores() : qc::RuntimeStores{});
  const qc::ValueMap inputs{{"value", qc::Value(1)}};
  for (auto _ : state) {
    auto result = quorvel::common::async::run_blocking(io, runtime->execute(wf, inputs));
    if (!result || result->nodes_executed != static_cast<std::uint64_t>(rows * width)) {
      state.SkipWithError("run failed");
      break;
    }
    benchmark::DoNotOptimize(result);
    if (with_stores) {
      // Fresh stores, so that what earlier runs left does not pile up.
      state.PauseTiming();
      runtime = std::make_unique<qc::Runtime>(config, registry(), in_memory_stores());
      state.ResumeTiming();
    }
  }
  state.counters["per_node"] = benchmark::Counter(static_cast<double>(rows) * width,
                                                  benchmark::Counter::kIsIterationInvariantRate |
                                                      benchmark::Counter::kInvert);
}

// Runs `task` on `pool` and waits for its value.
template <class T>
T wait_on(boost::asio::thread_pool& pool, boost::asio::awaitable<T> task) {
  std::promise<T> promise;
  auto done = promise.get_future();
  boost::asio::co_spawn(
      pool,
      [](boost::asio::awaitable<T> t, std::promise<T>& p) -> boost::asio::awaitable<void> {
        p.set_value(co_await std::move(t));
      }(std::move(task), promise),
      boost::asio::detached);
  return done.get();
}

// The grid on a pool of sixteen threads: the level's helpers take part.
void run_on_pool(benchmark::State& state, int rows, int width) {
  const auto wf = grid(rows, width);
  qc::RuntimeConfig config;
  config.max_concurrent_nodes = 16;
  boost::asio::thread_pool pool(16);
  qc::Runtime runtime(config, registry());
  const qc::ValueMap inputs{{"value", qc::Value(1)}};
  for (auto _ : state) {
    auto result = wait_on(pool, runtime.execute(wf, inputs));
    if (!result || result->nodes_executed != static_cast<std::uint64_t>(rows * width)) {
      state.SkipWithError("run failed");
      break;
    }
    benchmark::DoNotOptimize(result);
  }
  pool.join();
  state.counters["per_node"] = benchmark::Counter(static_cast<double>(rows) * width,
                                                  benchmark::Counter::kIsIterationInvariantRate |
                                                      benchmark::Counter::kInvert);
}

// Sixteen BusyNodes: `levels` 1 puts them side by side, 16 in a chain.
void run_spread(benchmark::State& state, int levels) {
  const int width = 16 / levels;
  const auto wf = grid(levels, width, "BusyNode");
  qc::RuntimeConfig config;
  config.max_concurrent_nodes = 16;
  boost::asio::thread_pool pool(16);
  qc::Runtime runtime(config, registry());
  const qc::ValueMap inputs{{"value", qc::Value(3)}};
  for (auto _ : state) {
    auto result = wait_on(pool, runtime.execute(wf, inputs));
    if (!result || result->nodes_executed != 16u) {
      state.SkipWithError("run failed");
      break;
    }
    benchmark::DoNotOptimize(result);
  }
  pool.join();
}

// One run at a time on the calling thread's io_context, as a small run
// from Python goes.
void run_small(benchmark::State& state, int length, const std::string& type) {
  const auto wf = grid(length, 1, type);
  boost::asio::io_context io;
  qc::Runtime runtime(qc::RuntimeConfig{}, registry());
  const qc::ValueMap inputs{{"value", qc::Value(1)}};
  for (auto _ : state) {
    auto result = quorvel::common::async::run_blocking(io, runtime.execute(wf, inputs));
    if (!result || result->nodes_executed != static_cast<std::uint64_t>(length)) {
      state.SkipWithError("run failed");
      break;
    }
    benchmark::DoNotOptimize(result);
  }
}

void BM_OneNode(benchmark::State& state) { run_small(state, 1, "PassNode"); }
void BM_OneNodeSuspending(benchmark::State& state) { run_small(state, 1, "SuspendingPassNode"); }
void BM_Chain10(benchmark::State& state) { run_small(state, 10, "PassNode"); }

void BM_Chain1000(benchmark::State& state) { run_workflow(state, 1000, 1, false); }
void BM_Chain1000Waiting(benchmark::State& state) { run_workflow(state, 1000, 1, false, "WaitingPassNode"); }
void BM_Grid100x100Waiting(benchmark::State& state) { run_workflow(state, 100, 100, false, "WaitingPassNode"); }
void BM_Grid100x100Pool(benchmark::State& state) { run_on_pool(state, 100, 100); }
void BM_Busy16OneLevel(benchmark::State& state) { run_spread(state, 1); }
void BM_Busy16SixteenLevels(benchmark::State& state) { run_spread(state, 16); }
void BM_Chain1000Stores(benchmark::State& state) { run_workflow(state, 1000, 1, true); }
void BM_Grid100x100(benchmark::State& state) { run_workflow(state, 100, 100, false); }
void BM_Grid100x100Stores(benchmark::State& state) { run_workflow(state, 100, 100, true); }

BENCHMARK(BM_OneNode)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_OneNodeSuspending)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Chain10)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Chain1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Chain1000Stores)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Grid100x100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Grid100x100Stores)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Chain1000Waiting)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Grid100x100Waiting)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Grid100x100Pool)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Busy16OneLevel)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Busy16SixteenLevels)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
