// The saga stores: in memory, and the SQL store on SQLite (one shared
// in-memory connection, and a file reached by several connections) and on a
// real PostgreSQL (a fresh schema per test).
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../../common/postgres_env.hpp"
#include "common/async/clock.hpp"
#include "common/async/run_blocking.hpp"
#include "common/sql/pool.hpp"
#include "core/store_api/saga_store.hpp"
#include "stores/saga/in_memory_saga_store.hpp"
#include "stores/sql_support/infra_schema.hpp"
#include "stores/saga/saga_store_sql.hpp"

namespace quorvel::stores {
namespace {

namespace sql = common::sql;
using common::async::run_blocking;
using core::CompensationStep;
using core::SagaDefinition;
using core::SagaState;
using core::SagaStatus;
using core::SagaStepStatus;
using core::SagaStoreError;

// Names the backends that the suites run on. is_sql() treats every value except Memory as SQL, so
// a new value needs a branch in SetUp, and a name in db_name().
enum class Db { Memory, SqliteMemory, SqliteFile, Postgres };

// Supplies the suffix of each generated test name. Googletest requires these to be unique and to
// avoid punctuation, so the "?" at the end would not do as a real name; it is reached only by a
// value outside the enum.
std::string db_name(const ::testing::TestParamInfo<Db>& info) {
  switch (info.param) {
    case Db::Memory: return "Memory";
    case Db::SqliteMemory: return "SqliteMemory";
    case Db::SqliteFile: return "SqliteFile";
    case Db::Postgres: return "Postgres";
  }
  return "?";
}

// A saga with steps A (compensable), B and C (compensable).
SagaDefinition abc(std::string id = "s1") {
  // B has no compensation action, so it never shows up in steps_to_compensate even when it has
  // completed. That gap is what lets the tests tell "completed" from "has to be undone".
  return {std::move(id), "run-1", {{"A", "undo_A"}, {"B", std::nullopt}, {"C", "undo_C"}}};
}

// Drops the step and keeps its position in the saga, in the order in which compensation should
// run.
std::vector<std::size_t> indexes(const std::vector<CompensationStep>& steps) {
  std::vector<std::size_t> out;
  for (const auto& [i, step] : steps) out.push_back(i);
  return out;
}

std::vector<std::string> ids(const std::vector<SagaState>& sagas) {
  std::vector<std::string> out;
  for (const auto& s : sagas) out.push_back(s.saga_id);
  return out;
}

// Gives each test an empty store on the backend named by its parameter. SQL backends go through a
// URL, a pool, the schema and then the store; Memory needs only the clock and leaves pool_ null.
class SagaStoreTest : public ::testing::TestWithParam<Db> {
 protected:
  void SetUp() override {
    if (GetParam() == Db::Memory) {
      store_ = std::make_unique<InMemorySagaStore>(clock_);
      return;
    }
    std::string url;
    if (GetParam() == Db::Postgres) {
      QV_REQUIRE_POSTGRES(base);
      url = testing::fresh_schema_url(base);
    } else if (GetParam() == Db::SqliteFile) {
      // The random suffix keeps test processes that run at the same time from opening the same
      // file.
      std::random_device rd;
      file_ = std::filesystem::temp_directory_path() / ("qv_saga_" + std::to_string(rd()) + ".db");
      url = "sqlite://" + file_.string();
    } else {
      url = "sqlite::memory:";
    }
    sql::PoolOptions options;
    options.max_connections = 8;
    auto pool = sql::Pool::open(url, options);
    ASSERT_TRUE(pool) << pool.error().message;
    pool_ = std::move(pool).value();
    // The tables must exist before the store is used, and before exec() writes rows straight into
    // them.
    auto made = run(ensure_schema(pool_));
    ASSERT_TRUE(made) << made.error();
    auto sql_store = std::make_unique<PostgresSagaStore>(pool_, clock_);
    // The same class serves both SQL dialects, so this checks that it recognised the one in use.
    // It has to come before the move below, which leaves sql_store empty.
    EXPECT_EQ(sql_store->is_postgres(), GetParam() == Db::Postgres);
    store_ = std::move(sql_store);
  }

