// Checkpoint save throughput: one checkpoint of 50 node outputs of 1 KB
// each per save, with 1 and 16 concurrent writers, on PostgreSQL (the
// server in QUORVEL_TEST_POSTGRES_URL), SQLite (a temp file, through the
// shared-table store) and in memory. bench_checkpoint_store.py compares the
// PostgreSQL figure with a raw INSERT + COMMIT through psycopg.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

#include "common/async/run_blocking.hpp"
#include "common/sql/pool.hpp"
#include "common/uuid.hpp"
#include "stores/checkpoint/in_memory_checkpoint_store.hpp"
#include "stores/checkpoint/postgres_checkpoint_store.hpp"
#include "stores/sql_support/infra_schema.hpp"

namespace {

namespace asio = boost::asio;
using namespace quorvel;

// The payload comes to 50 x 1,024 = 51,200 bytes of text, before node names and framing.
core::WorkflowCheckpoint make_checkpoint() {
  core::WorkflowCheckpoint cp = core::WorkflowCheckpoint::create("bench-run", "0123456789abcdef");
  const std::string kilobyte(1024, 'x');
  for (int i = 0; i < 50; ++i) {
    cp.completed_nodes["node" + std::to_string(i)].insert("out", core::Value(std::string_view(kilobyte)));
  }
  cp.pending_node_ids = {"last"};
  return cp;
}

// Returns null when the server's URL is unset, the pool does not open or the schema cannot be set
// up; the caller turns that into a skipped benchmark. A name other than "memory" or "postgres"
// selects SQLite.
std::shared_ptr<core::CheckpointStore> open_store(const std::string& which) {
  if (which == "memory") return std::make_shared<stores::InMemoryCheckpointStore>();
  std::string url;
  if (which == "postgres") {
    const char* env = std::getenv("QUORVEL_TEST_POSTGRES_URL");
    if (env == nullptr) return nullptr;
    url = env;
  } else {
    const std::string path = "/tmp/qv_bench_checkpoints_" + std::to_string(getpid()) + ".db";
    url = "sqlite://" + path;
  }
  // Sixteen connections match the largest writer count registered below, so raising that count
  // alone would leave writers sharing connections.
  auto pool = common::sql::Pool::open(url, common::sql::PoolOptions{.max_connections = 16});
  if (!pool) return nullptr;
  asio::io_context io;
  // The tables must exist before the first save, so the schema is set up here, on an io_context
  // used for nothing else and outside the timing.
  if (!common::async::run_blocking(io, stores::ensure_schema(*pool))) return nullptr;
  return std::make_shared<stores::PostgresCheckpointStore>(*pool);
}

// Each iteration saves `writers` checkpoints at once, one per coroutine.
void BM_CheckpointSave(benchmark::State& state, const std::string& which) {
  auto store = open_store(which);
  if (!store) {
    state.SkipWithError("store unavailable (is QUORVEL_TEST_POSTGRES_URL set?)");
    return;
  }
  const int writers = static_cast<int>(state.range(0));
  const core::WorkflowCheckpoint base = make_checkpoint();
  asio::io_context io;
  std::atomic<int> failures{0};
  for (auto _ : state) {
    for (int w = 0; w < writers; ++w) {
      core::WorkflowCheckpoint cp = base;
      // A fresh id for each copy makes every save a new checkpoint instead of a repeat of the base
      // one. The copy and the id are part of the measured time.
      cp.checkpoint_id = common::uuid_v4();
      // The lambda is passed uncalled, so co_spawn keeps it, and the checkpoint it captured, alive
      // until the coroutine ends. The captures by reference hold because io.run() below returns
      // only after the spawned work is done.
      asio::co_spawn(
          io,
          [&, cp = std::move(cp)]() mutable -> asio::awaitable<void> {
            if (!co_await store->save(std::move(cp))) ++failures;
          },
          asio::detached);
    }
    io.run();
    // An io_context that has run out of work stays stopped. Without the restart, the next
    // iteration's run() would return at once and save nothing.
    io.restart();
  }
  if (failures.load() != 0) state.SkipWithError("a save failed");
  // Counts saves, not iterations: 10 iterations with 16 writers are 160 items.
  state.SetItemsProcessed(state.iterations() * writers);
}

// Rates use wall-clock time, since CPU time would leave out the waiting on a server or disk.
BENCHMARK_CAPTURE(BM_CheckpointSave, postgres, std::string("postgres"))->Arg(1)->Arg(16)->UseRealTime();
BENCHMARK_CAPTURE(BM_CheckpointSave, sqlite, std::string("sqlite"))->Arg(1)->Arg(16)->UseRealTime();
BENCHMARK_CAPTURE(BM_CheckpointSave, memory, std::string("memory"))->Arg(1)->Arg(16)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
