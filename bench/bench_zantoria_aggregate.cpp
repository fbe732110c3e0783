// The express object's count_by over 1,000,000 rows and its single upserts,
// on PostgreSQL (QUORVEL_TEST_POSTGRES_URL). count_by is the whole call:
// frame, statement, one SELECT ... GROUP BY on the read pool, fifty records
// decoded and masked. An upsert is the INSERT ... ON CONFLICT DO UPDATE and
// the row read back by key on the same connection; keys cycle over 1,000, so
// after the first pass every call takes the update branch.
// bench_zantoria_aggregate.py sets them beside psycopg, the SQLAlchemy 1.4
// ORM's group_by and SQLAlchemy's on_conflict_do_update.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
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

// Fixed iteration counts for the two benchmarks. With 1,000 keys, 10,000 upserts touch each key
// ten times.
constexpr int kCountCalls = 20;
constexpr int kUpserts = 10'000;

// Setup runs wholly in the constructor, which returns early at the first failure it sees and
// leaves ex without its models or unset. io is declared first so that it is destroyed last, after
// the express object whose work runs on it.
struct Bench {
  asio::io_context io;
  std::shared_ptr<ZantoriaExpress> ex;
  std::string error;

  // Runs the steps strictly in order and stops at the first one that fails, giving its error text;
  // an empty string means success. The drops come first so that rows from an earlier run cannot
  // change the counts. The series 1 to 1,000,000 taken modulo 50 gives 50 categories of 20,000
  // rows each, and ANALYZE then refreshes the planner's statistics after the load.
  static asio::awaitable<std::string> fill(std::shared_ptr<Zantoria> db) {
    const char* steps[] = {
        "DROP TABLE IF EXISTS qv_bench_agg_orders",
        "DROP TABLE IF EXISTS qv_bench_agg_upserts",
        "CREATE TABLE qv_bench_agg_orders (id BIGSERIAL PRIMARY KEY, category TEXT NOT NULL, qty BIGINT NOT NULL)",
        "INSERT INTO qv_bench_agg_orders (category, qty) SELECT 'cat' || (g % 50), g % 7 FROM generate_series(1, 1000000) g",
        "ANALYZE qv_bench_agg_orders",
    };
    for (const char* s : steps) {
      auto done = co_await db->execute_statement(s);
      if (!done) co_return done.error().to_string();
    }
    co_return std::string();
  }

  explicit Bench(const std::string& url) {
    auto connected = quorvel::bench::connect_for_express(io, url, true, error);
    if (!connected) return;
    // fill gets its own copy of the shared pointer, because connected is still needed for wrap
    // below.
    error = quorvel::bench::run_on(io, fill(connected));
    if (!error.empty()) return;
    ex = ZantoriaExpress::wrap(std::move(connected));
    auto orders = ModelDefinition::create("Order", "qv_bench_agg_orders").value();
    // Each field call consumes the definition and gives back a result holding the extended one,
    // hence the move and the reassignment.
    orders = std::move(orders).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
    orders = std::move(orders).field("category", FieldType::text(), FieldOptions().classification(DataClassification::Public)).value();
    orders = std::move(orders).field("qty", FieldType::integer(), FieldOptions().classification(DataClassification::Public)).value();
    auto items = ModelDefinition::create("Item", "qv_bench_agg_upserts").value();
    items = std::move(items).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
    items = std::move(items).field("name", FieldType::text(), FieldOptions().classification(DataClassification::Public)).value();
    items = std::move(items).field("qty", FieldType::integer(), FieldOptions().classification(DataClassification::Public)).value();
    // The loop goes over pointers so that each definition can be moved into the registration;
    // neither may be used afterwards.
    for (auto* m : {&orders, &items}) {
      if (auto registered = quorvel::bench::run_on(io, ex->register_model(std::move(*m))); !registered) {
        error = registered.error().to_string();
        return;
      }
    }
  }
};

Bench* postgres() { return quorvel::bench::bench_for<Bench>("QUORVEL_TEST_POSTGRES_URL", ""); }

bool usable(benchmark::State& state, Bench* b) {
  return quorvel::bench::usable(state, b, "QUORVEL_TEST_POSTGRES_URL is not set");
}

void BM_CountByPostgres(benchmark::State& state) {
  Bench* b = postgres();
  if (!usable(state, b)) return;
  for (auto _ : state) {
    auto groups =
        quorvel::bench::run_on(b->io, b->ex->aggregate("Order", express::AggregateQuery::count_by("category")));
    // The size is read only when the call succeeded. Fifty is the number of categories fill
    // creates, so the two must change together.
    if (!groups || groups->size() != 50) {
      state.SkipWithError(groups ? "wrong group count" : groups.error().to_string().c_str());
      return;
    }
    benchmark::DoNotOptimize(groups);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_UpsertPostgres(benchmark::State& state) {
  Bench* b = postgres();
  if (!usable(state, b)) return;
  std::int64_t i = 0;
  for (auto _ : state) {
    ++i;
    // Keys run from 1 to 1,000: i = 1 gives 2, i = 999 gives 1,000 and i = 1,000 gives 1. qty
    // takes the running count, so a repeated key gets a new value to store.
    ValueMap in{{"id", Value(i % 1000 + 1)}, {"name", Value("item")}, {"qty", Value(i)}};
    auto row = quorvel::bench::run_on(b->io, b->ex->upsert("Item", std::move(in)));
    if (!row) {
      state.SkipWithError(row.error().to_string().c_str());
      return;
    }
    benchmark::DoNotOptimize(row);
  }
  state.SetItemsProcessed(state.iterations());
}

// Real time is used because the calling thread spends much of each call waiting for the server,
// which its CPU time would not show.
BENCHMARK(BM_CountByPostgres)->Iterations(kCountCalls)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UpsertPostgres)->Iterations(kUpserts)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
