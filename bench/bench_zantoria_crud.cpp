// The generated CreateUser and ReadUser nodes run as one-node workflows
// through the engine's Runtime, 10,000 runs per round, on SQLite and (when
// QUORVEL_TEST_POSTGRES_URL is set) PostgreSQL. bench_zantoria_crud.py sets
// them beside Django, the SQLAlchemy ORM and the same statements through
// psycopg and sqlite3.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <map>
#include <optional>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "common/async/cancellation_token.hpp"
#include "common/async/watch.hpp"
#include "core/node/node_registry.hpp"
#include "core/runtime/runtime.hpp"
#include "core/workflow/workflow_builder.hpp"
#include "bench_support.hpp"
#include "zantoria/connection/zantoria.hpp"
#include "zantoria/nodes/crud/crud_nodes.hpp"

namespace {

namespace asio = boost::asio;
using quorvel::core::Value;
using quorvel::core::ValueMap;
using namespace quorvel::zantoria;

constexpr int kRuns = 10'000;

// Runs one coroutine to its end on the calling thread. The spawned lambda writes into out by
// reference, so this frame has to stay alive until out is filled, which is what the loop waits
// for. The optional lets T be a type without a default constructor.
template <class T>
T drive(asio::io_context& io, asio::awaitable<T> aw) {
  std::optional<T> out;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> { out.emplace(co_await std::move(aw)); }, [](std::exception_ptr) {});
  while (!out) {
    // An io_context that ran out of work stays stopped, and run_one then returns at once without
    // running a handler. Without the restart, a second drive on the same io would spin here.
    if (io.stopped()) io.restart();
    io.run_one();
  }
  return std::move(*out);
}

// Members are destroyed in reverse order, so io, declared first, outlives the database and the
// runtime that were set up on it.
struct Bench {
  asio::io_context io;
  std::shared_ptr<Zantoria> db;
  std::shared_ptr<quorvel::core::NodeRegistry> registry = std::make_shared<quorvel::core::NodeRegistry>();
  std::unique_ptr<quorvel::core::Runtime> runtime;
  std::shared_ptr<const quorvel::core::Workflow> create, read;
  // The read node called directly, without the Runtime, to show its share.
  std::shared_ptr<const quorvel::core::Node> read_node;
  quorvel::common::async::CancellationToken token;
  // Must stay below token, since members are initialised in declaration order and this initialiser
  // uses it. One context serves every direct call of read_node.
  quorvel::core::ExecutionContext ctx{"run", "n", token, nullptr, nullptr, std::nullopt, nullptr,
                                      quorvel::common::async::make_watch(quorvel::core::RunState::Running).second,
                                      false};
  // Rows inserted so far by create_users. The read benchmarks take their ids from 1 to this count
  // and skip while it is 0.
  std::int64_t rows = 0;
  std::string error;

  // Builds a workflow of one node, named n, with no configuration. The build is given the
  // registry, so the factory for type has to be registered first. Gives nullptr when the build
  // fails.
  std::shared_ptr<const quorvel::core::Workflow> single(const std::string& type) {
    quorvel::core::WorkflowBuilder b;
    b.add_node(type, "n", {});
    auto wf = b.build(*registry);
    return wf.ok() ? *wf : nullptr;
  }

  // Drops the table before making it, so each Bench starts with no rows and the count in rows
  // matches the table. The parameters are taken by value because the coroutine frame must own them
  // across each co_await.
  static asio::awaitable<bool> setup_table(std::shared_ptr<Zantoria> db, std::vector<std::string> ddl) {
    auto dropped = co_await db->execute_statement("DROP TABLE IF EXISTS qv_bench_users");
    if (!dropped) co_return false;
    auto made = co_await db->create_tables(std::move(ddl));
    co_return static_cast<bool>(made);
  }

