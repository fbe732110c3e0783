// The generated BulkCreate node run as a one-node workflow through the
// engine's Runtime: 100,000 rows per run (in INSERTs of 1,000 rows, one
// transaction, every stored row returned as a record), on SQLite and (when
// QUORVEL_TEST_POSTGRES_URL is set) PostgreSQL. bench_zantoria_bulk.py sets
// it beside asyncpg's COPY, Django's bulk_create, the SQLAlchemy ORM's
// add_all and sqlite3's executemany.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "core/node/node_registry.hpp"
#include "core/runtime/runtime.hpp"
#include "core/workflow/workflow_builder.hpp"
#include "bench_support.hpp"
#include "zantoria/connection/zantoria.hpp"
#include "zantoria/nodes/bulk/bulk_nodes.hpp"

namespace {

namespace asio = boost::asio;
using quorvel::core::Value;
using quorvel::core::ValueMap;
using namespace quorvel::zantoria;

// Rows per run, also the count each run must report as created and the factor for the rows per
// second.
constexpr int kRows = 100'000;

// Runs one awaitable to its end on the calling thread and returns its value. The spawned coroutine
// refers to aw and out on this stack frame, which is sound because the loop does not leave before
// out is filled. The optional spares T a default constructor.
template <class T>
T drive(asio::io_context& io, asio::awaitable<T> aw) {
  std::optional<T> out;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> { out.emplace(co_await std::move(aw)); }, [](std::exception_ptr) {});
  while (!out) {
    // An io_context that has run out of work stays stopped, and run_one would then return at once
    // without doing anything, so it is restarted first.
    if (io.stopped()) io.restart();
    io.run_one();
  }
  return std::move(*out);
}

// Holds the connection, the registry, the built workflow and the input rows, all made once and
// reused by each run. A non-empty error means that setup stopped early and the later members are
// not ready. io comes first so that it outlives the others on destruction.
struct Bench {
  asio::io_context io;
  std::shared_ptr<Zantoria> db;
  std::shared_ptr<quorvel::core::NodeRegistry> registry = std::make_shared<quorvel::core::NodeRegistry>();
  std::unique_ptr<quorvel::core::Runtime> runtime;
  std::shared_ptr<const quorvel::core::Workflow> create;
  Value items;
  std::string error;

  // The SQL is taken by value so that the coroutine frame owns the text while it is suspended.
  static asio::awaitable<bool> statement(std::shared_ptr<Zantoria> db, std::string sql) {
    auto done = co_await db->execute_statement(sql);
    co_return static_cast<bool>(done);
  }
  // The old table must go before create_tables runs, so that the new one is empty and has the
  // current columns.
  static asio::awaitable<bool> setup_table(std::shared_ptr<Zantoria> db, std::vector<std::string> ddl) {
    auto dropped = co_await db->execute_statement("DROP TABLE IF EXISTS qv_bench_bulk");
    if (!dropped) co_return false;
    auto made = co_await db->create_tables(std::move(ddl));
    co_return static_cast<bool>(made);
  }

  explicit Bench(const std::string& url) {
    auto cfg = ZantoriaConfig::for_url(url);
    cfg.test_mode = true;
    cfg.pool_size = PoolSize::fixed(2);
    auto connected = drive(io, Zantoria::connect(cfg));
    if (!connected) {
      error = connected.error().to_string();
      return;
    }
    db = *connected;
    auto m = ModelDefinition::create("Row", "qv_bench_bulk").value();
    m = std::move(m).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
    m = std::move(m).field("name", FieldType::text(), FieldOptions().required().classification(DataClassification::Public)).value();
    m = std::move(m).field("email", FieldType::text(), FieldOptions().required().classification(DataClassification::Public)).value();
    m = std::move(m).field("score", FieldType::integer(), FieldOptions().classification(DataClassification::Public)).value();
    if (!db->register_model(std::move(m))) {
      error = "register";
      return;
    }
    // m has been moved from, so the model is taken back from the connection. The table's SQL and
    // the node factory below both use this one.
    auto model = db->models().back();
    if (!drive(io, setup_table(db, Zantoria::build_create_table_sql(*model).value()))) {
      error = "create table";
      return;
    }
    (void)registry->register_factory(bulk::make_bulk_factory(bulk::BulkOperation::BulkCreate, {model, db, nullptr}));
    runtime = std::make_unique<quorvel::core::Runtime>(quorvel::core::RuntimeConfig{}, registry);
    quorvel::core::WorkflowBuilder b;
    // The factory has to be registered before this workflow is built, since the type name is
    // looked up in the registry. The node id n is also the key under which bulk_create finds the
    // results.
    b.add_node("BulkCreateRow", "n", {});
    create = *b.build(*registry);
    quorvel::core::Array rows;
    rows.reserve(kRows);
    // The rows leave out id, so the database assigns it. Row 7 is named user 7 and has score 7.
    for (int i = 0; i < kRows; ++i) {
      rows.push_back(Value(ValueMap{{"name", Value("user " + std::to_string(i))},
                                    {"email", Value("user" + std::to_string(i) + "@example.com")},
                                    {"score", Value(i)}}));
    }
    items = Value(std::move(rows));
  }
};

Bench* bench_for(const char* var, const char* prefix) { return quorvel::bench::bench_for<Bench>(var, prefix); }

void bulk_create(benchmark::State& state, Bench* b) {
  // The null test must come first, as error can only be read from an existing Bench.
  if (b == nullptr || !b->error.empty()) {
    state.SkipWithError(b == nullptr ? "database not configured" : b->error.c_str());
    return;
  }
  for (auto _ : state) {
    // Emptying the table is kept out of the timing, so each run inserts into an empty table and
    // only the workflow is measured.
    state.PauseTiming();
    (void)drive(b->io, Bench::statement(b->db, "DELETE FROM qv_bench_bulk"));
    state.ResumeTiming();
    auto r = drive(b->io, b->runtime->execute(b->create, ValueMap{{"items", b->items}}));
    // The results are read only if the run succeeded. The count check makes a run that stored
    // fewer rows fail instead of looking fast.
    if (!r || *r->results["n"].get("created_count") != Value(kRows)) {
      state.SkipWithError("bulk create failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_BulkCreateSqlite(benchmark::State& state) { bulk_create(state, bench_for("QV_BENCH_SQLITE_PATH", "sqlite://")); }
void BM_BulkCreatePostgres(benchmark::State& state) { bulk_create(state, bench_for("QUORVEL_TEST_POSTGRES_URL", "")); }

// One iteration is enough, as it already inserts 100,000 rows. Real time includes the waits for
// the database.
BENCHMARK(BM_BulkCreateSqlite)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BulkCreatePostgres)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
