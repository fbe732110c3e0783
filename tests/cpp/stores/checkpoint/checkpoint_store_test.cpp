/*
 * These tests hold every checkpoint store implementation to one contract, then check what is
 * particular to the local SQLite file. The shared part builds its store through a factory
 * parameter and runs the same bodies over an in-memory store, a SQLite file and in-memory SQLite.
 * Test data comes from one builder with fixed whole-second timestamps, and time moves only through
 * a manual clock, so orderings and age limits are exact. The file part opens stores in a temporary
 * directory and looks past the store interface, at permissions, raw rows and error texts.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "common/async/clock.hpp"
#include "common/async/run_blocking.hpp"
#include "common/sql/connection.hpp"
#include "core/runtime/run_checkpoint.hpp"
#include "core/store_api/records.hpp"
#include "stores/checkpoint/in_memory_checkpoint_store.hpp"
#include "stores/checkpoint/sqlite_checkpoint_store.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::stores {
namespace {

namespace fs = std::filesystem;
using common::async::ManualClock;
using common::async::SystemTime;
using core::CheckpointStore;
using core::StoreError;
using core::WorkflowCheckpoint;
using quorvel::testing::TempDir;

constexpr std::int64_t kNow = 1704164645;  // 2024-01-02T03:04:05Z

// Resolution is one second, so two checkpoints built with the same number get equal created_at
// text; the tie cases below depend on that.
std::string at(std::int64_t secs) { return core::utc_timestamp(SystemTime(std::chrono::seconds(secs))); }

// The pending list decides whether a checkpoint counts as unfinished: with incomplete set it holds
// "b", otherwise it stays empty and list_incomplete must leave the record out.
WorkflowCheckpoint checkpoint(std::string id, std::string run, std::int64_t created, bool incomplete = true) {
  WorkflowCheckpoint cp;
  cp.checkpoint_id = std::move(id);
  cp.run_id = std::move(run);
  cp.workflow_hash = "00ff00ff00ff00ff";
  cp.completed_nodes["a"] = core::ValueMap{{"out", 1.5}};
  if (incomplete) cp.pending_node_ids = {"b"};
  cp.workflow_inputs = core::ValueMap{{"in", "x"}};
  cp.current_level = 1;
  cp.created_at = at(created);
  return cp;
}

// Keeps the order of the input, so comparing the result with a literal list checks the sorting as
// well as the membership.
std::vector<std::string> ids(const std::vector<WorkflowCheckpoint>& cps) {
  std::vector<std::string> out;
  for (const auto& cp : cps) out.push_back(cp.checkpoint_id);
  return out;
}

// Gives 0 when stat fails, which can't be mistaken for the 0600 the tests expect. The mask drops
// the file type bits: a regular file with st_mode 0100600 yields 0600.
unsigned mode_of(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// One row of the parameterised suite. The factory gets the fixture's directory and clock, and may
// return null when opening fails, so each test asserts store_ before using it.
struct Backend {
  const char* name;
  std::function<std::unique_ptr<CheckpointStore>(const TempDir&, const ManualClock&)> make;
};

// GoogleTest finds this by argument-dependent lookup; without it, a parameter would be printed as
// raw bytes.
void PrintTo(const Backend& backend, std::ostream* os) { *os << backend.name; }

class CheckpointStoreTest : public ::testing::TestWithParam<Backend> {
 protected:
  // The store is made in the body, after dir_ and clock_ have been initialised, because the
  // factory needs both.
  CheckpointStoreTest() : clock_(SystemTime(std::chrono::seconds(kNow))) { store_ = GetParam().make(dir_, clock_); }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return common::async::run_blocking(io_, std::move(task));
  }
  // A failed ASSERT leaves only this helper, not the calling test. The failure is still recorded,
  // but the statements after the call go on running.
  void save(const WorkflowCheckpoint& cp) {
    auto saved = run(store_->save(cp));
    ASSERT_TRUE(saved) << saved.error().to_string();
    EXPECT_EQ(*saved, cp.checkpoint_id);
  }
  // ASSERT can't be used in a function that returns a value, so an error is recorded with EXPECT
  // and then reported as nullopt. A caller expecting no checkpoint therefore still fails when the
  // store returned an error.
  std::optional<WorkflowCheckpoint> latest(const std::string& run_id) {
    auto cp = run(store_->load_latest(run_id));
    EXPECT_TRUE(cp) << cp.error().to_string();
    return cp ? *cp : std::nullopt;
  }
  std::vector<std::string> incomplete() {
    auto cps = run(store_->list_incomplete());
    EXPECT_TRUE(cps) << cps.error().to_string();
    return cps ? ids(*cps) : std::vector<std::string>{};
  }

  // Members are destroyed in reverse order, so the store goes first, while the io_context, the
  // clock and the directory holding its file still exist.
  TempDir dir_;
  ManualClock clock_;
  boost::asio::io_context io_;
  std::unique_ptr<CheckpointStore> store_;
};

TEST_P(CheckpointStoreTest, SaveThenLoadGivesTheSameRecord) {
  ASSERT_TRUE(store_);
  const WorkflowCheckpoint cp = checkpoint("c1", "r1", kNow);
  save(cp);
  auto loaded = run(store_->load("c1"));
  ASSERT_TRUE(loaded) << loaded.error().to_string();
  ASSERT_TRUE(loaded->has_value());
  EXPECT_EQ(**loaded, cp);

  // An unknown id or run is a success holding an empty optional; errors are kept for real
  // failures.
  auto missing = run(store_->load("nope"));
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());
  EXPECT_FALSE(latest("no-such-run").has_value());
}

TEST_P(CheckpointStoreTest, SavingTheSameIdReplaces) {
  ASSERT_TRUE(store_);
  save(checkpoint("c1", "r1", kNow));
  // The second record has the same id but no pending nodes and a higher level, so a store that
  // kept the old data or the old incomplete state would be caught.
  WorkflowCheckpoint done = checkpoint("c1", "r1", kNow, /*incomplete=*/false);
  done.current_level = 2;
  save(done);
  auto loaded = run(store_->load("c1"));
  ASSERT_TRUE(loaded && loaded->has_value());
  EXPECT_EQ(**loaded, done);
  EXPECT_TRUE(incomplete().empty());
  auto removed = run(store_->delete_run("r1"));
  ASSERT_TRUE(removed);
  // A count of 1 shows that the second save replaced the first instead of adding another record
  // under the run.
  EXPECT_EQ(*removed, 1u);
}

