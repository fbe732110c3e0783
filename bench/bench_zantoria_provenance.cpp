// The provenance store on PostgreSQL (QUORVEL_TEST_POSTGRES_URL) and in
// memory: provenance_of of one artifact among 10,000 edges (one listing,
// ten edges back, one span into a no-op tracer), the artifact overlap over
// 100,000 events of one tenant, and rank_by_cosine of 10,000 candidates of
// 768 dimensions. bench_zantoria_provenance.py sets them beside asyncpg
// running the same SELECT, SQLAlchemy 1.4 Core with a Python groupby, and
// NumPy.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>

#include <boost/asio/io_context.hpp>

#include "bench_zantoria_support.hpp"
#include "zantoria/connection/zantoria.hpp"
#include "zantoria/express/express.hpp"
#include "zantoria/provenance/activation_overlap.hpp"
#include "zantoria/provenance/edges.hpp"
#include "zantoria/provenance/vector_literal.hpp"
#include "zantoria/provenance_models/provenance_models.hpp"

namespace {

namespace asio = boost::asio;
using namespace quorvel::zantoria;

// Times two provenance queries against PostgreSQL and one ranking of vectors held in memory. Store
// registers the provenance models, recreates two tables and fills them with generated rows for the
// tenant acme, which both queries then ask for. The result sizes those queries must return follow
// from the numbers used in the fill. The ranking builds its own random data and touches no
// database.
constexpr int kEdges = 10'000;
constexpr int kArtifacts = 1'000;  // ten edges each
constexpr int kEvents = 100'000;

// ex is set last, so it stays null when an earlier step fails, and error carries the reason to the
// benchmarks.
struct Store {
  asio::io_context io;
  std::shared_ptr<ZantoriaExpress> ex;
  std::string error;

  static asio::awaitable<bool> fill(std::shared_ptr<Zantoria> db) {
    // Rows of an earlier run would repeat the ids e1, e2 and so on and upset the expected counts,
    // so both tables are dropped before create_tables makes them again.
    for (const char* table : {"rag_derives_from_edges", "rag_artifact_activation_events"}) {
      auto dropped = co_await db->execute_statement(std::string("DROP TABLE IF EXISTS ") + table);
      if (!dropped) co_return false;
    }
    auto made = co_await db->create_tables();
    if (!made) co_return false;
    // The modulus spreads the edges evenly: artifact 7 gets g = 7, 1007 and so on up to 9007, ten
    // in all.
    auto edges = co_await db->execute_statement(
        "INSERT INTO rag_derives_from_edges (id, artifact, endpoint, emitted_by, tenant_id, created_at, updated_at) "
        "SELECT 'e' || g, '§artifact ' || (g % " + std::to_string(kArtifacts) + "), 'src::item_' || g || '(', "
        "'run/step', 'acme', now(), now() FROM generate_series(1, " + std::to_string(kEdges) + ") g");
    if (!edges) co_return false;
    // Each of the 1,000 artifact ids gets 100 events. Every eleventh event has no agent, 9,090 of
    // the 100,000, and the rest are spread over agent-0 to agent-36.
    auto events = co_await db->execute_statement(
        "INSERT INTO rag_artifact_activation_events (id, artifact_type, artifact_id, agent_id, session_id, "
        "timestamp, activation_schema_version, event_type, lifecycle_moment, observation_tier, producer, source_file, "
        "source_line, tenant_id, created_at, updated_at) "
        "SELECT gen_random_uuid()::text, 'skill', 'artifact-' || (g % 1000), "
        "CASE WHEN g % 11 = 0 THEN NULL ELSE 'agent-' || (g % 37) END, 's', now(), 1, 'activation', 'invoked', "
        "'observed', 'bench', 'events.jsonl', g, 'acme', now(), now() FROM generate_series(1, " +
        std::to_string(kEvents) + ") g");
    co_return static_cast<bool>(events);
  }

  explicit Store(const std::string& url) {
    auto connected = quorvel::bench::connect_for_express(io, url, false, error);
    if (!connected) return;
    // Registration must come before fill, whose create_tables call makes the tables of the
    // registered models.
    if (auto registered = provenance_models::register_rag_provenance_models(*connected); !registered) {
      error = registered.error().to_string();
      return;
    }
    if (!quorvel::bench::run_on(io, fill(connected))) {
      error = "table set-up failed";
      return;
    }
    ex = ZantoriaExpress::wrap(std::move(connected));
  }
};

Store* postgres() { return quorvel::bench::bench_for<Store>("QUORVEL_TEST_POSTGRES_URL", ""); }

using quorvel::bench::usable;

void BM_ProvenanceOfPostgres(benchmark::State& state) {
  Store* s = postgres();
  if (!usable(state, s)) return;
  int n = 0;
  for (auto _ : state) {
    // The counter walks the artifacts in turn, so 2,000 iterations ask for each one twice.
    auto edges = quorvel::bench::run_on(
        s->io, provenance::provenance_of(s->ex, "§artifact " + std::to_string(n++ % kArtifacts), std::string("acme")));
    if (!edges || edges->size() != kEdges / kArtifacts) {
      state.SkipWithError(edges ? "wrong edge count" : edges.error().to_string().c_str());
      return;
    }
    benchmark::DoNotOptimize(edges);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ArtifactOverlapPostgres(benchmark::State& state) {
  Store* s = postgres();
  if (!usable(state, s)) return;
  for (auto _ : state) {
    auto rows = quorvel::bench::run_on(
        s->io, provenance::aggregate_artifact_activation_overlap(s->ex, std::string("acme"), 5));
    // One row is expected for each artifact id. The number repeats the literal in g % 1000 of the
    // events insert, and the two must change together.
    if (!rows || rows->size() != 1000) {
      state.SkipWithError(rows ? "wrong key count" : rows.error().to_string().c_str());
      return;
    }
    benchmark::DoNotOptimize(rows);
  }
  // Counts the events covered, not the rows returned: 10 iterations report 1,000,000 items.
  state.SetItemsProcessed(state.iterations() * kEvents);
}

void BM_RankByCosine(benchmark::State& state) {
  constexpr std::size_t kCandidates = 10'000;
  constexpr std::size_t kDims = 768;
  // The fixed seed gives the same vectors on each run with the same standard library, so runs can
  // be compared.
  std::mt19937_64 gen(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<provenance::EmbeddingCandidate> candidates(kCandidates);
  for (std::size_t i = 0; i < kCandidates; ++i) {
    auto& c = candidates[i];
    c.id = "emb-" + std::to_string(i);
    c.target_id = "chunk-" + std::to_string(i);
    c.kind = "chunk";
    c.model = "m";
    c.space = "space";
    c.vector.resize(kDims);
    for (auto& x : c.vector) x = u(gen);
  }
  // The query starts as 768 zeros and gets its values on the next line; a zero vector has no
  // direction, so its cosine would be undefined.
  provenance::VectorQuery query{std::vector<double>(kDims), "space", 10};
  for (auto& x : query.vector) x = u(gen);
  for (auto _ : state) {
    auto ranked = provenance::rank_by_cosine(query, candidates, 10);
    if (!ranked || ranked->size() != 10) {
      state.SkipWithError("ranking failed");
      return;
    }
    benchmark::DoNotOptimize(ranked);
  }
  state.SetItemsProcessed(state.iterations() * kCandidates);
}

BENCHMARK(BM_ProvenanceOfPostgres)->Iterations(2'000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ArtifactOverlapPostgres)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RankByCosine)->Iterations(50)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
