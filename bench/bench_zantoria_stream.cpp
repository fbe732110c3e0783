// Row streams over a large table: every row read chunk by chunk, each row's
// key summed so that no side skips its decoding. bench_zantoria_stream.py
// prepares the tables, runs this program and sets its figures beside a
// psycopg named cursor, SQLAlchemy's yield_per and sqlite3 in the same run.
// Needs QUORVEL_TEST_POSTGRES_URL (scripts/services.sh) for the PostgreSQL
// rows and QV_BENCH_SQLITE_PATH for the SQLite one; a part whose variable is
// missing reports an error and is left out.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "zantoria/connection/zantoria.hpp"
#include "bench_support.hpp"

namespace {

namespace asio = boost::asio;
using quorvel::bench::run_on;
using quorvel::zantoria::RowStream;
using quorvel::zantoria::Zantoria;
using quorvel::zantoria::ZantoriaConfig;

constexpr const char* kSql = "SELECT id, v, s FROM qv_bench_stream";
constexpr std::uint64_t kChunk = 1000;

struct Fixture {
  asio::io_context io;
  std::shared_ptr<Zantoria> db;
  std::string error;

  Fixture(const char* var, const char* prefix) {
    const char* v = std::getenv(var);
    if (v == nullptr || *v == '\0') {
      error = std::string(var) + " is not set";
      return;
    }
    auto cfg = ZantoriaConfig::for_url(std::string(prefix) + v);
    cfg.test_mode = true;
    cfg.pool_size = quorvel::zantoria::PoolSize::fixed(2);
    auto connected = run_on(io, Zantoria::connect(cfg));
    if (!connected) {
      error = connected.error().to_string();
      return;
    }
    db = *connected;
  }
};

Fixture& postgres() {
  static Fixture f("QUORVEL_TEST_POSTGRES_URL", "");
  return f;
}

Fixture& sqlite() {
  static Fixture f("QV_BENCH_SQLITE_PATH", "sqlite://");
  return f;
}

double peak_rss_mib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// Drains one stream; the number of rows, or an error text.
std::optional<std::string> drain(Fixture& f, bool keyset, std::uint64_t& rows, std::int64_t& key_sum) {
  auto opened = keyset ? run_on(f.io, f.db->stream_keyset(kSql, "id", {}, kChunk))
                       : run_on(f.io, f.db->stream(kSql, {}, kChunk));
  if (!opened) return opened.error().to_string();
  RowStream s = std::move(*opened);
  rows = 0;
  key_sum = 0;
  for (;;) {
    auto chunk = run_on(f.io, s.next_batch());
    if (!chunk) return chunk.error().to_string();
    if (chunk->empty()) break;
    for (const auto& row : *chunk) {
      const auto* id = row.get("id");
      if (id == nullptr || !id->as_integer()) return std::string("row without an integer id");
      key_sum += *id->as_integer();
    }
    rows += chunk->size();
  }
  if (auto closed = run_on(f.io, s.close()); !closed) return closed.error().to_string();
  return std::nullopt;
}

void stream_all(benchmark::State& state, Fixture& f, bool keyset) {
  if (!f.db) return state.SkipWithError(f.error.c_str());
  std::uint64_t rows = 0;
  std::int64_t key_sum = 0;
  const double rss_before = peak_rss_mib();
  for (auto _ : state) {
    if (auto failed = drain(f, keyset, rows, key_sum)) return state.SkipWithError(failed->c_str());
    benchmark::DoNotOptimize(key_sum);
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["peak_rss_mib"] = peak_rss_mib();
  state.counters["peak_rss_growth_mib"] = peak_rss_mib() - rss_before;
}

void BM_StreamPostgres(benchmark::State& state) { stream_all(state, postgres(), false); }
BENCHMARK(BM_StreamPostgres)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_StreamKeysetPostgres(benchmark::State& state) { stream_all(state, postgres(), true); }
BENCHMARK(BM_StreamKeysetPostgres)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_StreamKeysetSqlite(benchmark::State& state) { stream_all(state, sqlite(), true); }
BENCHMARK(BM_StreamKeysetSqlite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