// The second and third cases work as a pair: with equal times "a" must win in one and "z" in the
// other, so no ordering by id could pass both. In the last case "y" is saved last but is a second
// older, so the answer is "c", the later of the two newest.
TEST_P(CheckpointStoreTest, LoadLatestOrdersByCreatedAtThenSaveOrder) {
  ASSERT_TRUE(store_);
  struct Save {
    const char* id;
    std::int64_t created;
  };
  struct Case {
    const char* name;
    std::vector<Save> saves;
    const char* latest;
  } cases[] = {
      {"newer created_at wins over later save", {{"new", kNow}, {"old", kNow - 5}}, "new"},
      {"same second: last saved wins", {{"m", kNow}, {"z", kNow}, {"a", kNow}}, "a"},
      {"same second, ids in the other order", {{"a", kNow}, {"z", kNow}}, "z"},
      {"tie among the newest only", {{"x", kNow - 1}, {"b", kNow}, {"c", kNow}, {"y", kNow - 1}}, "c"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one store, so each gets its own run id. The run id is also put in front of
    // the checkpoint ids, or "a" from one case would replace "a" from another.
    const std::string run_id = "run-" + std::to_string(n++);
    for (const auto& s : c.saves) save(checkpoint(run_id + "/" + s.id, run_id, s.created));
    save(checkpoint("other/" + std::string(c.latest), "other-run", kNow + 100));  // other runs never interfere
    auto cp = latest(run_id);
    ASSERT_TRUE(cp.has_value());
    EXPECT_EQ(cp->checkpoint_id, run_id + "/" + c.latest);
  }
}

TEST_P(CheckpointStoreTest, ListIncompleteNewestFirstWithoutFinishedOnes) {
  ASSERT_TRUE(store_);
  save(checkpoint("old", "r1", kNow - 10));
  save(checkpoint("done", "r1", kNow, /*incomplete=*/false));
  save(checkpoint("tie-1", "r2", kNow));
  save(checkpoint("tie-0", "r3", kNow));
  save(checkpoint("mid", "r2", kNow - 5));
  // Equal times put the later save first, so "tie-0" precedes "tie-1". The list works by
  // checkpoint, not by run: "old" stays although its run r1 has a newer finished checkpoint.
  EXPECT_EQ(incomplete(), (std::vector<std::string>{"tie-0", "tie-1", "mid", "old"}));
}

// A checkpoint a run saves in its shared form reads back, by every read,
// as the plain checkpoint it stands for.
TEST_P(CheckpointStoreTest, SharedSavesReadAsTheirPlainForm) {
  ASSERT_TRUE(store_);
  WorkflowCheckpoint first = checkpoint("s1", "r1", kNow - 1);
  // A non-ASCII key, a second node and an empty nested map exercise the parts of the shared form
  // that a plain ASCII record with flat values would miss.
  first.completed_nodes["b\xc3\xbc"] = core::ValueMap{{"f", 2.0}, {"m", core::ValueMap{}}};
  first.pending_node_ids = {"c", "d"};
  const WorkflowCheckpoint last = checkpoint("s2", "r1", kNow, /*incomplete=*/false);
  for (const auto& cp : {first, last}) {
    auto saved = run(store_->save_shared(core::SharedCheckpoint::from_checkpoint(cp)));
    ASSERT_TRUE(saved) << saved.error().to_string();
    EXPECT_EQ(*saved, cp.checkpoint_id);
  }
  auto loaded = run(store_->load("s1"));
  ASSERT_TRUE(loaded && loaded->has_value());
  EXPECT_EQ(**loaded, first);
  // Equality of the encoded text is checked besides equality of the records, so the round trip
  // must also leave the serialised form unchanged.
  EXPECT_EQ((*loaded)->encode(), first.encode());
  EXPECT_EQ(latest("r1"), last);
  EXPECT_EQ(incomplete(), (std::vector<std::string>{"s1"}));
}

TEST_P(CheckpointStoreTest, DeleteOneAndDeleteRun) {
  ASSERT_TRUE(store_);
  for (const char* id : {"a1", "a2", "a3"}) save(checkpoint(id, "a", kNow));
  save(checkpoint("b1", "b", kNow));

  ASSERT_TRUE(run(store_->delete_checkpoint("a2")));
  ASSERT_TRUE(run(store_->delete_checkpoint("a2")));  // already gone: still fine
  auto a2 = run(store_->load("a2"));
  ASSERT_TRUE(a2);
  EXPECT_FALSE(a2->has_value());

  auto removed = run(store_->delete_run("a"));
  ASSERT_TRUE(removed);
  // Three were saved under "a" and "a2" is already gone, so two remain to be counted. Repeating
  // the call on the now empty run succeeds with 0.
  EXPECT_EQ(*removed, 2u);
  auto none = run(store_->delete_run("a"));
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0u);
  EXPECT_EQ(incomplete(), std::vector<std::string>{"b1"});
}

