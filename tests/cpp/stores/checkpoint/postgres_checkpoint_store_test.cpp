// The SQL checkpoint store on a real PostgreSQL (a fresh schema per test)
// and on SQLite in memory: the statement texts are the same for both.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>

#include <cstdio>
#include <random>
#include <set>
#include <string>

#include "../../common/postgres_env.hpp"
#include "common/async/run_blocking.hpp"
#include "common/sql/pool.hpp"
#include "core/store_api/records.hpp"
#include "stores/checkpoint/postgres_checkpoint_store.hpp"
#include "stores/sql_support/infra_schema.hpp"

namespace quorvel::stores {
namespace {

namespace sql = common::sql;
using common::async::run_blocking;
using core::StoreError;
using core::WorkflowCheckpoint;

// The timestamp is taken as ready-made text, so tests can pass any string. An empty pending list
// makes the checkpoint complete; by default "b" is pending and it counts as incomplete.
WorkflowCheckpoint checkpoint(std::string id, std::string run, std::uint64_t level, std::string created_at,
                              std::vector<std::string> pending = {"b"}) {
  WorkflowCheckpoint cp;
  cp.checkpoint_id = std::move(id);
  cp.run_id = std::move(run);
  cp.workflow_hash = "0123456789abcdef";
  cp.completed_nodes["a"].insert("out", core::Value(std::int64_t{7}));
  cp.pending_node_ids = std::move(pending);
  cp.workflow_inputs.insert("x", core::Value(std::string("y")));
  cp.current_level = level;
  cp.created_at = std::move(created_at);
  return cp;
}

enum class Db { Postgres, Sqlite };

// Each test runs once per database against tables made for it alone. The column and exec helpers
// lease from the same pool the store uses, so they reach the same database, in-memory SQLite
// included.
class SqlCheckpointStore : public ::testing::TestWithParam<Db> {
 protected:
  void SetUp() override {
    if (GetParam() == Db::Postgres) {
      QV_REQUIRE_POSTGRES(base);
      url_ = testing::fresh_schema_url(base);
    } else {
      url_ = "sqlite::memory:";
    }
    auto pool = sql::Pool::open(url_);
    // A fatal failure in SetUp keeps GoogleTest from running the test body, so the tests can rely
    // on pool_ and store_ being set.
    ASSERT_TRUE(pool) << pool.error().message;
    pool_ = std::move(pool).value();
    // The store's tables must exist before its first operation, so the schema is made before the
    // store is built.
    auto made = run(ensure_schema(pool_));
    ASSERT_TRUE(made) << made.error();
    store_ = std::make_unique<PostgresCheckpointStore>(pool_);
  }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return run_blocking(io_, std::move(task));
  }

  // One column of one row, read straight from the table.
  std::string column(const std::string& name, const std::string& id) {
    auto lease = pool_->acquire();
    EXPECT_TRUE(lease);
    // The name is pasted into the statement, so callers may pass an expression such as
    // CAST(current_level AS TEXT) to read a non-text column through text(0). The id is bound as a
    // parameter.
    auto stmt = (*lease)->prepare("SELECT " + name + " FROM _quorvel_checkpoints WHERE checkpoint_id = $1");
    EXPECT_TRUE(stmt);
    EXPECT_TRUE(stmt->bind_text(1, id));
    auto row = stmt->step();
    EXPECT_TRUE(row && *row);
    // The text is copied into its own string before the statement and the lease are released.
    return std::string(stmt->row().text(0));
  }

  void exec(const std::string& text) {
    auto lease = pool_->acquire();
    ASSERT_TRUE(lease);
    auto done = (*lease)->exec(text);
    ASSERT_TRUE(done) << done.error().message;
  }

