// How SQLite connections wait for each other's locks: statements SQLite
// refuses without waiting, whole transactions run again, and the shared
// cache of an in-memory database.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/sql/connection.hpp"

namespace quorvel::common::sql {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

class TempFile {
 public:
  explicit TempFile(const std::string& name)
      : dir_(fs::temp_directory_path() / ("qv-sql-locks-" + std::to_string(::getpid()) + "-" + name)) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  ~TempFile() { fs::remove_all(dir_); }
  std::string path() const { return (dir_ / "db.sqlite").string(); }

 private:
  fs::path dir_;
};

Connection open_with_timeout(const std::string& name, milliseconds timeout) {
  SqliteOptions options;
  options.busy_timeout = timeout;
  auto conn = Connection::open_sqlite(name, options);
  EXPECT_TRUE(conn) << conn.error().message;
  return std::move(conn).value();
}

std::string text_of(Connection& conn, const std::string& sql) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return "error: " + stmt.error().message;
  auto row = stmt->step();
  if (!row) return "error: " + row.error().message;
  if (!*row) return "no row";
  return std::string(stmt->row().text(0));
}

// Switching a file to write-ahead logging needs the file to itself, and
// SQLite refuses the switch at once, without its busy handler, while another
// connection writes; the switch waits for that writer as statements do.
TEST(SqliteLocks, JournalModeSwitchWaitsForAWriterUpToTheBusyTimeout) {
  struct Case {
    const char* label;
    milliseconds writer_holds;
    milliseconds busy_timeout;
    bool switched;
  };
  const Case cases[] = {
      {"the writer commits within the timeout", milliseconds(200), milliseconds(5000), true},
      {"the writer outlasts the timeout", milliseconds(1500), milliseconds(100), false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempFile file("switch" + std::to_string(n++));
    Connection writer = open_with_timeout(file.path(), milliseconds(5000));
    ASSERT_TRUE(writer.exec("CREATE TABLE t (x); BEGIN IMMEDIATE; INSERT INTO t VALUES (1);"));
    std::thread commit_later([&] {
      std::this_thread::sleep_for(c.writer_holds);
      EXPECT_TRUE(writer.exec("COMMIT"));
    });
    Connection other = open_with_timeout(file.path(), c.busy_timeout);
    auto switched = other.exec("PRAGMA journal_mode=WAL");
    commit_later.join();
    if (c.switched) {
      EXPECT_TRUE(switched) << switched.error().message;
      EXPECT_EQ(text_of(other, "PRAGMA journal_mode"), "wal");
      EXPECT_EQ(text_of(other, "SELECT count(*) FROM t"), "1");
    } else {
      ASSERT_FALSE(switched);
      EXPECT_EQ(switched.error().code & 0xFF, 5);  // SQLITE_BUSY
      EXPECT_EQ(switched.error().message, "database is locked");
      EXPECT_EQ(text_of(other, "PRAGMA journal_mode"), "delete");
    }
  }
}

// transaction() commits what its body wrote, rolls back a body that failed,
// and runs a body that met a lock no wait resolved again in a fresh
// transaction, whose write alone is kept.
TEST(SqliteLocks, TransactionRunsAgainOnlyAfterALockConflict) {
  struct Case {
    const char* label;
    int first_error;  // 0: the first run succeeds
    milliseconds busy_timeout;
    int runs;
    const char* kept;  // rows left, by the run that wrote them
  };
  const Case cases[] = {
      {"no conflict", 0, milliseconds(5000), 1, "1"},
      {"busy", 5, milliseconds(5000), 2, "2"},
      {"busy snapshot", 517, milliseconds(5000), 2, "2"},
      {"shared-cache table lock", 262, milliseconds(5000), 2, "2"},
      {"locked", 6, milliseconds(5000), 2, "2"},
      {"constraint", 2067, milliseconds(5000), 1, ""},
      {"busy with no time to wait", 5, milliseconds(0), 1, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempFile file("tx" + std::to_string(n++));
    Connection conn = open_with_timeout(file.path(), c.busy_timeout);
    ASSERT_TRUE(conn.exec("CREATE TABLE t (run INTEGER)"));
    int runs = 0;
    auto done = conn.transaction([&](Connection& tx) -> Result<int, SqlError> {
      ++runs;
      auto insert = tx.prepare("INSERT INTO t VALUES (?1)");
      if (!insert) return Err(insert.error());
      if (!insert->bind_int64(1, runs) || !insert->run()) return Err(SqlError{0, "insert failed"});
      if (runs == 1 && c.first_error != 0) return Err(SqlError{c.first_error, "injected"});
      return runs;
    });
    EXPECT_EQ(runs, c.runs);
    if (*c.kept != '\0') {
      ASSERT_TRUE(done) << done.error().message;
      EXPECT_EQ(*done, c.runs);
    } else {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error().code, c.first_error);
    }
    EXPECT_EQ(text_of(conn, "SELECT coalesce(group_concat(run), '') FROM t"), c.kept);
    EXPECT_EQ(text_of(conn, "SELECT 1"), "1") << "the connection is usable again";
  }
}

// A transaction that keeps meeting the lock gives up once the busy timeout
// has passed since it began, with nothing written.
TEST(SqliteLocks, TransactionGivesUpAfterTheBusyTimeout) {
  TempFile file("give-up");
  Connection conn = open_with_timeout(file.path(), milliseconds(150));
  ASSERT_TRUE(conn.exec("CREATE TABLE t (run INTEGER)"));
  int runs = 0;
  const auto started = std::chrono::steady_clock::now();
  auto done = conn.transaction([&](Connection& tx) -> Result<void, SqlError> {
    ++runs;
    if (!tx.exec("INSERT INTO t VALUES (1)")) return Err(SqlError{0, "insert failed"});
    return Err(SqlError{517, "database is locked"});
  });
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().code, 517);
  EXPECT_GT(runs, 1);
  EXPECT_GE(took, milliseconds(150));
  EXPECT_EQ(text_of(conn, "SELECT count(*) FROM t"), "0");
}

