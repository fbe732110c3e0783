// The database object's raw queries on the test PostgreSQL: a point read by
// key through execute_raw_params, and 100,000 rows as row maps.
// bench/bench_zantoria_connection.py runs this program and sets its figures
// beside asyncpg and psycopg on the same table. Needs
// QUORVEL_TEST_POSTGRES_URL (scripts/services.sh).
#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>

#include <cstdlib>
#include <string>

#include "common/sql/connection.hpp"
#include "zantoria/connection/zantoria.hpp"
#include "bench_support.hpp"

namespace {

namespace asio = boost::asio;
using quorvel::core::Value;
using quorvel::zantoria::Zantoria;
using quorvel::zantoria::ZantoriaConfig;

constexpr int kRows = 100000;
constexpr const char* kTable = "qv_bench_zconn";

using quorvel::bench::run_on;

struct Fixture {
  asio::io_context io;
  std::shared_ptr<Zantoria> db;
  std::string error;

  Fixture() {
    const char* url = std::getenv("QUORVEL_TEST_POSTGRES_URL");
    if (url == nullptr || *url == '\0') {
      error = "QUORVEL_TEST_POSTGRES_URL is not set";
      return;
    }
    // The table the Python peers read too; made here when it is missing.
    auto conn = quorvel::common::sql::Connection::open(url);
    if (!conn) {
      error = "cannot connect";
      return;
    }
    auto made = conn->exec(std::string("CREATE TABLE IF NOT EXISTS ") + kTable +
                           " (id int8 PRIMARY KEY, v int8 NOT NULL, s text NOT NULL)");
    auto filled = conn->exec(std::string("INSERT INTO ") + kTable +
                             " SELECT i, i * 7, 'row-' || i FROM generate_series(1, " + std::to_string(kRows) +
                             ") i ON CONFLICT DO NOTHING");
    if (!made || !filled) {
      error = "cannot create the table";
      return;
    }
    auto cfg = ZantoriaConfig::for_url(url);
    cfg.test_mode = true;  // no lightweight pool: the bench uses the primary alone
    auto connected = run_on(io, Zantoria::connect(cfg));
    if (!connected) {
      error = connected.error().to_string();
      return;
    }
    db = *connected;
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_PointReadByKey(benchmark::State& state) {
  auto& f = fixture();
  if (!f.db) return state.SkipWithError(f.error.c_str());
  const std::string sql = std::string("SELECT v, s FROM ") + kTable + " WHERE id = ?";
  std::int64_t i = 0;
  for (auto _ : state) {
    const std::int64_t key = 1 + (i++ * 7919) % kRows;
    auto rows = run_on(f.io, f.db->execute_raw_params(sql, {Value(key)}));
    if (!rows || rows->size() != 1) return state.SkipWithError("point read failed");
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_PointReadByKey)->UseRealTime()->MinTime(1.0);

void BM_Fetch100kRows(benchmark::State& state) {
  auto& f = fixture();
  if (!f.db) return state.SkipWithError(f.error.c_str());
  const std::string sql = std::string("SELECT id, v, s FROM ") + kTable;
  for (auto _ : state) {
    auto rows = run_on(f.io, f.db->execute_raw(sql));
    if (!rows || rows->size() != kRows) return state.SkipWithError("fetch failed");
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_Fetch100kRows)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