TEST_P(CheckpointStoreTest, GcDeletesStrictlyOlderThanTheCutoff) {
  ASSERT_TRUE(store_);
  save(checkpoint("age100", "r", kNow - 100));
  save(checkpoint("age50", "r", kNow - 50));
  save(checkpoint("age10", "r", kNow - 10));
  save(checkpoint("age0", "r", kNow));
  // The steps run in order on one store, so each count depends on those before it. The largest age
  // must not wrap round into a cutoff that deletes anything. Age 50 then removes only "age100",
  // and age 0 removes "age50" and "age10" but keeps "age0", which is not older than now.
  struct Step {
    std::uint64_t max_age;
    std::uint64_t removed;
  } steps[] = {
      {std::numeric_limits<std::uint64_t>::max(), 0},  // reaches back before 1970
      {50, 1},                                         // age exactly 50 is kept
      {0, 2},
      {0, 0},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.max_age);
    auto removed = run(store_->gc(s.max_age));
    ASSERT_TRUE(removed) << removed.error().to_string();
    EXPECT_EQ(*removed, s.removed);
  }
  EXPECT_EQ(incomplete(), std::vector<std::string>{"age0"});
  // gc reads "now" from the store's clock.
  clock_.advance(std::chrono::seconds(61));
  // After the advance "age0" is 61 seconds old, one more than the limit, so it goes. With a clock
  // reading taken when the store was opened it would still have age 0 and stay.
  auto removed = run(store_->gc(60));
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, 1u);
}