  // Releases in order of dependence: the store, then the pool it was built with, then the file
  // that the pool had open. Resetting a null pointer does nothing, so this also works for Memory
  // and after a SetUp that stopped early.
  void TearDown() override {
    store_.reset();
    pool_.reset();
    if (!file_.empty()) {
      // SQLite can leave side files next to the database: a write-ahead log, its shared-memory
      // index or a rollback journal. The error_code overload keeps a failed deletion from
      // throwing.
      for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        std::error_code ec;
        std::filesystem::remove(file_.string() + suffix, ec);
      }
    }
  }

  bool is_sql() const { return GetParam() != Db::Memory; }

  // Drives one task at a time on the fixture's io_context, the same one the concurrency test later
  // runs from several threads.
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return run_blocking(io_, std::move(task));
  }

  // A fatal assertion in a helper leaves only the helper. The test is marked failed but carries on
  // with its next line.
  void ok(boost::asio::awaitable<Result<void, SagaStoreError>> task) {
    auto done = run(std::move(task));
    ASSERT_TRUE(done) << done.error().to_string();
  }

  // Uses EXPECT because a fatal assertion can appear only in a function that returns void. If the
  // call fails or the saga is absent, the caller gets a default SagaState and its own checks go on
  // without dereferencing nothing.
  SagaState saga(const std::string& id) {
    auto got = run(store_->get(id));
    // The streamed text is evaluated only when the check fails, so error() is not called on a
    // success.
    EXPECT_TRUE(got) << got.error().to_string();
    EXPECT_TRUE(got && *got) << id;
    return got && *got ? **got : SagaState{};
  }

  // Sends SQL past the store, to plant or damage rows. It needs pool_, so only tests on SQL
  // backends may call it.
  void exec(const std::string& text) {
    auto lease = pool_->acquire();
    ASSERT_TRUE(lease);
    auto done = (*lease)->exec(text);
    ASSERT_TRUE(done) << done.error().message;
  }