  boost::asio::io_context io_;
  std::string url_;
  std::shared_ptr<sql::Pool> pool_;
  std::unique_ptr<PostgresCheckpointStore> store_;
};

TEST_P(SqlCheckpointStore, EnsureSchemaTwiceKeepsOneVersionRow) {
  std::string applied;
  {
    // The block gives the lease back before ensure_schema asks the same pool for a connection.
    auto lease = pool_->acquire();
    ASSERT_TRUE(lease);
    auto first = (*lease)->prepare("SELECT applied_at FROM _quorvel_infra_version");
    ASSERT_TRUE(first && *first->step());
    applied = first->row().text(0);
  }
  auto again = run(ensure_schema(pool_));
  ASSERT_TRUE(again) << again.error();
  auto l2 = pool_->acquire();
  // The aggregates bring count and contents back in one row. With a count of 1, MIN is simply that
  // row's value, so an unchanged applied_at shows the second call neither added nor rewrote the
  // version row.
  auto rows = (*l2)->prepare("SELECT COUNT(*), MIN(applied_at), MIN(description) FROM _quorvel_infra_version");
  ASSERT_TRUE(rows && *rows->step());
  EXPECT_EQ(rows->row().int64(0), 1);
  EXPECT_EQ(rows->row().text(1), applied);
  EXPECT_EQ(rows->row().text(2), "initial schema");
}

TEST_P(SqlCheckpointStore, ResaveKeepsFirstIdentityColumns) {
  ASSERT_EQ(*run(store_->save(checkpoint("c1", "run-a", 1, "2026-01-01T10:00:00Z"))), "c1");
  const std::string first_updated = column("updated_at", "c1");
  // Changes the run, the level, the time and the pending list under the same id. The data text
  // must take all of it, while the run_id and created_at columns keep what the first save wrote.
  auto changed = checkpoint("c1", "run-b", 2, "2026-01-02T10:00:00Z", {});
  ASSERT_TRUE(run(store_->save(changed)));

  EXPECT_EQ(column("run_id", "c1"), "run-a");
  EXPECT_EQ(column("created_at", "c1"), "2026-01-01T10:00:00Z");
  // Both saves may fall in the same instant, so equal values are allowed; only going backwards is
  // an error.
  EXPECT_GE(column("updated_at", "c1"), first_updated);
  auto loaded = run(store_->load("c1"));
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ(**loaded, changed);
  // The row is still found under the first run.
  auto latest = run(store_->load_latest("run-a"));
  ASSERT_TRUE(latest && *latest);
  // Lookup goes by the column, the returned record comes from the data text. That is how a search
  // for "run-a" yields a record saying "run-b", while a search for "run-b" finds nothing.
  EXPECT_EQ((*latest)->run_id, "run-b");
  EXPECT_FALSE(*run(store_->load_latest("run-b")));
  EXPECT_EQ(*run(store_->delete_run("run-a")), 1u);
}

TEST_P(SqlCheckpointStore, LatestPrefersLevelThenCreatedAt) {
  // "l2" has the newest time, 10:00:09, but a lower level, so it loses. Between the two at level
  // 3, 10:00:07 beats 10:00:05.
  ASSERT_TRUE(run(store_->save(checkpoint("l3", "r", 3, "2026-01-01T10:00:05Z"))));
  ASSERT_TRUE(run(store_->save(checkpoint("l2", "r", 2, "2026-01-01T10:00:09Z"))));
  ASSERT_TRUE(run(store_->save(checkpoint("l3-late", "r", 3, "2026-01-01T10:00:07Z"))));
  auto latest = run(store_->load_latest("r"));
  ASSERT_TRUE(latest && *latest);
  EXPECT_EQ((*latest)->checkpoint_id, "l3-late");
  EXPECT_FALSE(*run(store_->load_latest("nobody")));
  EXPECT_FALSE(*run(store_->load("unknown")));
}

TEST_P(SqlCheckpointStore, IncompleteListFollowsEverySave) {
  ASSERT_TRUE(run(store_->save(checkpoint("done", "r", 1, "2026-01-01T10:00:01Z", {}))));
  ASSERT_TRUE(run(store_->save(checkpoint("old", "r", 1, "2026-01-01T10:00:02Z"))));
  ASSERT_TRUE(run(store_->save(checkpoint("new", "s", 1, "2026-01-01T10:00:03Z"))));
  auto list = run(store_->list_incomplete());
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].checkpoint_id, "new");
  EXPECT_EQ((*list)[1].checkpoint_id, "old");
  // Saving the complete one again with a pending node makes it appear.
  ASSERT_TRUE(run(store_->save(checkpoint("done", "r", 1, "2026-01-01T10:00:01Z", {"z"}))));
  // The same id went from complete to incomplete, so completeness must be updated on a repeated
  // save and not only set on the first.
  EXPECT_EQ(run(store_->list_incomplete())->size(), 3u);
}

// A run's shared checkpoint is written as the text of its plain form, with
// the same columns.
TEST_P(SqlCheckpointStore, SharedSaveWritesThePlainText) {
  const auto plain = checkpoint("sh", "r", 4, "2026-01-01T10:00:04Z", {"p", "q"});
  ASSERT_EQ(*run(store_->save_shared(core::SharedCheckpoint::from_checkpoint(plain))), "sh");
  // Compares the stored text itself; loading alone would not notice a shared save that wrote a
  // different but equivalent encoding.
  EXPECT_EQ(column("data", "sh"), plain.encode());
  EXPECT_EQ(column("CAST(current_level AS TEXT)", "sh"), "4");
  EXPECT_EQ(column("CAST(is_complete AS TEXT)", "sh"), "0");
  auto loaded = run(store_->load_latest("r"));
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ(**loaded, plain);
  // The same id is saved again with nothing pending, so is_complete must turn from 0 to 1 and the
  // row must leave the incomplete list.
  const auto done = checkpoint("sh", "r", 5, "2026-01-01T10:00:04Z", {});
  ASSERT_TRUE(run(store_->save_shared(core::SharedCheckpoint::from_checkpoint(done))));
  EXPECT_EQ(column("CAST(is_complete AS TEXT)", "sh"), "1");
  EXPECT_TRUE(run(store_->list_incomplete())->empty());
}

