#include "common/sql/connection.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace quorvel::common::sql {
namespace {

namespace fs = std::filesystem;

Connection memory_db() {
  auto conn = Connection::open_sqlite(":memory:");
  EXPECT_TRUE(conn) << conn.error().message;
  return std::move(conn).value();
}

TEST(SqlConnection, BoundValuesComeBackWithTheirTypes) {
  Connection db = memory_db();
  ASSERT_TRUE(db.exec("CREATE TABLE t (v);"));
  auto insert = db.prepare("INSERT INTO t (v) VALUES (?1)");
  ASSERT_TRUE(insert) << insert.error().message;
  EXPECT_EQ(insert->parameter_count(), 1);

  const std::string text_with_nul("a\0b", 3);
  ASSERT_TRUE(insert->bind_int64(1, INT64_MIN));
  ASSERT_TRUE(insert->run());
  ASSERT_TRUE(insert->bind_double(1, 2.5));
  ASSERT_TRUE(insert->run());
  ASSERT_TRUE(insert->bind_text(1, text_with_nul));
  ASSERT_TRUE(insert->run());
  ASSERT_TRUE(insert->bind_blob(1, ""));
  ASSERT_TRUE(insert->run());
  ASSERT_TRUE(insert->bind_null(1));
  ASSERT_TRUE(insert->run());

  auto select = db.prepare("SELECT v FROM t ORDER BY rowid");
  ASSERT_TRUE(select);
  struct Expect {
    ColumnType type;
  } expected[] = {{ColumnType::Integer}, {ColumnType::Float}, {ColumnType::Text}, {ColumnType::Blob},
                  {ColumnType::Null}};
  for (const auto& e : expected) {
    auto has_row = select->step();
    ASSERT_TRUE(has_row && *has_row);
    EXPECT_EQ(select->row().type(0), e.type);
  }
  auto done = select->step();
  ASSERT_TRUE(done);
  EXPECT_FALSE(*done);

  ASSERT_TRUE(select->reset());
  ASSERT_TRUE(select->step());
  EXPECT_EQ(select->row().int64(0), INT64_MIN);
  EXPECT_EQ(select->row().name(0), "v");
  ASSERT_TRUE(select->step());
  EXPECT_EQ(select->row().float64(0), 2.5);
  ASSERT_TRUE(select->step());
  EXPECT_EQ(select->row().text(0), text_with_nul);
  ASSERT_TRUE(select->step());
  EXPECT_EQ(select->row().blob(0), "");  // an empty blob, not NULL
  ASSERT_TRUE(select->step());
  EXPECT_TRUE(select->row().is_null(0));
}

TEST(SqlConnection, RunCountsChangedRows) {
  Connection db = memory_db();
  ASSERT_TRUE(db.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, n INTEGER);"
                      "INSERT INTO t (n) VALUES (1), (2), (3);"));
  auto update = db.prepare("UPDATE t SET n = n + 10 WHERE n >= ?1");
  ASSERT_TRUE(update);
  ASSERT_TRUE(update->bind_int64(1, 2));
  auto changed = update->run();
  ASSERT_TRUE(changed);
  EXPECT_EQ(*changed, 2u);
  auto select = db.prepare("SELECT n FROM t");
  ASSERT_TRUE(select);
  auto none = select->run();  // a query changes nothing, whatever ran before it
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0u);
}

TEST(SqlConnection, PrepareTakesExactlyOneStatement) {
  Connection db = memory_db();
  struct Case {
    const char* sql;
    const char* error;  // nullptr: prepares
  } cases[] = {
      {"SELECT 1", nullptr},
      {"SELECT 1; -- trailing comment\n ", nullptr},
      {"SELECT 1; SELECT 2", "more than one SQL statement given"},
      {"  -- only a comment", "no SQL statement given"},
      {"SELEC 1", "near \"SELEC\": syntax error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    auto stmt = db.prepare(c.sql);
    if (c.error == nullptr) {
      EXPECT_TRUE(stmt) << stmt.error().message;
    } else {
      ASSERT_FALSE(stmt);
      EXPECT_EQ(stmt.error().message, c.error);
    }
  }
}

TEST(SqlConnection, ErrorsCarryTheBackendCodeAndText) {
  Connection db = memory_db();
  ASSERT_TRUE(db.exec("CREATE TABLE t (id TEXT PRIMARY KEY);"));
  auto insert = db.prepare("INSERT INTO t (id) VALUES (?1)");
  ASSERT_TRUE(insert);

  auto out_of_range = insert->bind_text(2, "x");
  ASSERT_FALSE(out_of_range);
  EXPECT_EQ(out_of_range.error().message, "column index out of range");

  ASSERT_TRUE(insert->bind_text(1, "k"));
  ASSERT_TRUE(insert->run());
  auto duplicate = insert->run();
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error().code, 1555);  // SQLITE_CONSTRAINT_PRIMARYKEY
  EXPECT_EQ(duplicate.error().message, "UNIQUE constraint failed: t.id");
  // The failed statement can run again with new bindings.
  ASSERT_TRUE(insert->bind_text(1, "other"));
  EXPECT_TRUE(insert->run());

  auto bad_batch = db.exec("CREATE TABLE t (x);");
  ASSERT_FALSE(bad_batch);
  EXPECT_EQ(bad_batch.error().message, "table t already exists");
}

