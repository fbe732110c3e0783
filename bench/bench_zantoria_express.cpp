// The express object's create, 10,000 calls per round, on SQLite (a file)
// and, when QUORVEL_TEST_POSTGRES_URL is set, PostgreSQL. Each call is the
// whole operation: frame, one INSERT that returns the stored row, decoding
// and masking.
// bench_zantoria_express.py sets it beside asyncpg, Django and sqlite3
// doing an INSERT and then a SELECT by the new key.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>

#include "bench_zantoria_support.hpp"
#include "zantoria/connection/zantoria.hpp"
#include "zantoria/express/express.hpp"

namespace {

namespace asio = boost::asio;
using quorvel::core::Value;
using quorvel::core::ValueMap;
using namespace quorvel::zantoria;

constexpr int kCalls = 10'000;

struct Bench {
  asio::io_context io;
  std::shared_ptr<ZantoriaExpress> ex;
  std::string error;

  // The shared_ptr is taken by value, so the coroutine frame keeps the database object alive while
  // the statement is awaited.
  static asio::awaitable<bool> drop_table(std::shared_ptr<Zantoria> db) {
    auto dropped = co_await db->execute_statement("DROP TABLE IF EXISTS qv_bench_express_users");
    co_return static_cast<bool>(dropped);
  }

  explicit Bench(const std::string& url) {
    auto connected = quorvel::bench::connect_for_express(io, url, true, error);
    if (!connected) return;
    // The drop comes before register_model, so a table left by an earlier run, with its rows, is
    // gone by the time the model is registered.
    if (!quorvel::bench::run_on(io, drop_table(connected))) {
      error = "drop table";
      return;
    }
    // The connection is handed over here; from now on the model and the creates go through ex.
    ex = ZantoriaExpress::wrap(std::move(connected));
    auto m = ModelDefinition::create("User", "qv_bench_express_users").value();
    m = std::move(m).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
    m = std::move(m).field("name", FieldType::text(), FieldOptions().required().classification(DataClassification::Public)).value();
    m = std::move(m).field("email", FieldType::text(), FieldOptions().required().classification(DataClassification::Public)).value();
    // The last step, so a failure only records the error and needs no early return.
    if (auto registered = quorvel::bench::run_on(io, ex->register_model(std::move(m))); !registered) {
      error = registered.error().to_string();
    }
  }
};

Bench* bench_for(const char* var, const char* prefix) { return quorvel::bench::bench_for<Bench>(var, prefix); }

void create_users(benchmark::State& state, Bench* b) {
  if (!quorvel::bench::usable(state, b)) return;
  for (auto _ : state) {
    // Built anew for each call because create is given the map by move. The cost of building it is
    // part of the measured time.
    ValueMap in{{"name", Value("user")}, {"email", Value("user@example.com")}};
    auto made = quorvel::bench::run_on(b->io, b->ex->create("User", std::move(in)));
    // Tells a failed call from one that succeeded without returning a key. The temporary string
    // behind c_str lives until the SkipWithError call ends.
    if (!made || made->get("id") == nullptr) {
      state.SkipWithError(made ? "no key read back" : made.error().to_string().c_str());
      return;
    }
    benchmark::DoNotOptimize(made);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_CreateSqlite(benchmark::State& state) { create_users(state, bench_for("QV_BENCH_SQLITE_PATH", "sqlite://")); }
void BM_CreatePostgres(benchmark::State& state) { create_users(state, bench_for("QUORVEL_TEST_POSTGRES_URL", "")); }

// A fixed count makes both databases insert the same 10,000 rows, whatever their speed. Wall time
// includes the wait for the database, which this thread's CPU time would mostly miss.
BENCHMARK(BM_CreateSqlite)->Iterations(kCalls)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_CreatePostgres)->Iterations(kCalls)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
