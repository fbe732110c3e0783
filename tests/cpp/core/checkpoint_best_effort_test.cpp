// The best-effort checkpoint save: whatever the store answers, a run goes on,
// and a failed write reaches the log as one warning naming the checkpoint,
// the run and the store's error.
#include "core/runtime/run_checkpoint.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "common/async/clock.hpp"
#include "common/async/run_blocking.hpp"
#include "common/log.hpp"
#include "common/sql/connection.hpp"
#include "core/store_api/checkpoint.hpp"
#include "core/store_api/records.hpp"
#include "stores/checkpoint/in_memory_checkpoint_store.hpp"
#include "stores/checkpoint/sqlite_checkpoint_store.hpp"
#include "support/failing_checkpoint_store.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::core {
namespace {

using common::async::SystemTime;
using quorvel::testing::FailingCheckpointStore;
using quorvel::testing::TempDir;
using stores::InMemoryCheckpointStore;
using stores::SqliteCheckpointStore;

constexpr std::int64_t kNow = 1704164645;  // 2024-01-02T03:04:05Z

// Describes a run stopped halfway: `a` has finished with an output and `b` is pending. `created`
// is in seconds since the Unix epoch and is stored as timestamp text.
WorkflowCheckpoint checkpoint(std::string id, std::string run, std::int64_t created) {
  WorkflowCheckpoint cp;
  cp.checkpoint_id = std::move(id);
  cp.run_id = std::move(run);
  cp.workflow_hash = "00ff00ff00ff00ff";
  cp.completed_nodes["a"] = ValueMap{{"out", 1.5}};
  cp.pending_node_ids = {"b"};
  cp.workflow_inputs = ValueMap{{"in", "x"}};
  cp.current_level = 1;
  cp.created_at = utc_timestamp(SystemTime(std::chrono::seconds(created)));
  return cp;
}

class BestEffortSaveTest : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so the sink is in place before the test body makes
  // its first save.
  BestEffortSaveTest() : capture_(common::log::CaptureSink::install()) {}

  // Drives the save coroutine to its end on io_, so the events can be read as soon as this
  // returns. A store error must not come out of it as a failure of the call.
  void save(std::shared_ptr<CheckpointStore> store, WorkflowCheckpoint cp) {
    common::async::run_blocking(io_, save_checkpoint_best_effort(std::move(store), std::move(cp)));
  }
  std::vector<common::log::Event> warnings() const {
    // Events are picked by this message, so the text has to stay in step with the one the runtime
    // logs.
    return capture_->find("failed to write workflow checkpoint (best-effort, continuing)");
  }

  boost::asio::io_context io_;
  std::shared_ptr<common::log::CaptureSink> capture_;
};

TEST_F(BestEffortSaveTest, FailingStoreErrorsBecomeWarnings) {
  struct Case {
    const char* name;
    StoreError error;
  } cases[] = {
      {"default", StoreError::storage("checkpoint store unavailable")},
      {"io", StoreError::io("disk on fire")},
      {"serialization", StoreError::serialization("bad json")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, warnings from earlier rows would add to the count below.
    capture_->clear();
    auto store = std::make_shared<FailingCheckpointStore>(c.error);
    save(store, checkpoint("cp-1", "run-1", kNow));
    // One call means that a failed write is not tried again.
    EXPECT_EQ(store->calls(), 1u);
    const auto events = warnings();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, common::log::Level::Warn);
    EXPECT_EQ(events[0].target, "quorvel_core::runtime");
    // Guards the indexed reads below, which also fix the order of the fields.
    ASSERT_EQ(events[0].fields.size(), 3u);
    EXPECT_EQ(events[0].fields[0].key, "checkpoint_id");
    EXPECT_EQ(events[0].fields[0].value, "cp-1");
    EXPECT_EQ(events[0].fields[1].key, "run_id");
    EXPECT_EQ(events[0].fields[1].value, "run-1");
    EXPECT_EQ(events[0].fields[2].key, "error");
    EXPECT_EQ(events[0].fields[2].value, c.error.to_string());
  }
}

TEST_F(BestEffortSaveTest, RealInsertFailureIsLoggedAndTheRunGoesOn) {
  TempDir dir;
  const std::string path = dir.file("ck.db");
  auto opened = SqliteCheckpointStore::open(path);
  ASSERT_TRUE(opened) << opened.error();
  std::shared_ptr<CheckpointStore> store = std::move(opened).value();
  {
    // Drops the table through a second connection, behind the store's back, so that the store's
    // next insert fails with a real SQLite error. The block ends this connection's life before the
    // save.
    auto conn = common::sql::Connection::open_sqlite(path);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->exec("DROP TABLE workflow_checkpoints;"));
  }
  save(store, checkpoint("cp-2", "run-2", kNow));
  const auto events = warnings();
  ASSERT_EQ(events.size(), 1u);
  ASSERT_EQ(events[0].fields.size(), 3u);
  // The tail, `no such table: workflow_checkpoints`, is SQLite's own message, so the cause must
  // travel through the store's error into the log.
  EXPECT_EQ(events[0].fields[2].value, "storage error: insert failed: no such table: workflow_checkpoints");
}

TEST_F(BestEffortSaveTest, NoStoreOrASuccessfulSaveLogsNothing) {
  // A null store is a valid argument: the save then does nothing and logs nothing.
  save(nullptr, checkpoint("cp-3", "run-3", kNow));
  auto store = std::make_shared<InMemoryCheckpointStore>();
  save(store, checkpoint("cp-4", "run-4", kNow));
  EXPECT_TRUE(warnings().empty());
  // Tells a quiet success from a save that never reached the store, which would log nothing
  // either.
  EXPECT_EQ(store->size(), 1u);
}

}  // namespace
}  // namespace quorvel::core