// Each test gets a new fixture, hence a new directory and a new store, so the file backend starts
// empty every time. The backend name becomes the suffix of the test name.
INSTANTIATE_TEST_SUITE_P(
    Backends, CheckpointStoreTest,
    ::testing::Values(Backend{"InMemory",
                              [](const TempDir&, const ManualClock& clock) -> std::unique_ptr<CheckpointStore> {
                                return std::make_unique<InMemoryCheckpointStore>(clock);
                              }},
                      Backend{"SqliteFile",
                              [](const TempDir& dir, const ManualClock& clock) -> std::unique_ptr<CheckpointStore> {
                                // On failure the lambda records the error and returns null, which
                                // the ASSERT_TRUE(store_) at the top of each test turns into a
                                // clean stop.
                                auto store = SqliteCheckpointStore::open(dir.file("checkpoints.db"), clock);
                                EXPECT_TRUE(store) << (store ? "" : store.error());
                                return store ? std::move(store).value() : nullptr;
                              }},
                      Backend{"SqliteMemory",
                              [](const TempDir&, const ManualClock& clock) -> std::unique_ptr<CheckpointStore> {
                                auto store = SqliteCheckpointStore::open(":memory:", clock);
                                EXPECT_TRUE(store) << (store ? "" : store.error());
                                return store ? std::move(store).value() : nullptr;
                              }}),
    [](const ::testing::TestParamInfo<Backend>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The local SQLite file

class SqliteFileTest : public ::testing::Test {
 protected:
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return common::async::run_blocking(io_, std::move(task));
  }

  // Stores here are locals of the test body, so they are closed before the fixture removes the
  // directory.
  TempDir dir_;
  boost::asio::io_context io_;
};

// Restores the process umask when the test is done.
class UmaskGuard {
 public:
  // umask returns the mask it replaces, so one call both sets the new value and saves the old. The
  // mask belongs to the whole process, and later tests would inherit it if the destructor didn't
  // put it back.
  explicit UmaskGuard(mode_t mask) : old_(::umask(mask)) {}
  ~UmaskGuard() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST_F(SqliteFileTest, FileAndSideFilesAreOwnerOnlyWhateverTheUmask) {
  const std::string path = dir_.file("ck.db");
  UmaskGuard umask(0);  // SQLite alone would create 0644 files here
  auto store = SqliteCheckpointStore::open(path);
  ASSERT_TRUE(store) << store.error();
  EXPECT_EQ(mode_of(path), 0600u);
  // In WAL mode SQLite creates the -wal and -shm files as the database is used, and normally
  // removes them when the last connection closes. The save and the still open store are what make
  // both files exist for the loop.
  ASSERT_TRUE(run((*store)->save(checkpoint("c1", "r1", kNow))));
  for (const std::string& file : {path, path + "-wal", path + "-shm"}) {
    SCOPED_TRACE(file);
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(mode_of(file), 0600u);
  }
}

TEST_F(SqliteFileTest, ReopeningKeepsRowsAndNarrowsAWiderFile) {
  const std::string path = dir_.file("ck.db");
  {
    // The block closes the first store before the mode is changed, so what follows is a real
    // reopening.
    auto store = SqliteCheckpointStore::open(path);
    ASSERT_TRUE(store) << store.error();
    ASSERT_TRUE(run((*store)->save(checkpoint("c1", "r1", kNow))));
  }
  // Widens the file by hand; opening it again must bring the mode back to 0600 without touching
  // the stored row.
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  auto again = SqliteCheckpointStore::open(path);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(mode_of(path), 0600u);
  auto cp = run((*again)->load("c1"));
  ASSERT_TRUE(cp && cp->has_value());
  EXPECT_EQ(**cp, checkpoint("c1", "r1", kNow));
}

TEST_F(SqliteFileTest, RowHoldsTheRecordColumnsAndItsJson) {
  const std::string path = dir_.file("ck.db");
  auto store = SqliteCheckpointStore::open(path);
  ASSERT_TRUE(store) << store.error();
  const WorkflowCheckpoint cp = checkpoint("c1", "r1", kNow);
  ASSERT_TRUE(run((*store)->save(cp)));

  // A second connection reads the table directly, so the check covers what is on disk and not how
  // the store would read it back.
  auto conn = common::sql::Connection::open_sqlite(path);
  ASSERT_TRUE(conn) << conn.error().message;
  auto stmt = conn->prepare(
      "SELECT checkpoint_id, run_id, data, created_at, typeof(data) FROM workflow_checkpoints");
  ASSERT_TRUE(stmt) << stmt.error().message;
  auto has_row = stmt->step();
  // The first operand rules out an SQL error, the second a finished query without a row; row() is
  // read only after both.
  ASSERT_TRUE(has_row && *has_row);
  const auto row = stmt->row();
  EXPECT_EQ(row.text(0), "c1");
  EXPECT_EQ(row.text(1), "r1");
  EXPECT_EQ(row.blob(2), cp.encode());
  EXPECT_EQ(row.text(3), "2024-01-02T03:04:05Z");
  EXPECT_EQ(row.text(4), "blob");
}

TEST_F(SqliteFileTest, UnreadableRowIsASerializationError) {
  const std::string path = dir_.file("ck.db");
  auto store = SqliteCheckpointStore::open(path);
  ASSERT_TRUE(store) << store.error();
  {
    auto conn = common::sql::Connection::open_sqlite(path);
    ASSERT_TRUE(conn);
    // There is no column list, so the values follow the table's own order: checkpoint_id, run_id,
    // data, created_at.
    auto stmt = conn->prepare("INSERT INTO workflow_checkpoints VALUES ('bad', 'r', ?1, ?2)");
    ASSERT_TRUE(stmt);
    // Valid JSON, but without the run_id field. The text is 23 characters long, so the column 23
    // in the expected message is the closing brace, where the object ends with the field still
    // missing.
    ASSERT_TRUE(stmt->bind_blob(1, R"({"checkpoint_id":"bad"})"));
    ASSERT_TRUE(stmt->bind_text(2, at(kNow)));
    ASSERT_TRUE(stmt->run());
  }
  for (auto result : {run((*store)->load("bad")), run((*store)->load_latest("r"))}) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), StoreError::Kind::Serialization);
    EXPECT_EQ(result.error().to_string(), "serialization error: missing field `run_id` at line 1 column 23");
  }
  // One unreadable row fails the whole listing; it is not skipped.
  auto listed = run((*store)->list_incomplete());
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().kind(), StoreError::Kind::Serialization);
}