TEST_P(SqlCheckpointStore, UnreadableDataIsSerializationError) {
  // The values follow the table's column order. The row counts as incomplete, so list_incomplete
  // has to decode it too, and it fails as a whole because of this one row.
  exec("INSERT INTO _quorvel_checkpoints VALUES ('bad', 'r', 'h', 'not json', 0, 0, 'x', 'x')");
  auto loaded = run(store_->load("bad"));
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind(), StoreError::Kind::Serialization);
  auto list = run(store_->list_incomplete());
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().kind(), StoreError::Kind::Serialization);
}

TEST_P(SqlCheckpointStore, DeletesCountWhatTheyRemove) {
  for (const char* id : {"a", "b", "c"}) ASSERT_TRUE(run(store_->save(checkpoint(id, "r", 1, "2020-01-01T00:00:00Z"))));
  // Belongs to another run and carries the real current time, so it must survive both the delete
  // of "r" and the gc at the end.
  ASSERT_TRUE(run(store_->save(checkpoint("now", "other", 1, core::now_utc_timestamp()))));
  // Deleting an id that isn't there is a success, and deleting an unknown run is a success with
  // count 0.
  EXPECT_TRUE(run(store_->delete_checkpoint("unknown")));
  EXPECT_EQ(*run(store_->delete_run("nobody")), 0u);
  ASSERT_TRUE(run(store_->delete_checkpoint("a")));
  EXPECT_EQ(*run(store_->delete_run("r")), 2u);
  ASSERT_TRUE(run(store_->save(checkpoint("old", "r", 1, "2020-01-01T00:00:00Z"))));
  // The limit is one day in seconds, measured against the real time since this store is given no
  // clock. The 2020 checkpoint is far beyond it, the one just saved far within.
  EXPECT_EQ(*run(store_->gc(86400)), 1u);
  EXPECT_TRUE(*run(store_->load("now")));
}

TEST_P(SqlCheckpointStore, MissingTableReportsOperationAndRedactedText) {
  exec("DROP TABLE _quorvel_checkpoints");
  auto loaded = run(store_->load("x"));
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind(), StoreError::Kind::Storage);
  // rfind with start position 0 can match only at the beginning, so this is a prefix test. The
  // rest of the message comes from the database and differs between the two.
  EXPECT_EQ(loaded.error().message().rfind("load failed: ", 0), 0u) << loaded.error().message();
  auto saved = run(store_->save(checkpoint("c", "r", 0, "t")));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message().rfind("save failed: ", 0), 0u);
}

INSTANTIATE_TEST_SUITE_P(Backends, SqlCheckpointStore, ::testing::Values(Db::Postgres, Db::Sqlite),
                         [](const auto& info) { return info.param == Db::Postgres ? "Postgres" : "Sqlite"; });

TEST(PostgresInfra, ConcurrentEnsureSchemaFromTwoProcesses) {
  QV_REQUIRE_POSTGRES(base);
  const std::string url = testing::fresh_schema_url(base);
  pid_t children[2];
  for (pid_t& child : children) {
    // Both children are started before either is waited for, so their ensure_schema calls can
    // overlap. Each opens its own pool after the fork, because a database connection must not be
    // shared across processes.
    child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      boost::asio::io_context io;
      auto pool = sql::Pool::open(url);
      if (!pool) _exit(2);
      auto made = run_blocking(io, ensure_schema(*pool));
      // _exit ends the child without running the exit handlers or flushing the stdio buffers it
      // inherited from the test program. The codes tell a failed pool (2) from a failed schema
      // call (1).
      _exit(made ? 0 : 1);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto conn = sql::Connection::open(url);
  ASSERT_TRUE(conn);
  auto rows = conn->prepare("SELECT COUNT(*) FROM _quorvel_infra_version");
  ASSERT_TRUE(rows && *rows->step());
  EXPECT_EQ(rows->row().int64(0), 1);
}

TEST(PostgresCheckpointStoreErrors, ConnectionFailureShowsNoPassword) {
  QV_REQUIRE_POSTGRES(base);
  // With one connection at most, the backend whose id is read below is the one the store would be
  // handed next.
  auto pool = sql::Pool::open(testing::fresh_schema_url(base), sql::PoolOptions{.max_connections = 1});
  ASSERT_TRUE(pool);
  // Break the one connection from the server side, then make the pool
  // unable to open another: every operation fails, naming itself.
  {
    // The terminate command goes over a separate connection, so it doesn't cut off the session
    // that issues it.
    auto admin = sql::Connection::open(base);
    ASSERT_TRUE(admin);
    auto lease = (*pool)->acquire();
    auto pid = (*lease)->prepare("SELECT pg_backend_pid()");
    ASSERT_TRUE(pid && *pid->step());
    const std::string backend(pid->row().text(0));
    ASSERT_TRUE(admin->exec("SELECT pg_terminate_backend(" + backend + ")"));
  }
  boost::asio::io_context io;
  PostgresCheckpointStore store(*pool);
  auto loaded = run_blocking(io, store.load("x"));
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message().rfind("load failed: ", 0), 0u) << loaded.error().message();
  const std::string password = base.substr(base.find(':', 11) + 1, base.find('@') - base.find(':', 11) - 1);
  EXPECT_EQ(loaded.error().to_string().find(password), std::string::npos);
}

