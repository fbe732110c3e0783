// The express object's list and update on PostgreSQL
// (QUORVEL_TEST_POSTGRES_URL): list of a 10,000-row table (one SELECT on the
// read pool, every row decoded and masked), and update of one row by key
// (the UPDATE, the cache invalidation, the row read back, the write event).
// bench_zantoria_list_update.py sets them beside psycopg with dict_row,
// SQLAlchemy 1.4 Core and Django 3.2's save().
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>

#include "bench_support.hpp"
#include "bench_zantoria_support.hpp"
#include "zantoria/connection/zantoria.hpp"
#include "zantoria/express/express.hpp"
#include "zantoria/express/list.hpp"

namespace {

namespace asio = boost::asio;
using quorvel::core::Value;
using quorvel::core::ValueMap;
using namespace quorvel::zantoria;

// Times one express object at listing a whole table and at changing single rows of it. Bench
// connects, refills the table and registers the model before timing starts; both benchmarks reach
// it through postgres() and test it with usable(). The updates change only the name of existing
// rows, so the row count that the list checks stays as it was.
constexpr std::int64_t kRows = 10'000;
constexpr const char* kTable = "qv_bench_list_items";

// error is the field to test: ex is set before the model is registered, so a non-null ex can still
// belong to a failed set-up. io is declared first and so destroyed last, after ex.
struct Bench {
  asio::io_context io;
  std::shared_ptr<ZantoriaExpress> ex;
  std::string error;

  // The table refilled with kRows rows in one statement.
  static asio::awaitable<bool> fill(std::shared_ptr<Zantoria> db) {
    const std::string table(kTable);
    // Dropping the table also drops the sequence behind its BIGSERIAL key, so ids start again at
    // 1. BM_UpdatePostgres counts on ids 1 to kRows being there.
    auto dropped = co_await db->execute_statement("DROP TABLE IF EXISTS " + table);
    if (!dropped) co_return false;
    auto made = co_await db->execute_statement("CREATE TABLE " + table +
                                               " (id BIGSERIAL PRIMARY KEY, name TEXT NOT NULL, email TEXT NOT NULL,"
                                               " age BIGINT NOT NULL)");
    if (!made) co_return false;
    // id is left to the sequence, and mod(g, 90) gives ages 0 to 89: g = 90 gets 0 and g = 10,000
    // gets 10.
    auto filled = co_await db->execute_statement(
        "INSERT INTO " + table + " (name, email, age) SELECT 'user' || g, 'user' || g || '@example.com', mod(g, 90) "
        "FROM generate_series(1, " + std::to_string(kRows) + ") g");
    co_return static_cast<bool>(filled);
  }

  explicit Bench(const std::string& url) {
    auto connected = quorvel::bench::connect_for_express(io, url, false, error);
    if (!connected) return;
    if (!quorvel::bench::run_on(io, fill(connected))) {
      error = "table set-up failed";
      return;
    }
    ex = ZantoriaExpress::wrap(std::move(connected));
    using DC = DataClassification;
    auto m = ModelDefinition::create("Item", kTable).value();
    m = std::move(m).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
    m = std::move(m).field("name", FieldType::text(), FieldOptions().classification(DC::Public)).value();
    m = std::move(m).field("email", FieldType::text(), FieldOptions().classification(DC::Public)).value();
    m = std::move(m).field("age", FieldType::integer(), FieldOptions().classification(DC::Public)).value();
    if (auto registered = quorvel::bench::run_on(io, ex->register_model(std::move(m))); !registered) {
      error = registered.error().to_string();
    }
  }
};

Bench* postgres() { return quorvel::bench::bench_for<Bench>("QUORVEL_TEST_POSTGRES_URL", ""); }

// Null is tested before error is read. On false the skip has already been reported, and the caller
// has only to return.
bool usable(benchmark::State& state, Bench* b) {
  if (b != nullptr && b->error.empty()) return true;
  state.SkipWithError(b == nullptr ? "database not configured" : b->error.c_str());
  return false;
}

void BM_ListPostgres(benchmark::State& state) {
  Bench* b = postgres();
  if (!usable(state, b)) return;
  for (auto _ : state) {
    auto rows = quorvel::bench::run_on(b->io, b->ex->list("Item", express::ListQuery{}));
    // A short list would pass for a fast one, so a count other than kRows ends the run as an
    // error.
    if (!rows || static_cast<std::int64_t>(rows->size()) != kRows) {
      state.SkipWithError(rows ? "wrong row count" : rows.error().to_string().c_str());
      return;
    }
    benchmark::DoNotOptimize(rows);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_UpdatePostgres(benchmark::State& state) {
  Bench* b = postgres();
  if (!usable(state, b)) return;
  std::int64_t n = 0;
  for (auto _ : state) {
    // n runs through the keys and wraps: 0 gives id 1, 9,999 gives 10,000 and 10,000 gives 1
    // again. The increment waits for the patch line, so key and name come from the same n, as when
    // row 1 becomes renamed0.
    const Value id(n % kRows + 1);
    ValueMap patch{{"name", Value("renamed" + std::to_string(n++))}};
    auto row = quorvel::bench::run_on(b->io, b->ex->update("Item", id, std::move(patch)));
    if (!row) {
      state.SkipWithError(row.error().to_string().c_str());
      return;
    }
    benchmark::DoNotOptimize(row);
  }
  state.SetItemsProcessed(state.iterations());
}

// Wall time is used because waiting for the server costs this thread no CPU time.
BENCHMARK(BM_ListPostgres)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UpdatePostgres)->Iterations(5'000)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