  // Stands at 2023-11-14T22:13:20Z and moves only through advance(), so timestamps can be compared
  // exactly. It is declared before store_ and therefore outlives the store that was built with it.
  common::async::ManualClock clock_{common::async::SystemTime(std::chrono::seconds(1'700'000'000))};
  boost::asio::io_context io_;
  std::filesystem::path file_;
  std::shared_ptr<sql::Pool> pool_;
  std::unique_ptr<core::SagaStore> store_;
};

TEST_P(SagaStoreTest, CreateGivesARunningSagaOfPendingSteps) {
  ok(store_->create(abc()));
  const SagaState s = saga("s1");
  EXPECT_EQ(s.saga_id, "s1");
  EXPECT_EQ(s.workflow_run_id, "run-1");
  EXPECT_EQ(s.status, SagaStatus::Running);
  EXPECT_EQ(s.created_at, "2023-11-14T22:13:20Z");
  EXPECT_EQ(s.updated_at, s.created_at);
  ASSERT_EQ(s.steps.size(), 3u);
  EXPECT_EQ(s.steps[0], (core::SagaStepState{"A", "undo_A", SagaStepStatus::pending()}));
  EXPECT_EQ(s.steps[1], (core::SagaStepState{"B", std::nullopt, SagaStepStatus::pending()}));
  // An unknown id is a successful read without a saga, whereas the updating calls report NotFound
  // for it.
  EXPECT_EQ(*run(store_->get("nobody")), std::nullopt);
}

TEST_P(SagaStoreTest, CompletedSagaCompensatesInReverseAndLeavesTheActiveList) {
  ok(store_->create(abc()));
  ok(store_->step_completed("s1", 0));
  ok(store_->step_completed("s1", 1));
  // Moves the clock between creation and the last step, so updated_at (:23) can be told apart from
  // created_at (:20).
  clock_.advance(std::chrono::seconds(3));
  // Two of three steps are done, so the saga is still Running. Completing the last one finishes it
  // without a separate call.
  EXPECT_EQ(saga("s1").status, SagaStatus::Running);
  ok(store_->step_completed("s1", 2));
  const SagaState done = saga("s1");
  EXPECT_EQ(done.status, SagaStatus::Completed);
  EXPECT_EQ(done.updated_at, "2023-11-14T22:13:23Z");
  EXPECT_EQ(done.created_at, "2023-11-14T22:13:20Z");
  EXPECT_TRUE(run(store_->list_active())->empty());

  auto order = run(store_->steps_to_compensate("s1"));
  ASSERT_TRUE(order) << order.error().to_string();
  // All three steps completed, but B has nothing to undo, which leaves C and then A: the reverse
  // of the order in which they ran.
  ASSERT_EQ(indexes(*order), (std::vector<std::size_t>{2, 0}));
  EXPECT_EQ((*order)[0].second.step_name, "C");
  EXPECT_EQ((*order)[1].second.compensation_action, "undo_A");

  ok(store_->step_compensated("s1", 2));
  EXPECT_EQ(saga("s1").status, SagaStatus::Completed);  // compensating a step leaves the saga status
  ok(store_->step_compensated("s1", 0));
  // The saga becomes Compensated only through this call, even when every step that can be undone
  // already is.
  ok(store_->mark_compensated("s1"));
  EXPECT_EQ(saga("s1").status, SagaStatus::Compensated);
  EXPECT_TRUE(run(store_->steps_to_compensate("s1"))->empty());
  EXPECT_TRUE(run(store_->list_active())->empty());
}

TEST_P(SagaStoreTest, FailedStepFailsTheSagaAndKeepsItActive) {
  ok(store_->create(abc()));
  ok(store_->step_completed("s1", 0));
  // Quotes, a backslash and a newline must come back unchanged after the trip through the stored
  // form.
  const std::string message = "card \"declined\"\\ retry\nlater";
  ok(store_->step_failed("s1", 1, message));
  const SagaState s = saga("s1");
  EXPECT_EQ(s.status, SagaStatus::Failed);
  EXPECT_EQ(s.steps[1].status, SagaStepStatus::failed(message));
  // Only step 0 has completed. The failed step and the pending one left nothing to undo.
  EXPECT_EQ(indexes(*run(store_->steps_to_compensate("s1"))), (std::vector<std::size_t>{0}));
  // A Failed saga stays in the active list, while Completed and Compensated ones leave it.
  EXPECT_EQ(ids(*run(store_->list_active())), (std::vector<std::string>{"s1"}));

  // Completing another step of a Failed saga: memory keeps Failed, SQL
  // writes "running".
  ok(store_->step_completed("s1", 2));
  EXPECT_EQ(saga("s1").status, is_sql() ? SagaStatus::Running : SagaStatus::Failed);
  // A failed step may be completed again; every step Completed completes the saga.
  ok(store_->step_completed("s1", 1));
  EXPECT_EQ(saga("s1").status, SagaStatus::Completed);
  // And step_failed makes a Completed saga Failed again.
  ok(store_->step_failed("s1", 0, "late"));
  EXPECT_EQ(saga("s1").status, SagaStatus::Failed);
}

TEST_P(SagaStoreTest, UnknownSagasAndBadIndexesFailWithTheirTexts) {
  ok(store_->create(abc()));
  // Taken before the clock moves. If a refused call still wrote the saga, its new updated_at would
  // make the comparison at the end fail.
  const SagaState before = saga("s1");
  clock_.advance(std::chrono::seconds(5));
  struct Case {
    std::string name;
    // A plain function pointer is enough because the lambdas capture nothing; each one gets the
    // store as its argument.
    boost::asio::awaitable<Result<void, SagaStoreError>> (*call)(core::SagaStore&);
    SagaStoreError::Kind kind;
    std::string text;
  };
  // Index 3 is the first one past the end of a three-step saga, and 99 is far beyond it. Both must
  // give the same kind of error.
  const std::vector<Case> cases = {
      {"completed out of bounds", [](core::SagaStore& s) { return s.step_completed("s1", 3); },
       SagaStoreError::Kind::StepIndexOutOfBounds, "step index 3 out of bounds for saga s1 (has 3 steps)"},
      {"failed out of bounds", [](core::SagaStore& s) { return s.step_failed("s1", 99, "x"); },
       SagaStoreError::Kind::StepIndexOutOfBounds, "step index 99 out of bounds for saga s1 (has 3 steps)"},
      {"compensated out of bounds", [](core::SagaStore& s) { return s.step_compensated("s1", 3); },
       SagaStoreError::Kind::StepIndexOutOfBounds, "step index 3 out of bounds for saga s1 (has 3 steps)"},
      {"completed unknown", [](core::SagaStore& s) { return s.step_completed("s9", 0); },
       SagaStoreError::Kind::NotFound, "saga not found: s9"},
      {"failed unknown", [](core::SagaStore& s) { return s.step_failed("s9", 0, "x"); },
       SagaStoreError::Kind::NotFound, "saga not found: s9"},
      {"compensated unknown", [](core::SagaStore& s) { return s.step_compensated("s9", 0); },
       SagaStoreError::Kind::NotFound, "saga not found: s9"},
      {"mark_compensated unknown", [](core::SagaStore& s) { return s.mark_compensated("s9"); },
       SagaStoreError::Kind::NotFound, "saga not found: s9"},
  };
  for (const auto& c : cases) {
    auto r = run(c.call(*store_));
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind(), c.kind) << c.name;
    EXPECT_EQ(r.error().to_string(), c.text) << c.name;
  }
  // Checked apart from the table because its success type is a list of steps rather than void.
  auto order = run(store_->steps_to_compensate("s9"));
  ASSERT_FALSE(order);
  EXPECT_EQ(order.error().to_string(), "saga not found: s9");
  EXPECT_EQ(saga("s1"), before);  // nothing was written
  EXPECT_EQ(*run(store_->get("s9")), std::nullopt);
}

TEST_P(SagaStoreTest, ActiveSagasComeOldestFirst) {
  // The ids are in neither alphabetical nor reverse order, so sorting by id could not pass for
  // sorting by creation.
  for (const char* id : {"m", "z", "a"}) {
    ok(store_->create(abc(id)));
    clock_.advance(std::chrono::seconds(1));
  }
  ok(store_->create(abc("done")));
  ok(store_->mark_compensated("done"));
  // Failing z changes it after all the others were created, yet it must keep its place: the order
  // follows creation, not the last update.
  ok(store_->step_failed("z", 0, "boom"));
  const auto active = *run(store_->list_active());
  // For the in-memory store only the number of active sagas is checked, not their order.
  if (is_sql()) {
    EXPECT_EQ(ids(active), (std::vector<std::string>{"m", "z", "a"}));
  } else {
    EXPECT_EQ(active.size(), 3u);
  }
}

TEST_P(SagaStoreTest, ConcurrentStepUpdatesOfOneSagaLoseNothing) {
  // Twice the pool's eight connections, so the updates also have to share connections.
  constexpr std::size_t kSteps = 16;
  SagaDefinition def{"wide", "run-w", {}};
  for (std::size_t i = 0; i < kSteps; ++i) def.steps.push_back({"step" + std::to_string(i), std::nullopt});
  ok(store_->create(def));

  // All updates are in flight at once: each SQL call runs on a pool thread of
  // its own connection, the in-memory ones on four io threads.
  std::atomic<int> failures{0};
  for (std::size_t i = 0; i < kSteps; ++i) {
    // This only queues the coroutine; nothing runs until the threads below call run(). The lambda
    // is passed uncalled so that co_spawn keeps it, and its copy of i, alive as long as the
    // coroutine. Everything else is captured by reference and stays valid because the threads are
    // joined before the test ends.
    boost::asio::co_spawn(
        io_,
        [&, i]() -> boost::asio::awaitable<void> {
          auto check = [&](const auto& r) {
            if (!r) {
              ADD_FAILURE() << r.error().to_string();
              ++failures;
            }
          };
          // Not a ?: of two co_awaits: g++ 12 destroys such a result twice.
          if (i % 2 == 0) {
            check(co_await store_->step_completed("wide", i));
          } else {
            check(co_await store_->step_failed("wide", i, "e" + std::to_string(i)));
          }
        },
        boost::asio::detached);
  }
  io_.restart();  // run_blocking may have left it stopped
  std::vector<std::thread> threads;
  // Each run() returns once no work is left, so joining the threads means that all sixteen updates
  // have finished.
  for (int t = 0; t < 4; ++t) threads.emplace_back([this] { io_.run(); });
  for (auto& t : threads) t.join();
  io_.restart();
  // ADD_FAILURE does not stop a test, so the counter does that here, before the steps are read.
  ASSERT_EQ(failures.load(), 0);

  const SagaState s = saga("wide");
  ASSERT_EQ(s.steps.size(), kSteps);
  // A lost update would leave its step Pending. Each failed step has its own text, so a message
  // written to the wrong step shows up as well.
  for (std::size_t i = 0; i < kSteps; ++i) {
    const auto expected = i % 2 == 0 ? SagaStepStatus::completed() : SagaStepStatus::failed("e" + std::to_string(i));
    EXPECT_EQ(s.steps[i].status, expected) << "step " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, SagaStoreTest,
                         ::testing::Values(Db::Memory, Db::SqliteMemory, Db::SqliteFile, Db::Postgres), db_name);

// ---------------------------------------------------------------------------
// What only the SQL store sees: its rows.

class SqlSagaRows : public SagaStoreTest {};

TEST_P(SqlSagaRows, RecreatingDiffersByDialect) {
  ok(store_->create(abc()));
  ok(store_->step_completed("s1", 0));
  clock_.advance(std::chrono::seconds(10));
  // Same saga id with another run and other steps, ten seconds later.
  ok(store_->create({"s1", "run-2", {{"X", std::nullopt}}}));
  const SagaState s = saga("s1");
  // In both dialects the new steps replace the old ones, and the earlier completion of step 0 is
  // gone.
  EXPECT_EQ(s.steps, (std::vector<core::SagaStepState>{{"X", std::nullopt, SagaStepStatus::pending()}}));
  EXPECT_EQ(s.updated_at, "2023-11-14T22:13:30Z");
  // PostgreSQL keeps the run id and creation time of the first row; SQLite takes both from the
  // second create.
  if (GetParam() == Db::Postgres) {
    EXPECT_EQ(s.workflow_run_id, "run-1");
    EXPECT_EQ(s.created_at, "2023-11-14T22:13:20Z");
  } else {
    EXPECT_EQ(s.workflow_run_id, "run-2");
    EXPECT_EQ(s.created_at, "2023-11-14T22:13:30Z");
  }
}

TEST_P(SqlSagaRows, StatusTextsReadExactly) {
  // Matching is exact and case-sensitive. Any other text, the empty one included, reads as Running
  // rather than as an error.
  const std::vector<std::pair<std::string, SagaStatus>> cases = {
      {"running", SagaStatus::Running},     {"completed", SagaStatus::Completed},
      {"failed", SagaStatus::Failed},       {"compensated", SagaStatus::Compensated},
      {"Completed", SagaStatus::Running},   {"FAILED", SagaStatus::Running},
      {"", SagaStatus::Running},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The statement names no columns, so its values must follow the column order of the table.
    exec("INSERT INTO _quorvel_sagas VALUES ('r" + std::to_string(i) + "', 'run', '" + cases[i].first +
         "', '[]', '2024-01-01T00:00:00Z', '2024-01-01T00:00:00Z')");
    EXPECT_EQ(saga("r" + std::to_string(i)).status, cases[i].second) << cases[i].first;
  }
}

TEST_P(SqlSagaRows, UnreadableRowsFailEveryReader) {
  exec("INSERT INTO _quorvel_sagas VALUES ('bad', 'run', 'running', '[{\"step_name\":\"a\"}]', "
       "'2024-01-01T00:00:00Z', '2024-01-01T00:00:00Z')");
  // Column 18 is the closing brace of the step object, the point where the parser knows that no
  // status will follow.
  const std::string text = "serialization error: missing field `status` at line 1 column 18";
  auto got = run(store_->get("bad"));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().to_string(), text);
  // An update has to read the saga first, so it fails on the bad row in the same way as a plain
  // read.
  auto changed = run(store_->step_completed("bad", 0));
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().kind(), SagaStoreError::Kind::Serialization);
  EXPECT_EQ(run(store_->steps_to_compensate("bad")).error().to_string(), text);
  // Adds a healthy saga beside the bad one, to show that the list does not simply skip what it
  // cannot read.
  ok(store_->create(abc()));
  auto listed = run(store_->list_active());  // one bad row fails the whole list
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().to_string(), text);

