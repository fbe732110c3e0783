// Migrations: the schema diff of 50 registered models against their live
// tables on the test PostgreSQL (one introspection statement per model),
// and the checksum of 1 MB of statements. bench/bench_zantoria_migration.py
// runs this program and sets the diff beside SQLAlchemy's MetaData.reflect
// of the same tables. Needs QUORVEL_TEST_POSTGRES_URL (scripts/services.sh).
#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>

#include <string>

#include "zantoria/connection/zantoria.hpp"
#include "zantoria/migration/diff.hpp"
#include "zantoria/migration/naming.hpp"
#include "bench_zantoria_support.hpp"

namespace {

namespace asio = boost::asio;
using namespace quorvel::zantoria;

// Times a schema diff that should find nothing to change, and the checksum of a generated
// statement list. The fixture registers the models and creates their tables on first use, outside
// the timed loop, and the diff then compares those same models with the tables made from them. The
// checksum needs no database.
constexpr int kModels = 50;
constexpr const char* kSchema = "qv_bench_zmig";

using quorvel::bench::run_on;

// The index keeps names and tables apart, from M0 on mig_t0 to M49 on mig_t49.
ModelDefinition bench_model(int i) {
  auto m = ModelDefinition::create("M" + std::to_string(i), "mig_t" + std::to_string(i)).value();
  m = std::move(m).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  m = std::move(m).field("name", FieldType::text()).value();
  m = std::move(m).field("email", FieldType::text(), FieldOptions().unique()).value();
  m = std::move(m).field("score", FieldType::float_()).value();
  m = std::move(m).field("active", FieldType::boolean()).value();
  m = std::move(m).field("created_at", FieldType::timestamp(), FieldOptions().nullable()).value();
  m = std::move(m).field("payload", FieldType::json(), FieldOptions().nullable()).value();
  m = std::move(m).field("owner", FieldType::integer(), FieldOptions().nullable()).value();
  return m;
}

// The schema the Python peer reflects too.
struct Fixture : quorvel::bench::FreshSchemaDb {
  Fixture() : FreshSchemaDb(kSchema, "") {
    if (!db) return;
    // create_tables is handed no models and works from the registered ones, so registration has to
    // come first.
    for (int i = 0; i < kModels; ++i) {
      if (!db->register_model(bench_model(i))) {
        error = "register failed";
        return;
      }
    }
    if (auto made = run_on(io, db->create_tables()); !made) error = made.error().to_string();
  }
};

Fixture& fixture() {
  // Built at the first call and kept, so repeated calls of the benchmark function reuse the same
  // tables.
  static Fixture f;
  return f;
}

void BM_DiffSchema50Models(benchmark::State& state) {
  auto& f = fixture();
  if (!f.error.empty()) {
    state.SkipWithError(f.error.c_str());
    return;
  }
  const auto models = f.db->models();
  for (auto _ : state) {
    auto diff = run_on(f.io, migration::diff_schema(models, f.db));
    // The tables come straight from these models, so a difference means that the set-up or the
    // comparison went wrong, and the run ends as an error.
    if (!diff || !diff->empty()) {
      state.SkipWithError(diff ? "unexpected differences" : diff.error().to_string().c_str());
      return;
    }
    benchmark::DoNotOptimize(diff);
  }
}
BENCHMARK(BM_DiffSchema50Models)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Checksum1MB(benchmark::State& state) {
  std::vector<std::string> statements;
  std::size_t bytes = 0;
  // bytes grows by one more than each statement's length: the first has 68 characters and adds 69.
  // The loop ends at the first total of 1,048,576 or more. Table numbers repeat after 97, so i =
  // 100 gives table_3 and column_100.
  for (int i = 0; bytes < (1u << 20); ++i) {
    statements.push_back("ALTER TABLE \"table_" + std::to_string(i % 97) + "\" ADD COLUMN \"column_" +
                         std::to_string(i) + "\" TEXT NOT NULL DEFAULT ''");
    bytes += statements.back().size() + 1;
  }
  for (auto _ : state) benchmark::DoNotOptimize(migration::checksum(statements));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_Checksum1MB)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
