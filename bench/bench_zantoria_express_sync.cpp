// ZantoriaExpressSync from a plain thread: create (one INSERT that returns
// the stored row) and read by key (one SELECT), 10,000 calls
// per round, on SQLite (a file) and, when QUORVEL_TEST_POSTGRES_URL is set,
// PostgreSQL; and the bridge alone, run_blocking of an operation that is
// ready at once. bench_zantoria_express_sync.py sets them beside psycopg,
// sqlite3 and Django 3.2 running the same statements.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "bench_zantoria_support.hpp"
#include "zantoria/express_sync/express_sync.hpp"

namespace {

using quorvel::core::Value;
using quorvel::core::ValueMap;
using namespace quorvel::zantoria;

constexpr int kCalls = 10'000;
constexpr const char* kTable = "qv_bench_sync_users";

// Has no io_context, unlike an asynchronous caller, because the calls on sync return finished
// results. sync and key are optional because they have no value until the constructor has reached
// them; error says whether it got through.
struct Bench {
  std::optional<ZantoriaExpressSync> sync;
  std::optional<Value> key;
  std::string error;

  explicit Bench(const std::string& url) {
    auto made = ZantoriaExpressSync::create_new(url, true);
    if (!made) {
      error = made.error().to_string();
      return;
    }
    sync.emplace(std::move(*made));
    auto tx = sync->transaction();
    // The checks run from left to right: a transaction that did not open is never dereferenced,
    // and a failed drop is not committed. The drop takes effect only with the commit, before the
    // model is registered.
    if (!tx || !tx->execute_raw(std::string("DROP TABLE IF EXISTS ") + kTable) || !tx->commit()) {
      error = "drop table";
      return;
    }
    auto m = ModelDefinition::create("User", kTable).value();
    m = std::move(m).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
    m = std::move(m).field("name", FieldType::text(), FieldOptions().required().classification(DataClassification::Public)).value();
    m = std::move(m).field("email", FieldType::text(), FieldOptions().required().classification(DataClassification::Public)).value();
    if (auto registered = sync->register_model(std::move(m)); !registered) {
      error = registered.error().to_string();
      return;
    }
    // Stores one row so that read_users has something to fetch even when the create benchmarks are
    // filtered out.
    auto first = sync->create("User", ValueMap{{"name", Value("user")}, {"email", Value("user@example.com")}});
    if (!first) {
      error = first.error().to_string();
      return;
    }
    // The key of that row, copied out of the record; each read asks for this one key.
    key = *first->get("id");
  }
};

Bench* bench_for(const char* var, const char* prefix) { return quorvel::bench::bench_for<Bench>(var, prefix); }

using quorvel::bench::usable;

void create_users(benchmark::State& state, Bench* b) {
  if (!usable(state, b)) return;
  for (auto _ : state) {
    // The map is built inside the loop, so its cost counts towards each call.
    auto made = b->sync->create("User", ValueMap{{"name", Value("user")}, {"email", Value("user@example.com")}});
    if (!made || made->get("id") == nullptr) {
      state.SkipWithError(made ? "no key read back" : made.error().to_string().c_str());
      return;
    }
    benchmark::DoNotOptimize(made);
  }
  state.SetItemsProcessed(state.iterations());
}

void read_users(benchmark::State& state, Bench* b) {
  if (!usable(state, b)) return;
  for (auto _ : state) {
    auto got = b->sync->read("User", *b->key);
    // Two levels to check: got is empty when the call failed, and *got is empty when the call
    // worked but found no row.
    if (!got || !*got) {
      state.SkipWithError(got ? "row missing" : got.error().to_string().c_str());
      return;
    }
    benchmark::DoNotOptimize(got);
  }
  state.SetItemsProcessed(state.iterations());
}

// Returns its value without awaiting anything, so timing it through run_blocking shows the cost of
// the bridge and the coroutine, without database work.
boost::asio::awaitable<quorvel::Result<int, ZantoriaError>> ready(int v) { co_return v; }

void BM_BridgeReady(benchmark::State& state) {
  auto rt = express_sync::PrivateRuntime::build().value();
  int sum = 0;
  // Adds 1 for each call, so 100,000 iterations give 100,000, well within an int. The runtime is
  // built before the loop and is not part of the time.
  for (auto _ : state) sum += *express_sync::run_blocking(*rt, ready(1));
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}

void BM_CreateSqlite(benchmark::State& state) { create_users(state, bench_for("QV_BENCH_SQLITE_PATH", "sqlite://")); }
void BM_ReadSqlite(benchmark::State& state) { read_users(state, bench_for("QV_BENCH_SQLITE_PATH", "sqlite://")); }
void BM_CreatePostgres(benchmark::State& state) { create_users(state, bench_for("QUORVEL_TEST_POSTGRES_URL", "")); }
void BM_ReadPostgres(benchmark::State& state) { read_users(state, bench_for("QUORVEL_TEST_POSTGRES_URL", "")); }

// The bridge benchmark needs no database, so it runs even when neither variable is set. Wall time
// matters for all five, since a blocked caller uses hardly any CPU time while it waits.
BENCHMARK(BM_BridgeReady)->Iterations(100'000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_CreateSqlite)->Iterations(kCalls)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ReadSqlite)->Iterations(kCalls)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_CreatePostgres)->Iterations(kCalls)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ReadPostgres)->Iterations(kCalls)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
