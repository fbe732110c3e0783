// Blocking raw execution fetching a whole table, and the leak detector's
// checkout plus check-in from many threads. bench_zantoria_raw_blocking.py
// prepares the tables and sets the fetches beside psycopg, asyncpg and
// sqlite3.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "zantoria/connection/raw_blocking.hpp"
#include "zantoria/leak/leak_detector.hpp"

namespace {

using quorvel::zantoria::Zantoria;
using quorvel::zantoria::ZantoriaConfig;

// Times fetching a whole table through the blocking raw call, on PostgreSQL and SQLite, and the
// leak detector's checkout and check-in pair. connect_env builds the address from an environment
// variable and returns null both when the variable is unset or empty and when the connection
// fails, and fetch_all turns that null into a skipped run. The detector part uses no database.
std::shared_ptr<Zantoria> connect_env(const char* var, const char* prefix) {
  const char* v = std::getenv(var);
  if (v == nullptr || *v == '\0') return nullptr;
  auto cfg = ZantoriaConfig::for_url(std::string(prefix) + v);
  cfg.test_mode = true;
  cfg.pool_size = quorvel::zantoria::PoolSize::fixed(2);
  auto db = Zantoria::connect_blocking(std::move(cfg));
  return db ? *db : nullptr;
}

void fetch_all(benchmark::State& state, const std::shared_ptr<Zantoria>& db, const char* sql) {
  if (!db) {
    state.SkipWithError("database not configured");
    return;
  }
  std::size_t rows = 0;
  for (auto _ : state) {
    auto r = quorvel::zantoria::execute_raw_blocking(*db, sql, {});
    // r is the outcome of the call and *r the row set, so both are tested before size() is asked
    // for.
    if (!r || !*r) {
      state.SkipWithError("query failed");
      return;
    }
    // Overwritten, not added up, so the counter shows the rows of one fetch.
    rows = (*r)->size();
    benchmark::DoNotOptimize(rows);
  }
  state.counters["rows"] = static_cast<double>(rows);
}

void BM_RawBlockingFetchPostgres(benchmark::State& state) {
  // Connected once, at the first call; a null result is kept too and not tried again.
  static auto db = connect_env("QUORVEL_TEST_POSTGRES_URL", "");
  fetch_all(state, db, "SELECT id, v, s FROM qv_bench_zconn");
}
BENCHMARK(BM_RawBlockingFetchPostgres)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RawBlockingFetchSqlite(benchmark::State& state) {
  static auto db = connect_env("QV_BENCH_SQLITE_PATH", "sqlite://");
  fetch_all(state, db, "SELECT id, v, s FROM qv_bench_raw");
}
BENCHMARK(BM_RawBlockingFetchSqlite)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LeakCheckoutCheckin(benchmark::State& state) {
  // Static initialisation is thread-safe, so the 16 threads of the second run share one detector.
  static auto detector = std::make_shared<quorvel::zantoria::LeakDetector>(std::chrono::seconds(30));
  for (auto _ : state) {
    // Each id is handed back before the next is taken, so a thread has at most one checkout open.
    const auto id = detector->checkout("bench");
    detector->checkin(id);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LeakCheckoutCheckin)->Threads(1)->Threads(16)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
