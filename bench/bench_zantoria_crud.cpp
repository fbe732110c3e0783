// The generated CreateUser and ReadUser nodes run as one-node workflows
// through the engine's Runtime, 10,000 runs per round, on SQLite and (when
// QUORVEL_TEST_POSTGRES_URL is set) PostgreSQL. bench_zantoria_crud.py sets
// them beside Django, the SQLAlchemy ORM and the same statements through
// psycopg and sqlite3.
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>

#include "common/async/cancellation_token.hpp"
#include "common/async/watch.hpp"
#include "core/node/node_registry.hpp"
#include "core/runtime/runtime.hpp"
#include "core/workflow/workflow_builder.hpp"
#include "bench_support.hpp"
#include "zantoria/connection/zantoria.hpp"
#include "zantoria/nodes/crud/crud_nodes.hpp"
#include "bench_zantoria_support.hpp"

namespace {

namespace asio = boost::asio;
using quorvel::core::Value;
using quorvel::core::ValueMap;
using namespace quorvel::zantoria;
using quorvel::bench::bench_for;
using quorvel::bench::run_on;

constexpr int kRuns = 10'000;

ModelDefinition user_model() {
  auto m = ModelDefinition::create("User", "qv_bench_users").value();
  m = std::move(m).field("id", FieldType::integer(), FieldOptions().primary_key()).value();
  m = std::move(m).field("name", FieldType::text(), FieldOptions().required().classification(DataClassification::Public)).value();
  m = std::move(m).field("email", FieldType::text(), FieldOptions().required().classification(DataClassification::Public)).value();
  return m;
}

struct Bench : quorvel::bench::ModelTableDb {
  std::shared_ptr<quorvel::core::NodeRegistry> registry = std::make_shared<quorvel::core::NodeRegistry>();
  std::unique_ptr<quorvel::core::Runtime> runtime;
  std::shared_ptr<const quorvel::core::Workflow> create, read;
  // The read node called directly, without the Runtime, to show its share.
  std::shared_ptr<const quorvel::core::Node> read_node;
  quorvel::common::async::CancellationToken token;
  quorvel::core::ExecutionContext ctx{"run", "n", token, nullptr, nullptr, std::nullopt, nullptr,
                                      quorvel::common::async::make_watch(quorvel::core::RunState::Running).second,
                                      false};
  std::int64_t rows = 0;

  std::shared_ptr<const quorvel::core::Workflow> single(const std::string& type) {
    quorvel::core::WorkflowBuilder b;
    b.add_node(type, "n", {});
    auto wf = b.build(*registry);
    return wf.ok() ? *wf : nullptr;
  }

  explicit Bench(const std::string& url) : ModelTableDb(url, user_model()) {
    if (!error.empty()) return;
    for (auto op : {crud::CrudOperation::Create, crud::CrudOperation::Read}) {
      (void)registry->register_factory(crud::make_crud_factory(op, {model, db, nullptr}));
    }
    read_node = crud::make_crud_node(crud::CrudOperation::Read, {model, db, nullptr});
    runtime = std::make_unique<quorvel::core::Runtime>(quorvel::core::RuntimeConfig{}, registry);
    create = single("CreateUser");
    read = single("ReadUser");
  }

  bool run(const std::shared_ptr<const quorvel::core::Workflow>& wf, ValueMap inputs) {
    auto r = run_on(io, runtime->execute(wf, std::move(inputs)));
    return static_cast<bool>(r);
  }
};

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
    ++b->rows;
  }
  state.SetItemsProcessed(state.iterations());
}

// Reads by key, cycling through the rows the create bench made; `read`
// runs one read and tells whether it succeeded.
template <class Read>
void read_rows(benchmark::State& state, Bench* b, Read read) {
  if (b == nullptr || !b->error.empty() || b->rows == 0) {
    state.SkipWithError("no rows to read");
    return;
  }
  std::int64_t i = 0;
  for (auto _ : state) {
    ValueMap in{{"id", Value(i++ % b->rows + 1)}};
    if (!read(std::move(in))) {
      state.SkipWithError("read failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void read_users(benchmark::State& state, Bench* b) {
  read_rows(state, b, [b](ValueMap in) { return b->run(b->read, std::move(in)); });
}

// ReadUser's node alone: execute() awaited directly, no Runtime.
void read_users_direct(benchmark::State& state, Bench* b) {
  read_rows(state, b, [b](ValueMap in) {
    return static_cast<bool>(run_on(b->io, b->read_node->execute(std::move(in), b->ctx)));
  });
}

void BM_CreateUserSqlite(benchmark::State& state) { create_users(state, bench_for<Bench>("QV_BENCH_SQLITE_PATH", "sqlite://")); }
void BM_ReadUserSqlite(benchmark::State& state) { read_users(state, bench_for<Bench>("QV_BENCH_SQLITE_PATH", "sqlite://")); }
void BM_CreateUserPostgres(benchmark::State& state) { create_users(state, bench_for<Bench>("QUORVEL_TEST_POSTGRES_URL", "")); }
void BM_ReadUserPostgres(benchmark::State& state) { read_users(state, bench_for<Bench>("QUORVEL_TEST_POSTGRES_URL", "")); }
void BM_ReadNodeDirectSqlite(benchmark::State& state) {
  read_users_direct(state, bench_for<Bench>("QV_BENCH_SQLITE_PATH", "sqlite://"));
}
void BM_ReadNodeDirectPostgres(benchmark::State& state) {
  read_users_direct(state, bench_for<Bench>("QUORVEL_TEST_POSTGRES_URL", ""));
}

BENCHMARK(BM_CreateUserSqlite)->Iterations(kRuns)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ReadUserSqlite)->Iterations(kRuns)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_CreateUserPostgres)->Iterations(kRuns)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ReadUserPostgres)->Iterations(kRuns)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ReadNodeDirectSqlite)->Iterations(kRuns)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ReadNodeDirectPostgres)->Iterations(kRuns)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
