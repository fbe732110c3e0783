// Express read by key on PostgreSQL (QUORVEL_TEST_POSTGRES_URL): a point
// read that misses (no query cache), one served by the cache, 100 reads in
// flight at once on a pool of 10, and the building of a WHERE clause with
// its tenant splice and placeholder rendering. bench_zantoria_read.py sets
// them beside psycopg fetchone, an asyncpg pool and SQLAlchemy 1.4's
// compile() of the same filter.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "bench_support.hpp"
#include "zantoria/express/express.hpp"
#include "zantoria/express/filter.hpp"
#include "zantoria/express/sql_text.hpp"

namespace {

namespace asio = boost::asio;
using quorvel::core::Value;
using quorvel::core::ValueMap;
using namespace quorvel::zantoria;

// Times reads by key with and without a query cache, a batch of overlapping reads, and the text
// work behind a filtered SELECT. Each database benchmark opens its own Bench through open_or_skip,
// which refills the table with ids 1 to kRows before timing starts and closes the express object
// when the benchmark ends. The filter benchmark uses an unregistered model and no connection.
constexpr int kRows = 1000;
constexpr int kConcurrent = 100;

using quorvel::bench::run_on;

ModelDefinition item_model() {
  auto m = ModelDefinition::create("Item", "qv_bench_read").value();
  m = std::move(m).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  m = std::move(m).field("name", FieldType::text(), FieldOptions().classification(DataClassification::Public)).value();
  return std::move(m).field("email", FieldType::text(), FieldOptions().classification(DataClassification::Public)).value();
}

// Members are destroyed in reverse order, so ex goes before the io it runs on. error is empty only
// when the whole set-up succeeded.
struct Bench {
  asio::io_context io;
  std::shared_ptr<ZantoriaExpress> ex;
  std::string error;

