// The activation drain into PostgreSQL (QUORVEL_TEST_POSTGRES_URL): 100,000
// event lines in ten files, each round under a fresh tenant so every line
// is an insert; and the corpus coverage measure over 100,000 and 1,000,000
// chunks in memory, to show it stays linear. bench_zantoria_drain.py sets
// the drain beside a Python loop of json.loads and psycopg inserts.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>

#include "bench_support.hpp"
#include "bench_zantoria_support.hpp"
#include "zantoria/connection/zantoria.hpp"
#include "zantoria/express/express.hpp"
#include "zantoria/provenance/coverage.hpp"
#include "zantoria/provenance/drain.hpp"
#include "zantoria/provenance_models/provenance_models.hpp"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace quorvel::zantoria;

constexpr int kLines = 100'000;
constexpr int kFiles = 10;

struct Sink {
  asio::io_context io;
  std::shared_ptr<Zantoria> db;
  fs::path dir;
  std::string error;

  // Needs the provenance models registered first, because create_tables is called without any
  // statements of its own. Dropping the table also drops its index, so the plain CREATE UNIQUE
  // INDEX below does not meet one left by an earlier run.
  static asio::awaitable<bool> prepare(std::shared_ptr<Zantoria> db) {
    auto dropped = co_await db->execute_statement("DROP TABLE IF EXISTS rag_artifact_activation_events");
    if (!dropped) co_return false;
    auto made = co_await db->create_tables();
    if (!made) co_return false;
    // The events' key, as the store's migration makes it.
    auto key = co_await db->execute_statement(
        "CREATE UNIQUE INDEX rag_artifact_events_key ON rag_artifact_activation_events (tenant_id, source_file, "
        "source_line)");
    co_return static_cast<bool>(key);
  }

  explicit Sink(const std::string& url) {
    db = quorvel::bench::connect_for_express(io, url, false, error);
    if (!db) return;
    if (auto registered = provenance_models::register_rag_provenance_models(*db); !registered) {
      error = registered.error().to_string();
      return;
    }
    if (!quorvel::bench::run_on(io, prepare(db))) {
      error = "table set-up failed";
      return;
    }
    dir = fs::temp_directory_path() / "qv_bench_drain";
    // Clears files of an earlier run. Any extra line in the directory could change the number of
    // inserts, which the benchmark compares with exactly kLines.
    fs::remove_all(dir);
    fs::create_directories(dir);
    // Ten files of 10,000 lines each. Each stream closes at the end of its pass, so the lines are
    // written out before a drain reads them.
    for (int f = 0; f < kFiles; ++f) {
      std::ofstream out(dir / ("session-" + std::to_string(f) + ".jsonl"));
      for (int i = 0; i < kLines / kFiles; ++i) {
        // Within a file each artifact id appears 10 times. As 1000 and 37 share no factor, a pair
        // of artifact and agent would repeat only after 37,000 lines, so no pair occurs twice in
        // one file.
        out << R"({"artifact_type":"skill","artifact_id":"artifact-)" << (i % 1000)
            << R"(","agent_id":"agent-)" << (i % 37)
            << R"(","session_id":"s","timestamp":"2026-01-02T03:04:05Z","lifecycle_moment":"pre-tool-use",)"
            << R"("observation_tier":"observed","activation_schema_version":1})" << '\n';
      }
    }
  }
};

Sink* postgres() { return quorvel::bench::bench_for<Sink>("QUORVEL_TEST_POSTGRES_URL", ""); }

void BM_DrainPostgres(benchmark::State& state) {
  Sink* s = postgres();
  if (s == nullptr || !s->error.empty()) {
    state.SkipWithError(s == nullptr ? "database not configured" : s->error.c_str());
    return;
  }
  // Static, so the number goes on rising if the benchmark function is called again. Rows of
  // earlier rounds stay in the table, and a tenant used twice would meet the unique key on tenant,
  // file and line.
  static int round = 0;
  for (auto _ : state) {
    auto summary = quorvel::bench::run_on(
        s->io, provenance::drain_artifact_activation_events(s->db, "bench-" + std::to_string(round++), s->dir));
    if (!summary || summary->inserted != static_cast<std::uint64_t>(kLines)) {
      state.SkipWithError(summary ? "wrong insert count" : summary.error().to_string().c_str());
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}

// The chunks and statuses are built before the timed loop and reused by each iteration, so only
// measure_corpus is timed.
void BM_MeasureCorpus(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::vector<provenance::ChunkRow> chunks;
  chunks.reserve(n);
  provenance::StatusMap statuses;
  for (std::size_t i = 0; i < n; ++i) {
    // 100 chunks a source, two chunks a span, a third of them uncovered.
    const std::string entry = "entry-" + std::to_string(i % 3000);
    // For example, i = 250 gives entry-250, source-2 and loc-25, which it shares with i = 251.
    chunks.push_back({entry, "source-" + std::to_string(i / 100), "loc-" + std::to_string((i % 100) / 2),
                      quorvel::core::Value(static_cast<std::int64_t>(i % 7))});
    // Entries 0 to 1999 get a status and 2000 to 2999 get none. From i = 3000 on the entries
    // repeat and emplace leaves the stored status alone, so the map stays at 2000 entries for
    // either corpus size.
    if (i % 3000 < 2000) statuses.emplace(entry, provenance::CoverageStatus::Distilled);
  }
  for (auto _ : state) {
    auto sources = provenance::measure_corpus("scope", chunks, statuses);
    benchmark::DoNotOptimize(sources);
  }
  // Counting chunks makes the two sizes comparable: with linear cost, items per second stay about
  // the same for both.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
}

BENCHMARK(BM_DrainPostgres)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MeasureCorpus)->Arg(100'000)->Arg(1'000'000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
