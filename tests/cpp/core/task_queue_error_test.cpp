// The shared pieces of the task queues: error texts, the classing of driver
// failures, stored status texts and the clamped time texts.
#include "core/store_api/task_queue.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "common/async/clock.hpp"
#include "common/log.hpp"

namespace quorvel::core {
namespace {

using Class = TaskQueueError::DriverClass;
using common::sql::SqlError;
using std::chrono::seconds;

SqlError server_error(std::string sqlstate, std::string message) {
  SqlError e{0, std::move(message)};
  e.from_database = true;
  e.sqlstate = std::move(sqlstate);
  return e;
}

TEST(TaskQueueError, Texts) {
  EXPECT_EQ(TaskQueueError::queue_full(2).to_string(), "queue is full (capacity: 2)");
  EXPECT_EQ(TaskQueueError::task_not_found("t1").to_string(), "task not found: t1");
  EXPECT_EQ(TaskQueueError::invalid_transition("t1", "expected Running, got running").to_string(),
            "invalid state transition for task t1: expected Running, got running");
  EXPECT_EQ(TaskQueueError::backend("x").to_string(), "queue backend error: x");
  EXPECT_EQ(TaskStatus::running("w1").to_string(), "Running(worker=w1)");
}

TEST(TaskQueueError, StoredStatusTexts) {
  EXPECT_EQ(stored_status_text(TaskStatus::Kind::Pending), "pending");
  EXPECT_EQ(stored_status_text(TaskStatus::Kind::Running), "running");
  EXPECT_EQ(stored_status_text(TaskStatus::Kind::Completed), "completed");
  EXPECT_EQ(stored_status_text(TaskStatus::Kind::Failed), "failed");
}

TEST(TaskQueueError, ClassifiesDriverFailures) {
  struct Case {
    std::string name;
    SqlError error;
    Class expected;
  };
  const std::vector<Case> cases = {
      {"pg unique violation", server_error("23505", "duplicate key value"), Class::ConstraintViolation},
      {"pg not null violation", server_error("23502", "null value"), Class::ConstraintViolation},
      {"pg undefined table", server_error("42P01", "relation does not exist"), Class::BackendError},
      {"pg server error without code", server_error("", "odd"), Class::BackendError},
      {"pg one-character code", server_error("2", "odd"), Class::BackendError},
      // SQLite's primary-key failure is 1555 and UNIQUE 2067: neither starts with "23".
      {"sqlite primary key", SqlError{1555, "UNIQUE constraint failed: t.id"}, Class::BackendError},
      {"sqlite busy", SqlError{5, "database is locked"}, Class::BackendError},
      {"sqlite misuse", SqlError{21, "bad parameter or other API misuse"}, Class::ProtocolError},
      {"sqlite range", SqlError{25, "column index out of range"}, Class::ProtocolError},
      {"pool timeout", SqlError{0, "pool timed out while waiting for an open connection"}, Class::PoolTimeout},
      {"connection refused", SqlError{0, "connection to server failed: Connection refused"},
       Class::ConnectionFailed},
      {"bad url", SqlError{0, "unsupported database URL scheme: mysql"}, Class::ConnectionFailed},
      {"pg bind index", SqlError{0, "column index out of range"}, Class::ProtocolError},
      {"ended transaction", SqlError{0, "transaction already ended"}, Class::ProtocolError},
  };
  for (const auto& c : cases) EXPECT_EQ(TaskQueueError::classify(c.error), c.expected) << c.name;
}

TEST(TaskQueueError, RecognisesATakenKey) {
  struct Case {
    std::string name;
    SqlError error;
    bool taken;
  };
  const std::vector<Case> cases = {
      {"pg unique violation", server_error("23505", "duplicate key value"), true},
      {"pg not null violation", server_error("23502", "null value"), false},
      {"pg foreign key violation", server_error("23503", "violates foreign key"), false},
      {"pg undefined table", server_error("42P01", "relation does not exist"), false},
      {"sqlite primary key", SqlError{1555, "UNIQUE constraint failed: _quorvel_tasks.task_id"}, true},
      {"sqlite unique", SqlError{2067, "UNIQUE constraint failed: t.c"}, true},
      {"sqlite not null", SqlError{1299, "NOT NULL constraint failed: t.c"}, false},
      {"sqlite plain constraint", SqlError{19, "constraint failed"}, false},
      {"sqlite busy", SqlError{5, "database is locked"}, false},
      {"driver text alone", SqlError{0, "duplicate key value violates unique constraint"}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(TaskQueueError::is_unique_violation(c.error), c.taken) << c.name;
  // The reason follows the label; the driver's text still stays out.
  const TaskQueueError err =
      TaskQueueError::from_driver_error("submit", cases[0].error, "a task with this id already exists");
  EXPECT_EQ(err.to_string(),
            "queue backend error: constraint_violation: task queue submit failed: a task with this id already exists");
}

TEST(TaskQueueError, DriverErrorMessageHoldsOnlyClassAndLabel) {
  auto sink = common::log::CaptureSink::install();
  SqlError e = server_error("23505", "duplicate key value violates unique constraint \"_quorvel_tasks_pkey\"");
  e.detail = "Key (task_id)=(secret-id-42) already exists.";
  const TaskQueueError err = TaskQueueError::from_driver_error("submit", e);
  EXPECT_EQ(err.kind(), TaskQueueError::Kind::Backend);
  EXPECT_EQ(err.to_string(), "queue backend error: constraint_violation: task queue submit failed");

  const TaskQueueError timeout =
      TaskQueueError::from_driver_error("claim_select", SqlError{0, "pool timed out while waiting for an open connection"});
  EXPECT_EQ(timeout.to_string(), "queue backend error: pool_timeout: task queue claim_select failed");

  const TaskQueueError conn = TaskQueueError::from_driver_error(
      "submit", SqlError{0, "connection to postgres://app:hunter2@db.internal:5432/app failed"});
  const auto events = sink->find("task queue backend error");
  ASSERT_EQ(events.size(), 3u);
  for (const auto& ev : events) {
    EXPECT_EQ(ev.level, common::log::Level::Error);
    EXPECT_EQ(ev.target, "quorvel_core::task_queue");
    ASSERT_EQ(ev.fields.size(), 3u);
    EXPECT_EQ(ev.fields[0].key, "operation");
    EXPECT_EQ(ev.fields[1].key, "error_class");
    EXPECT_EQ(ev.fields[2].key, "error");
    EXPECT_EQ(ev.to_string().find("secret-id-42"), std::string::npos) << ev.to_string();
    EXPECT_EQ(ev.to_string().find("hunter2"), std::string::npos) << ev.to_string();
  }
  EXPECT_EQ(events[0].fields[0].value, "submit");
  EXPECT_EQ(events[0].fields[1].value, "constraint_violation");
  EXPECT_EQ(events[1].fields[1].value, "pool_timeout");
  EXPECT_EQ(events[2].fields[1].value, "connection_failed");
}

TEST(TaskQueueTimes, ClampToTheFourDigitRange) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::int64_t wall_secs;  // since the epoch
    std::uint64_t after;
    std::uint64_t before;
    std::string expected_after;
    std::string expected_before;
  };
  const std::vector<Case> cases = {
      {1769846709, 0, 0, "2026-01-31T08:05:09Z", "2026-01-31T08:05:09Z"},
      {1769846709, 600, 61, "2026-01-31T08:15:09Z", "2026-01-31T08:04:08Z"},
      {1769846709, kMax, kMax, "9999-12-31T23:59:59Z", "1970-01-01T00:00:00Z"},
      // At the system clock's last second (2262-04-11T23:47:16Z); sums past
      // 9999-12-31T23:59:59Z stop there.
      {9223372036, 31536000, 86400, "2263-04-11T23:47:16Z", "2262-04-10T23:47:16Z"},
      {9223372036, 253402300799 - 9223372036, 0, "9999-12-31T23:59:59Z", "2262-04-11T23:47:16Z"},
      {9223372036, 253402300800 - 9223372036, 0, "9999-12-31T23:59:59Z", "2262-04-11T23:47:16Z"},
      // A clock before 1970 counts as the epoch.
      {-5, 3, 3, "1970-01-01T00:00:03Z", "1970-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    common::async::ManualClock clock{std::chrono::system_clock::time_point(seconds(c.wall_secs))};
    EXPECT_EQ(timestamp_after_secs(clock, c.after), c.expected_after) << c.wall_secs << " + " << c.after;
    EXPECT_EQ(timestamp_before_secs(clock, c.before), c.expected_before) << c.wall_secs << " - " << c.before;
  }
}

}  // namespace
}  // namespace quorvel::core