  // Each step that is checked sets error and returns, leaving the later members null. The
  // benchmark functions therefore look at error before they touch runtime, create, read or
  // read_node.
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
    auto m = ModelDefinition::create("User", "qv_bench_users").value();
    m = std::move(m).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
    m = std::move(m).field("name", FieldType::text(), FieldOptions().required().classification(DataClassification::Public)).value();
    m = std::move(m).field("email", FieldType::text(), FieldOptions().required().classification(DataClassification::Public)).value();
    if (!db->register_model(std::move(m))) {
      error = "register";
      return;
    }
    // m was moved into the registration, so the definition is taken back from the database's own
    // list, as its last entry. The table, both factories and read_node are then built from this
    // same model.
    auto model = db->models().back();
    if (!drive(io, setup_table(db, Zantoria::build_create_table_sql(*model).value()))) {
      error = "create table";
      return;
    }
    // Both factories go into the registry before single is called below, since the workflows are
    // built against it.
    for (auto op : {crud::CrudOperation::Create, crud::CrudOperation::Read}) {
      (void)registry->register_factory(crud::make_crud_factory(op, {model, db, nullptr}));
    }
    read_node = crud::make_crud_node(crud::CrudOperation::Read, {model, db, nullptr});
    runtime = std::make_unique<quorvel::core::Runtime>(quorvel::core::RuntimeConfig{}, registry);
    create = single("CreateUser");
    read = single("ReadUser");
  }

  // Reports only whether the run succeeded; the outputs are dropped, so a read that succeeds is
  // not checked for the row's contents.
  bool run(const std::shared_ptr<const quorvel::core::Workflow>& wf, ValueMap inputs) {
    auto r = drive(io, runtime->execute(wf, std::move(inputs)));
    return static_cast<bool>(r);
  }
};

Bench* bench_for(const char* var, const char* prefix) { return quorvel::bench::bench_for<Bench>(var, prefix); }

void create_users(benchmark::State& state, Bench* b) {
  if (b == nullptr || !b->error.empty()) {
    state.SkipWithError(b == nullptr ? "database not configured" : b->error.c_str());
    return;
  }
  for (auto _ : state) {
    ValueMap in{{"name", Value("user")}, {"email", Value("user@example.com")}};
    if (!b->run(b->create, std::move(in))) {
      state.SkipWithError("create failed");
      return;
    }
    // Counted only after a successful run, so a failed create never widens the range of ids that
    // the reads ask for.
    ++b->rows;
  }
  state.SetItemsProcessed(state.iterations());
}

void read_users(benchmark::State& state, Bench* b) {
  if (b == nullptr || !b->error.empty() || b->rows == 0) {
    state.SkipWithError("no rows to read");
    return;
  }
  std::int64_t i = 0;
  for (auto _ : state) {
    // Cycles through ids 1 to rows: with 10,000 rows, i = 0 asks for id 1, i = 9,999 for id
    // 10,000, and i = 10,000 for id 1 again. It relies on the new table numbering its rows from 1
    // without gaps.
    ValueMap in{{"id", Value(i++ % b->rows + 1)}};
    if (!b->run(b->read, std::move(in))) {
      state.SkipWithError("read failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// ReadUser's node alone: execute() awaited directly, no Runtime.
void read_users_direct(benchmark::State& state, Bench* b) {
  if (b == nullptr || !b->error.empty() || b->rows == 0) {
    state.SkipWithError("no rows to read");
    return;
  }
  std::int64_t i = 0;
  for (auto _ : state) {
    ValueMap in{{"id", Value(i++ % b->rows + 1)}};
    // Same ids and same io as read_users, so the difference between the two timings is what the
    // Runtime adds per run.
    if (!drive(b->io, b->read_node->execute(std::move(in), b->ctx))) {
      state.SkipWithError("read failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_CreateUserSqlite(benchmark::State& state) { create_users(state, bench_for("QV_BENCH_SQLITE_PATH", "sqlite://")); }
void BM_ReadUserSqlite(benchmark::State& state) { read_users(state, bench_for("QV_BENCH_SQLITE_PATH", "sqlite://")); }
void BM_CreateUserPostgres(benchmark::State& state) { create_users(state, bench_for("QUORVEL_TEST_POSTGRES_URL", "")); }
void BM_ReadUserPostgres(benchmark::State& state) { read_users(state, bench_for("QUORVEL_TEST_POSTGRES_URL", "")); }
void BM_ReadNodeDirectSqlite(benchmark::State& state) {
  read_users_direct(state, bench_for("QV_BENCH_SQLITE_PATH", "sqlite://"));
}
void BM_ReadNodeDirectPostgres(benchmark::State& state) {
  read_users_direct(state, bench_for("QUORVEL_TEST_POSTGRES_URL", ""));
}

// Google Benchmark runs these in the order they are registered, so each create comes before the
// reads that need its rows; a filter that leaves out the create makes the reads skip. Wall time is
// used because waiting on the database costs this thread little CPU time.
BENCHMARK(BM_CreateUserSqlite)->Iterations(kRuns)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ReadUserSqlite)->Iterations(kRuns)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_CreateUserPostgres)->Iterations(kRuns)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ReadUserPostgres)->Iterations(kRuns)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ReadNodeDirectSqlite)->Iterations(kRuns)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ReadNodeDirectPostgres)->Iterations(kRuns)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
