// Per-level checkpoints on a long chain: one run of a 2,000-node chain
// (2,000 levels of one node that passes its value on) without checkpoints,
// with a checkpoint after every level handed to a store that keeps nothing
// ("taken": the runtime's share), into the in-memory store, and into the
// local checkpoint file (SqliteCheckpointStore on a temp file, WAL, SQLite's
// default synchronous FULL). Each iteration is one whole run on fresh stores.
//
// bench_checkpoint_chain.py runs this program and sets the figures side by
// side: memory against no checkpoints, and the file against Python's sqlite3
// writing the very checkpoint texts the run wrote (it reads them from the
// file the "local" case leaves at QUORVEL_BENCH_CHAIN_DB, when set).
#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/async/run_blocking.hpp"
#include "core/node/node.hpp"
#include "core/node/node_registry.hpp"
#include "core/runtime/runtime.hpp"
#include "core/workflow/workflow_builder.hpp"
#include "bench_support.hpp"
#include "stores/checkpoint/in_memory_checkpoint_store.hpp"
#include "stores/checkpoint/sqlite_checkpoint_store.hpp"

namespace qc = quorvel::core;
namespace qs = quorvel::stores;

namespace {

constexpr int kLevels = 2000;

using quorvel::bench::pass_params;
using quorvel::bench::PassNode;

std::shared_ptr<const qc::NodeRegistry> registry() {
  static const auto r = [] {
    auto reg = std::make_shared<qc::NodeRegistry>();
    qc::NodeMetadata meta;
    meta.type_name = "PassNode";
    meta.inputs = pass_params();
    meta.outputs = pass_params();
    (void)reg->register_factory(qc::make_node_factory(meta, [](qc::ValueMap) -> qc::NodeResult {
      return std::shared_ptr<const qc::Node>(std::make_shared<PassNode>());
    }));
    return std::shared_ptr<const qc::NodeRegistry>(reg);
  }();
  return r;
}

std::shared_ptr<const qc::Workflow> chain() {
  static const auto wf = [] {
    qc::WorkflowBuilder b;
    for (int i = 0; i < kLevels; ++i) {
      b.add_node("PassNode", "node" + std::to_string(i), {});
      if (i > 0) b.add_connection("node" + std::to_string(i - 1), "value", "node" + std::to_string(i), "value");
    }
    auto built = b.build(*registry());
    if (!built) std::abort();
    return *built;
  }();
  return wf;
}

std::string db_path() {
  if (const char* env = std::getenv("QUORVEL_BENCH_CHAIN_DB")) return env;
  return "/tmp/qv_bench_chain_" + std::to_string(getpid()) + ".db";
}

void remove_db(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path + suffix).c_str());
}

// Keeps nothing: with it, the figure is the runtime's own share of a
// checkpoint (taking it and handing it over), without any store's.
struct DiscardingStore final : qc::CheckpointStore {
  Task<std::string> save(qc::WorkflowCheckpoint c) override { co_return c.checkpoint_id; }
  Task<std::string> save_shared(qc::SharedCheckpoint c) override { co_return std::move(c.checkpoint_id); }
  Task<std::optional<qc::WorkflowCheckpoint>> load(std::string) override { co_return std::nullopt; }
  Task<std::optional<qc::WorkflowCheckpoint>> load_latest(std::string) override { co_return std::nullopt; }
  Task<std::vector<qc::WorkflowCheckpoint>> list_incomplete() override { co_return std::vector<qc::WorkflowCheckpoint>{}; }
  Task<void> delete_checkpoint(std::string) override { co_return quorvel::Result<void, qc::StoreError>{}; }
  Task<std::uint64_t> delete_run(std::string) override { co_return 0; }
  Task<std::uint64_t> gc(std::uint64_t) override { co_return 0; }
};
// `which`: "none", "taken", "memory" or "local".
void BM_Chain(benchmark::State& state, const std::string& which) {
  qc::RuntimeConfig config;
  if (which != "none") config.checkpoint_policy = qc::CheckpointPolicy::PerLevel;
  const std::string path = db_path();
  // A payload of some size, so that a checkpoint is more than its framing.
  const qc::ValueMap inputs{{"value", qc::Value(1)}};
  boost::asio::io_context io;
  for (auto _ : state) {
    state.PauseTiming();
    qc::RuntimeStores stores;
    if (which == "taken") stores.checkpoint = std::make_shared<DiscardingStore>();
    if (which == "memory") stores.checkpoint = std::make_shared<qs::InMemoryCheckpointStore>();
    if (which == "local") {
      remove_db(path);
      auto opened = qs::SqliteCheckpointStore::open(path);
      if (!opened) {
        state.SkipWithError(opened.error().c_str());
        break;
      }
      stores.checkpoint = std::shared_ptr<qc::CheckpointStore>(std::move(opened).value());
    }
    auto runtime = std::make_unique<qc::Runtime>(config, registry(), std::move(stores));
    state.ResumeTiming();
    auto result = quorvel::common::async::run_blocking(io, runtime->execute(chain(), inputs));
    if (!result || result->nodes_executed != static_cast<std::uint64_t>(kLevels)) {
      state.SkipWithError("run failed");
      break;
    }
    state.PauseTiming();
    runtime.reset();  // the stores go with it, outside the timing
    state.ResumeTiming();
  }
  // The file stays for the comparison when its path was given.
  if (which == "local" && std::getenv("QUORVEL_BENCH_CHAIN_DB") == nullptr) remove_db(path);
}

BENCHMARK_CAPTURE(BM_Chain, none, std::string("none"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Chain, taken, std::string("taken"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Chain, memory, std::string("memory"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Chain, local, std::string("local"))->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
