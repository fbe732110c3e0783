// How the SQL task queue classes database-driver failures and what the
// caller and the error log see of them.
#include "stores/task_queue/sql_task_queue_errors.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/log.hpp"

namespace quorvel::stores {
namespace {

using Class = core::TaskQueueError::DriverClass;
using common::sql::SqlError;
using core::TaskQueueError;

SqlError server_error(std::string sqlstate, std::string message) {
  SqlError e{0, std::move(message)};
  e.from_database = true;
  e.sqlstate = std::move(sqlstate);
  return e;
}

TEST(SqlTaskQueueErrors, ClassifiesDriverFailures) {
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
  for (const auto& c : cases) EXPECT_EQ(classify_driver_error(c.error), c.expected) << c.name;
}

TEST(SqlTaskQueueErrors, RecognisesATakenKey) {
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
  for (const auto& c : cases) EXPECT_EQ(is_unique_violation(c.error), c.taken) << c.name;
  // The reason follows the label; the driver's text still stays out.
  const TaskQueueError err =
      task_queue_driver_error("submit", cases[0].error, "a task with this id already exists");
  EXPECT_EQ(err.to_string(),
            "queue backend error: constraint_violation: task queue submit failed: a task with this id already exists");
}

TEST(SqlTaskQueueErrors, DriverErrorMessageHoldsOnlyClassAndLabel) {
  auto sink = common::log::CaptureSink::install();
  SqlError e = server_error("23505", "duplicate key value violates unique constraint \"_quorvel_tasks_pkey\"");
  e.detail = "Key (task_id)=(secret-id-42) already exists.";
  const TaskQueueError err = task_queue_driver_error("submit", e);
  EXPECT_EQ(err.kind(), TaskQueueError::Kind::Backend);
  EXPECT_EQ(err.to_string(), "queue backend error: constraint_violation: task queue submit failed");

  const TaskQueueError timeout =
      task_queue_driver_error("claim_select", SqlError{0, "pool timed out while waiting for an open connection"});
  EXPECT_EQ(timeout.to_string(), "queue backend error: pool_timeout: task queue claim_select failed");

  const TaskQueueError conn = task_queue_driver_error(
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

}  // namespace
}  // namespace quorvel::stores