// A statement held up by another connection's write lock fails once the
// busy timeout has passed since its first try: the busy handler's wait and
// the runs again after it share that one timeout.
TEST(SqliteLocks, ALockedStatementWaitsOneBusyTimeoutInAll) {
  struct Case {
    const char* label;
    bool prepared;  // through prepare() and step(), else exec()
  };
  const Case cases[] = {{"exec", false}, {"prepared statement", true}};
  const milliseconds timeout(800);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempFile file("one-wait" + std::to_string(n++));
    Connection holder = open_with_timeout(file.path(), milliseconds(5000));
    ASSERT_TRUE(holder.exec("CREATE TABLE t (x); BEGIN IMMEDIATE; INSERT INTO t VALUES (1);"));
    Connection other = open_with_timeout(file.path(), timeout);
    const auto started = std::chrono::steady_clock::now();
    Result<void, SqlError> done;
    if (c.prepared) {
      auto stmt = other.prepare("INSERT INTO t VALUES (2)");
      ASSERT_TRUE(stmt) << stmt.error().message;
      auto stepped = stmt->step();
      if (!stepped) done = Err(std::move(stepped).error());
    } else {
      done = other.exec("INSERT INTO t VALUES (2)");
    }
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message, "database is locked");
    EXPECT_GE(took, timeout);
    // Twice the timeout is what a second wait after the handler's costs.
    EXPECT_LT(took, timeout * 3 / 2) << std::chrono::duration_cast<milliseconds>(took).count() << " ms";
    ASSERT_TRUE(holder.exec("COMMIT"));
  }
}

// Two connections of one shared cache lock by table and SQLite answers a
// conflict at once ("database table is locked"), never asking the busy
// handler; each side waits for the other instead, inside a transaction too.
TEST(SqliteLocks, SharedCacheTableLocksAreWaitedFor) {
  const std::string name = "file:qv-locks-" + std::to_string(::getpid()) + "?mode=memory&cache=shared";
  Connection writer = open_with_timeout(name, milliseconds(5000));
  Connection reader = open_with_timeout(name, milliseconds(5000));
  ASSERT_TRUE(writer.exec("CREATE TABLE t (x); INSERT INTO t VALUES (1), (2);"));

  // A read of a table another connection's open transaction wrote waits
  // for its commit and sees it.
  ASSERT_TRUE(writer.exec("BEGIN IMMEDIATE; INSERT INTO t VALUES (3);"));
  std::thread commit_later([&] {
    std::this_thread::sleep_for(milliseconds(150));
    EXPECT_TRUE(writer.exec("COMMIT"));
  });
  EXPECT_EQ(text_of(reader, "SELECT count(*) FROM t"), "3");
  commit_later.join();

  // A write inside a transaction to a table another connection is reading
  // waits for that read to end.
  auto scan = reader.prepare("SELECT x FROM t");
  ASSERT_TRUE(scan);
  ASSERT_TRUE(scan->step());
  std::thread finish_read([&] {
    std::this_thread::sleep_for(milliseconds(150));
    EXPECT_TRUE(scan->reset());
  });
  auto wrote = writer.transaction([](Connection& tx) -> Result<std::uint64_t, SqlError> {
    auto stmt = tx.prepare("DELETE FROM t WHERE x = 1");
    if (!stmt) return Err(stmt.error());
    return stmt->run();
  });
  finish_read.join();
  ASSERT_TRUE(wrote) << wrote.error().message;
  EXPECT_EQ(*wrote, 1u);
  EXPECT_EQ(text_of(reader, "SELECT group_concat(x) FROM t"), "2,3");
}

}  // namespace
}  // namespace quorvel::common::sql