// A child saves checkpoints and prints each id once save returned; it is
// killed at a random moment. Every printed id must load afterwards.
void killed_writer_loses_nothing(const std::string& url) {
  {
    // The schema is made and this pool closed before the fork, so the child inherits no open
    // database connection.
    boost::asio::io_context io;
    auto pool = sql::Pool::open(url);
    ASSERT_TRUE(pool) << pool.error().message;
    ASSERT_TRUE(run_blocking(io, ensure_schema(*pool)));
  }
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    boost::asio::io_context io;
    auto pool = sql::Pool::open(url);
    if (!pool) _exit(2);
    PostgresCheckpointStore store(*pool);
    // The loop has no end of its own: the child stops when it is killed, or leaves with 3 or 4 if
    // a save or a write fails.
    for (int i = 0;; ++i) {
      const std::string id = "k" + std::to_string(i);
      if (!run_blocking(io, store.save(checkpoint(id, "r", 1, core::now_utc_timestamp())))) _exit(3);
      const std::string line = id + "\n";
      // write hands the line to the kernel at once. Text in a stdio buffer would die with the
      // process, and saved ids would go unchecked.
      if (write(fds[1], line.data(), line.size()) < 0) _exit(4);
    }
  }
  // The parent must drop its copy of the write end, or the reads below would never see the end of
  // the stream once the child is dead.
  close(fds[1]);
  // The kill lands at a random moment after the first save, however long a
  // loaded machine takes to connect.
  std::string printed;
  char buf[4096];
  // Stops at the first complete line, or when read returns 0 or an error because the child ended
  // early.
  for (ssize_t n; printed.find('\n') == std::string::npos && (n = read(fds[0], buf, sizeof buf)) > 0;) {
    printed.append(buf, static_cast<std::size_t>(n));
  }
  std::mt19937 rng(std::random_device{}());
  usleep(std::uniform_int_distribution<int>(100000, 400000)(rng));
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  // What the child wrote stays in the pipe after its death, so it is collected only once the child
  // has been reaped.
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) printed.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);

  boost::asio::io_context io;
  auto pool = sql::Pool::open(url);
  ASSERT_TRUE(pool);
  PostgresCheckpointStore store(*pool);
  std::size_t checked = 0;
  // Only text closed by a newline counts as an id. For "k0\nk1\n" the newlines are at 2 and 5,
  // giving k0 and then k1. A last save that was never printed is not checked and may go either
  // way.
  for (std::size_t at = 0, nl; (nl = printed.find('\n', at)) != std::string::npos; at = nl + 1) {
    const std::string id = printed.substr(at, nl - at);
    auto loaded = run_blocking(io, store.load(id));
    ASSERT_TRUE(loaded) << loaded.error().to_string();
    EXPECT_TRUE(loaded->has_value()) << id << " was reported saved but is gone";
    ++checked;
  }
  // Without this the test would pass with nothing checked if the child had failed before its first
  // save.
  EXPECT_GT(checked, 0u);
}

TEST(CheckpointDurability, KilledWriterLosesNoSavedCheckpointOnPostgres) {
  QV_REQUIRE_POSTGRES(base);
  killed_writer_loses_nothing(testing::fresh_schema_url(base));
}

TEST(CheckpointDurability, KilledWriterLosesNoSavedCheckpointOnSqliteFile) {
  // The process id in the name keeps test programs running at the same time apart, and the remove
  // that follows clears a file left by an earlier process with the same id.
  const std::string path = ::testing::TempDir() + "qv_kill_" + std::to_string(getpid()) + ".db";
  std::remove(path.c_str());
  killed_writer_loses_nothing("sqlite://" + path);
  // Runs even after a failed ASSERT in the helper, since that returns only from the helper.
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::remove((path + suffix).c_str());
}

}  // namespace
}  // namespace quorvel::stores