  Bench(const std::string& url, bool cache) {
    auto cfg = ZantoriaConfig::for_url(url);
    cfg.test_mode = true;
    cfg.auto_migrate = true;
    cfg.pool_size = PoolSize::fixed(10);
    cfg.enable_query_cache = cache;
    cfg.query_cache_ttl_secs = 0;  // no expiry during a run
    auto connected = run_on(io, Zantoria::connect(cfg));
    if (!connected) {
      error = connected.error().to_string();
      return;
    }
    ex = ZantoriaExpress::wrap(std::move(*connected));
    // The drop must precede registration: no CREATE is issued here, and the insert below relies on
    // register_model, with auto_migrate set, to leave a fresh table.
    auto dropped = run_on(io, ex->handle()->execute_statement("DROP TABLE IF EXISTS qv_bench_read"));
    auto registered = run_on(io, ex->register_model(item_model()));
    if (!dropped || !registered) {
      error = !dropped ? dropped.error().to_string() : registered.error().to_string();
      return;
    }
    auto filled = run_on(io, ex->handle()->execute_statement(
                                "INSERT INTO qv_bench_read (id, name, email) SELECT g, 'user', 'user@example.com' "
                                "FROM generate_series(1, " + std::to_string(kRows) + ") g"));
    if (!filled) error = filled.error().to_string();
  }
  // close() is a coroutine and needs io to run it, so it is driven here, while both members still
  // exist. ex is null when the connection failed.
  ~Bench() {
    if (ex) run_on(io, [](std::shared_ptr<ZantoriaExpress> e) -> asio::awaitable<bool> {
      co_await e->close();
      co_return true;
    }(ex));
  }
};

// A null return means the skip is already reported. With MinTime the library may call a benchmark
// function several times to settle the iteration count, and each call connects and refills the
// table anew, outside the timed loop.
std::unique_ptr<Bench> open_or_skip(benchmark::State& state, bool cache) {
  const char* url = std::getenv("QUORVEL_TEST_POSTGRES_URL");
  if (url == nullptr) {
    state.SkipWithError("QUORVEL_TEST_POSTGRES_URL is not set");
    return nullptr;
  }
  auto b = std::make_unique<Bench>(url, cache);
  if (!b->error.empty()) {
    state.SkipWithError(b->error.c_str());
    return nullptr;
  }
  return b;
}

void read_loop(benchmark::State& state, Bench& b, bool same_key) {
  std::int64_t i = 0;
  for (auto _ : state) {
    // Keys cycle through the table: i = 0 reads id 1, 999 reads 1000 and 1000 reads 1 again. With
    // same_key it is id 1 throughout, the row that BM_ReadHitPostgres warms.
    const std::int64_t key = same_key ? 1 : i++ % kRows + 1;
    auto r = run_on(b.io, b.ex->read("Item", Value(key)));
    if (!r || !*r) {
      state.SkipWithError(r ? "row missing" : r.error().to_string().c_str());
      return;
    }
    benchmark::DoNotOptimize(r);
  }
}

void BM_ReadMissPostgres(benchmark::State& state) {
  auto b = open_or_skip(state, false);
  if (b) read_loop(state, *b, false);
}
BENCHMARK(BM_ReadMissPostgres)->UseRealTime()->MinTime(1.0);

void BM_ReadHitPostgres(benchmark::State& state) {
  auto b = open_or_skip(state, true);
  if (!b) return;
  // This untimed read puts the row in the cache, so that the first timed read can be a hit as
  // well.
  auto warm = run_on(b->io, b->ex->read("Item", Value(1)));
  if (!warm || !*warm) return state.SkipWithError("warm-up read failed");
  read_loop(state, *b, true);
}
BENCHMARK(BM_ReadHitPostgres)->UseRealTime()->MinTime(1.0);

// Parameters taken by value live in the coroutine frame, so ex stays alive until the read ends. An
// error and a missing row both give false.
asio::awaitable<bool> read_one(std::shared_ptr<ZantoriaExpress> ex, std::int64_t key) {
  std::string model = "Item";
  auto r = co_await ex->read(std::move(model), Value(key));
  co_return r && *r;
}

// One iteration: 100 reads started together on one thread, all awaited.
void BM_Read100ConcurrentPostgres(benchmark::State& state) {
  auto b = open_or_skip(state, false);
  if (!b) return;
  // The first iteration reads ids 1 to 100, the next 101 to 200, and the eleventh starts at 1
  // again.
  int offset = 0;
  for (auto _ : state) {
    int done = 0, failed = 0;
    for (int k = 0; k < kConcurrent; ++k) {
      // The handler refers to done and failed on this stack frame, so the iteration must not end
      // before all reads have reported. Failures are therefore only counted here and tested after
      // the wait.
      asio::co_spawn(b->io, read_one(b->ex, (offset + k) % kRows + 1), [&](std::exception_ptr e, bool ok) {
        ++done;
        if (e || !ok) ++failed;
      });
    }
    while (done < kConcurrent) {
      // Earlier run_on calls may have left io stopped, and run_one on a stopped context returns at
      // once without running anything, so without the restart this loop would never end.
      if (b->io.stopped()) b->io.restart();
      b->io.run_one();
    }
    offset += kConcurrent;
    if (failed != 0) return state.SkipWithError("a concurrent read failed");
  }
}
BENCHMARK(BM_Read100ConcurrentPostgres)->UseRealTime()->MinTime(1.0);

// The filter parsed, rendered, spliced with the tenant and numbered:
// status = 'open', 18 <= age <= 65, owner IN (a, b), tenant org.
void BM_WhereBuildAndSplice(benchmark::State& state) {
  auto m = ModelDefinition::create("Note", "notes").value();
  m = std::move(m).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  m = std::move(m).field("org", FieldType::text()).value();
  m = std::move(m).field("age", FieldType::integer()).value();
  m = std::move(m).field("owner", FieldType::text()).value();
  m = std::move(m).field("status", FieldType::text()).value();
  m = std::move(m).multi_tenant_on("org").value();
  // Set by hand, as this model is not registered with a database; the condition and placeholder
  // steps below both take it.
  m.dialect = DatabaseDialect::Postgres;
  const Value filter(ValueMap{{"status", Value("open")},
                              {"age", Value(ValueMap{{"$gte", Value(18)}, {"$lte", Value(65)}})},
                              {"owner", Value(ValueMap{{"$in", Value(quorvel::core::Array{Value("a"), Value("b")})}})}});
  const quorvel::zantoria::classification::ReadContext caller;
  for (auto _ : state) {
    auto conditions = express::build_where_clause(filter, m, caller);
    auto where = express::append_filter_conditions(*conditions, std::nullopt, m.dialect, m);
    std::string sql = "SELECT \"id\", \"age\", \"owner\", \"status\" FROM \"notes\" WHERE " + (*where)->sql;
    auto spliced = express::inject_tenant_predicate(sql, m);
    // Numbering comes last, over the complete text, so that it also covers the spliced tenant
    // predicate.
    std::string rendered = express::render_placeholders(*spliced, m.dialect);
    benchmark::DoNotOptimize(rendered);
  }
}
BENCHMARK(BM_WhereBuildAndSplice);

}  // namespace

BENCHMARK_MAIN();