  // A column that is not text (SQLite keeps a blob as one) is the driver's
  // decode error, not six texts.
  if (GetParam() == Db::SqliteMemory) {
    exec("UPDATE _quorvel_sagas SET steps = X'5B5D' WHERE saga_id = 'bad'");
    auto blob_steps = run(store_->get("bad"));
    ASSERT_FALSE(blob_steps);
    EXPECT_EQ(blob_steps.error().kind(), SagaStoreError::Kind::Store);
    // rfind with position 0 matches only at the start, so this is a prefix check. The rest of the
    // message comes from the driver and is not pinned.
    EXPECT_EQ(blob_steps.error().to_string().rfind("saga store error: get saga failed: ", 0), 0u)
        << blob_steps.error().to_string();
  }
}

TEST_P(SqlSagaRows, StatementFailuresNameTheOperation) {
  // Without the table, every statement of the store fails in the database itself.
  exec("DROP TABLE _quorvel_sagas");
  // Each prefix names the statement that failed, not the method called: step_completed reports
  // "get saga" because it reads the saga before changing it.
  const std::vector<std::pair<std::string, Result<void, SagaStoreError>>> cases = {
      {"create saga failed: ", run(store_->create(abc()))},
      {"get saga failed: ", run(store_->step_completed("s1", 0))},
      {"mark_compensated failed: ", run(store_->mark_compensated("s1"))},
  };
  for (const auto& [prefix, r] : cases) {
    ASSERT_FALSE(r) << prefix;
    EXPECT_EQ(r.error().kind(), SagaStoreError::Kind::Store);
    EXPECT_EQ(r.error().to_string().rfind("saga store error: " + prefix, 0), 0u) << r.error().to_string();
  }
  // Kept out of the table because list_active has a different result type.
  EXPECT_EQ(run(store_->list_active()).error().to_string().rfind("saga store error: list_active failed: ", 0), 0u);
}

// A derived fixture does not inherit the instantiation of its base, so it needs its own. One
// SQLite backend and PostgreSQL cover both dialects.
INSTANTIATE_TEST_SUITE_P(Backends, SqlSagaRows, ::testing::Values(Db::SqliteMemory, Db::Postgres), db_name);

// ---------------------------------------------------------------------------
// The step list's JSON form

TEST(SagaStepsJson, RefusesARepeatedMember) {
  // Repeats a required member, the status and the optional action in turn. In the last case the
  // first value is null, which still counts as an occurrence.
  for (const std::string json : {
           R"([{"step_name":"a","step_name":"b","status":"Pending"}])",
           R"([{"step_name":"a","status":"Pending","status":"Completed"}])",
           R"([{"step_name":"a","compensation_action":null,"compensation_action":"x","status":"Pending"}])",
       }) {
    auto r = core::saga_steps_from_json(json);
    ASSERT_FALSE(r) << json;
    // Only the start of the reason is compared, so the field name and anything after it are left
    // open.
    EXPECT_EQ(r.error().reason.rfind("duplicate field `", 0), 0u) << r.error().to_string();
  }
}

}  // namespace
}  // namespace quorvel::stores