TEST(SqlConnection, BusyTimeoutZeroFailsAtOnceOnALockedFile) {
  const fs::path dir = fs::temp_directory_path() / ("qv-sql-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string path = (dir / "locked.db").string();
  {
    auto writer = Connection::open_sqlite(path);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->exec("CREATE TABLE t (x); BEGIN IMMEDIATE; INSERT INTO t VALUES (1);"));
    SqliteOptions impatient;
    impatient.busy_timeout = std::chrono::milliseconds(0);
    auto other = Connection::open_sqlite(path, impatient);
    ASSERT_TRUE(other);
    auto blocked = other->exec("INSERT INTO t VALUES (2);");
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().code, 5);  // SQLITE_BUSY
    EXPECT_EQ(blocked.error().message, "database is locked");
    EXPECT_EQ(other->file_path(), fs::canonical(path).string());
  }
  fs::remove_all(dir);
}

// A transaction that reads before it writes must not lose to a writer that
// came in between: SQLite refuses a deferred transaction's upgrade at once,
// without waiting out the busy timeout.
TEST(SqlConnection, ATransactionThatReadsFirstStillGetsToWrite) {
  const fs::path dir = fs::temp_directory_path() / ("qv-sql-tx-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string path = (dir / "tx.db").string();
  {
    auto first = Connection::open_sqlite(path);
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->exec("CREATE TABLE t (x);"));
    auto tx = first->begin();
    ASSERT_TRUE(tx);
    {
      auto count = first->prepare("SELECT count(*) FROM t");
      ASSERT_TRUE(count);
      ASSERT_TRUE(count->step());
    }

    std::promise<void> other_wrote;
    Result<void, SqlError> other_outcome;
    std::thread other([&] {
      auto second = Connection::open_sqlite(path);
      if (!second) {
        other_outcome = Err(second.error());
        return;
      }
      other_outcome = second->exec("BEGIN; INSERT INTO t VALUES (2);");
      other_wrote.set_value();
      if (other_outcome) other_outcome = second->exec("COMMIT;");
    });
    // The other writer either got its write in (the fault) or waits for ours.
    (void)other_wrote.get_future().wait_for(std::chrono::milliseconds(300));
    auto write = first->exec("INSERT INTO t VALUES (1);");
    EXPECT_TRUE(write) << write.error().message;
    EXPECT_TRUE(tx->commit());
    other.join();
    EXPECT_TRUE(other_outcome) << other_outcome.error().message;
  }
  fs::remove_all(dir);
}

mode_t mode_of(const std::string& path) {
  struct stat st{};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Whatever the umask and however the database is named, its file and the
// side files SQLite makes for it are the owner's alone; an existing file
// loses group and other bits but gains none.
TEST(SqlConnection, DatabaseFilesAreOwnerOnly) {
  const fs::path dir = fs::temp_directory_path() / ("qv-sql-mode-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  struct Case {
    const char* label;
    int existing_mode;  // -1: no file before the open
    const char* prefix;  // "" plain path, "file:" URI, "sqlite://" URL
    mode_t expected;
  };
  const Case cases[] = {
      {"new, plain path", -1, "", 0600},
      {"new, file: URI", -1, "file:", 0600},
      {"new, sqlite:// URL", -1, "sqlite://", 0600},
      {"existing 0644", 0644, "", 0600},
      {"existing 0666, sqlite:// URL", 0666, "sqlite://", 0600},
      {"existing 0400 stays read-only", 0400, "", 0400},
  };
  const mode_t old_umask = ::umask(0);  // SQLite alone would make 0644 files here
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = (dir / ("db" + std::to_string(n++) + ".db")).string();
    if (c.existing_mode >= 0) {
      ASSERT_TRUE(Connection::open_sqlite(path));
      ASSERT_EQ(::chmod(path.c_str(), static_cast<mode_t>(c.existing_mode)), 0);
    }
    const std::string name = std::string(c.prefix) + path;
    auto conn = std::string_view(c.prefix) == "sqlite://" ? Connection::open(name) : Connection::open_sqlite(name);
    ASSERT_TRUE(conn) << conn.error().message;
    EXPECT_EQ(mode_of(path), c.expected);
    if (c.expected == 0400) continue;
    ASSERT_TRUE(conn->exec("PRAGMA journal_mode=WAL; CREATE TABLE IF NOT EXISTS t (v); INSERT INTO t VALUES (1);"));
    for (const char* side : {"-wal", "-shm"}) {
      SCOPED_TRACE(side);
      EXPECT_EQ(mode_of(path + side), 0600u);
    }
  }
  auto memory = Connection::open_sqlite(":memory:");
  ::umask(old_umask);
  ASSERT_TRUE(memory);
  EXPECT_FALSE(fs::exists(":memory:"));
  EXPECT_EQ(memory->file_path(), "");
  fs::remove_all(dir);
}

// Side files left wider by an earlier process are narrowed as well, before
// SQLite writes to them.
TEST(SqlConnection, NarrowsLeftoverSideFiles) {
  const fs::path dir = fs::temp_directory_path() / ("qv-sql-side-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string path = (dir / "a.db").string();
  ASSERT_TRUE(Connection::open_sqlite(path));
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  for (const char* side : {"-wal", "-shm"}) {
    // Empty side files read as "no WAL content", so SQLite carries on.
    const std::string file = path + side;
    ASSERT_EQ(::close(::open(file.c_str(), O_CREAT | O_WRONLY, 0644)), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  }
  auto conn = Connection::open_sqlite(path);
  ASSERT_TRUE(conn) << conn.error().message;
  for (const std::string& file : {path, path + "-wal", path + "-shm"}) EXPECT_EQ(mode_of(file), 0600u) << file;
  ASSERT_TRUE(conn->exec("PRAGMA journal_mode=WAL; CREATE TABLE t (v); INSERT INTO t VALUES (1);"));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace quorvel::common::sql