TEST_F(SqliteFileTest, OpenErrors) {
  const std::string garbage = dir_.file("garbage.db");
  {
    std::ofstream out(garbage, std::ios::binary);
    // SQLite doesn't read the header on opening, so a file of plain text is refused only at the
    // first real access, here the switch to WAL mode.
    out << std::string(4096, 'x');
  }
  const std::string view_db = dir_.file("view.db");
  {
    auto conn = common::sql::Connection::open_sqlite(view_db);
    ASSERT_TRUE(conn);
    // The view takes the name the store wants for its table, and the expected text shows that
    // opening then fails on the index.
    ASSERT_TRUE(conn->exec("CREATE VIEW workflow_checkpoints AS SELECT 1 AS x;"));
  }
  // Each path breaks a different stage of open, and the message must name that stage. The first
  // path is built with an explicit length of 11, because a constructor taking only the pointer
  // would stop at the NUL at position 3 and lose the rest.
  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {std::string("bad\0name.db", 11), "failed to open SQLite database: nul byte found in path at position 3"},
      {dir_.file("missing-dir/ck.db"), "failed to open SQLite database: unable to open database file"},
      {garbage, "failed to set WAL mode: file is not a database"},
      {view_db, "failed to create checkpoint table: views may not be indexed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto store = SqliteCheckpointStore::open(c.path);
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error(), c.error);
  }
}

TEST(SqliteCheckpointStoreTexts, LockPoisoned) {
  EXPECT_EQ(SqliteCheckpointStore::lock_poisoned("owner died").to_string(), "storage error: lock poisoned: owner died");
}

}  // namespace
}  // namespace quorvel::stores
