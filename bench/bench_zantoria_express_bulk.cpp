// The express object's bulk create, 100,000 rows per run (one INSERT while
// the rows' parameters fit one statement, else several in one transaction;
// every stored row returned as a record), on SQLite and (when
// QUORVEL_TEST_POSTGRES_URL is set) PostgreSQL; and its bulk upsert of
// 1,000 records on PostgreSQL (one transaction, one guarded upsert per
// record; after the first round every record updates).
// bench_zantoria_express_bulk.py sets them beside sqlite3's executemany,
// asyncpg's COPY, the SQLAlchemy ORM's add_all and SQLAlchemy's
// on_conflict_do_update.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "bench_zantoria_support.hpp"
#include "zantoria/express/express.hpp"

namespace {

namespace asio = boost::asio;
using quorvel::bench::run_on;
using quorvel::core::Value;
using quorvel::core::ValueMap;
using namespace quorvel::zantoria;

constexpr int kRows = 100'000;
constexpr int kUpserts = 1000;

// Holds the connection together with the input for both benchmarks, so that the 100,000 row maps
// are built once in the constructor and not in the timed loops.
struct Bench {
  asio::io_context io;
  std::shared_ptr<ZantoriaExpress> ex;
  std::vector<ValueMap> items;
  std::vector<ValueMap> upserts;
  std::string error;

  // Takes the SQL by value, so the text lives in the coroutine frame while it is awaited, even
  // when the caller passed a temporary. Used for the drops during set-up and for emptying the
  // table before each bulk create.
  static asio::awaitable<bool> statement(std::shared_ptr<Zantoria> db, std::string sql) {
    auto done = co_await db->execute_statement(sql);
    co_return static_cast<bool>(done);
  }

  explicit Bench(const std::string& url) {
    auto connected = quorvel::bench::connect_for_express(io, url, false, error);
    if (!connected) return;
    // connected is copied and not moved, because the drops below still use it.
    ex = ZantoriaExpress::wrap(connected);
    auto m = ModelDefinition::create("Row", "qv_bench_express_bulk").value();
    m = std::move(m).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
    m = std::move(m).field("name", FieldType::text(), FieldOptions().required().classification(DataClassification::Public)).value();
    m = std::move(m).field("email", FieldType::text(), FieldOptions().required().classification(DataClassification::Public)).value();
    m = std::move(m).field("score", FieldType::integer(), FieldOptions().classification(DataClassification::Public)).value();
    auto item = ModelDefinition::create("Item", "qv_bench_express_upsert").value();
    item = std::move(item).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
    item = std::move(item).field("name", FieldType::text(), FieldOptions().classification(DataClassification::Public)).value();
    item = std::move(item).field("qty", FieldType::integer(), FieldOptions().classification(DataClassification::Public)).value();
    // Both old tables go before the models are registered and create_tables runs, so neither rows
    // nor columns of an earlier run remain.
    for (const char* table : {"qv_bench_express_bulk", "qv_bench_express_upsert"}) {
      if (!run_on(io, statement(connected, std::string("DROP TABLE IF EXISTS ") + table))) {
        error = "drop table";
        return;
      }
    }
    // Pointers let the loop visit both definitions without copying them into the list. Both have
    // to be registered before the create_tables call below, which takes its tables from the
    // registered models.
    for (ModelDefinition* def : {&m, &item}) {
      if (auto r = run_on(io, ex->register_model(*def)); !r) {
        error = r.error().to_string();
        return;
      }
    }
    if (auto made = run_on(io, ex->create_tables()); !made) {
      error = made.error().to_string();
      return;
    }
    items.reserve(kRows);
    for (int i = 0; i < kRows; ++i) {
      // No id is given, so the database assigns the key, and the same maps can be inserted again
      // in a later run.
      items.push_back(ValueMap{{"name", Value("user " + std::to_string(i))},
                               {"email", Value("user" + std::to_string(i) + "@example.com")},
                               {"score", Value(i)}});
    }
    for (int i = 1; i <= kUpserts; ++i) {
      // Here the id is given, from 1 to 1000, since it is what a later round matches to update a
      // row instead of inserting it.
      upserts.push_back(ValueMap{{"id", Value(i)}, {"name", Value("item")}, {"qty", Value(i)}});
    }
  }
};

Bench* bench_for(const char* var, const char* prefix) { return quorvel::bench::bench_for<Bench>(var, prefix); }

using quorvel::bench::usable;

void bulk_create(benchmark::State& state, Bench* b) {
  if (!usable(state, b)) return;
  for (auto _ : state) {
    // Emptying the table and copying the input stay outside the measured time. The delete comes
    // first so that each run inserts into a table without live rows.
    state.PauseTiming();
    (void)run_on(b->io, Bench::statement(b->ex->handle(), "DELETE FROM qv_bench_express_bulk"));
    std::vector<ValueMap> items = b->items;  // O(1) copies of shared maps
    state.ResumeTiming();
    auto r = run_on(b->io, b->ex->bulk_create("Row", std::move(items)));
    // Compares the number of returned records with the number sent, so a call that succeeds but
    // answers with fewer rows is not reported as a timing.
    if (!r || r->size() != static_cast<std::size_t>(kRows)) {
      state.SkipWithError(r ? "bulk create answered the wrong rows" : r.error().to_string().c_str());
      return;
    }
  }
  // Counts rows and not calls: one iteration adds 100,000 items, so the rate reads as rows per
  // second.
  state.SetItemsProcessed(state.iterations() * kRows);
}

void bulk_upsert(benchmark::State& state, Bench* b) {
  if (!usable(state, b)) return;
  for (auto _ : state) {
    state.PauseTiming();
    // The call takes its vector by move, so each round gets a copy and b->upserts stays whole for
    // the next one. The table is not emptied in between, unlike in bulk_create, which is what
    // turns later rounds into updates.
    std::vector<ValueMap> records = b->upserts;
    state.ResumeTiming();
    auto r = run_on(b->io, b->ex->bulk_upsert("Item", std::move(records)));
    // The success count has to equal kUpserts, so a record that did not go through stops the
    // benchmark instead of making it look faster.
    if (!r || r->succeeded != kUpserts) {
      state.SkipWithError(r ? "bulk upsert counted wrong" : r.error().to_string().c_str());
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kUpserts);
}

void BM_ExpressBulkCreateSqlite(benchmark::State& state) {
  bulk_create(state, bench_for("QV_BENCH_SQLITE_PATH", "sqlite://"));
}
void BM_ExpressBulkCreatePostgres(benchmark::State& state) {
  bulk_create(state, bench_for("QUORVEL_TEST_POSTGRES_URL", ""));
}
void BM_ExpressBulkUpsertPostgres(benchmark::State& state) {
  bulk_upsert(state, bench_for("QUORVEL_TEST_POSTGRES_URL", ""));
}

// One iteration is already 100,000 rows, so the count is fixed at 1 instead of letting the library
// search for one. Wall time is reported, as much of the work happens in the PostgreSQL server's
// own process for the runs below.
BENCHMARK(BM_ExpressBulkCreateSqlite)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExpressBulkCreatePostgres)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExpressBulkUpsertPostgres)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
