#include "stores/task_queue/sql_task_queue_errors.hpp"

#include <string>

#include "common/redact/driver_error.hpp"

namespace quorvel::stores {
namespace {

using DriverClass = core::TaskQueueError::DriverClass;

// The pool's own text for an acquire that found no free connection in time.
constexpr std::string_view kPoolTimeoutText = "pool timed out while waiting for an open connection";

// Driver texts of calls the queue itself got wrong, rather than the server
// or the connection.
constexpr std::string_view kMisuseTexts[] = {"column index out of range", "nul byte found in SQL text",
                                             "transaction already ended"};

// SQLite primary result codes of a misused call.
constexpr int kSqliteMisuse = 21;
constexpr int kSqliteRange = 25;
// SQLite primary result codes of a lock another connection kept.
constexpr int kSqliteBusy = 5;
constexpr int kSqliteLocked = 6;
// SQLite extended result codes of a taken key.
constexpr int kSqliteConstraintPrimaryKey = 1555;
constexpr int kSqliteConstraintUnique = 2067;

// The queue's words for SQLite's "database is locked" once the wait for it
// ran out: another connection held the lock for the whole busy timeout.
constexpr std::string_view kLockTimeoutReason =
    "the database stayed locked by another connection past the busy timeout";

bool is_lock_timeout(const common::sql::SqlError& error) noexcept {
  if (error.from_database) return false;
  const int primary = error.code & 0xFF;
  return primary == kSqliteBusy || primary == kSqliteLocked;
}

}  // namespace

DriverClass classify_driver_error(const common::sql::SqlError& error) noexcept {
  // PostgreSQL server errors carry their SQLSTATE; SQLite engine errors a
  // non-zero result code, whose decimal text is the code the class reads.
  if (error.from_database) {
    const std::string_view code = error.sqlstate;
    return code.size() >= 2 && code.substr(0, 2) == "23" ? DriverClass::ConstraintViolation
                                                         : DriverClass::BackendError;
  }
  if (error.code != 0) {
    const int primary = error.code & 0xFF;
    if (primary == kSqliteMisuse || primary == kSqliteRange) return DriverClass::ProtocolError;
    const std::string code = std::to_string(error.code);
    return code.size() >= 2 && code.compare(0, 2, "23") == 0 ? DriverClass::ConstraintViolation
                                                             : DriverClass::BackendError;
  }
  if (error.message == kPoolTimeoutText) return DriverClass::PoolTimeout;
  for (std::string_view misuse : kMisuseTexts) {
    if (error.message == misuse) return DriverClass::ProtocolError;
  }
  return DriverClass::ConnectionFailed;
}

core::TaskQueueError task_queue_driver_error(std::string_view operation, const common::sql::SqlError& error,
                                             std::string_view reason) {
  if (reason.empty() && is_lock_timeout(error)) reason = kLockTimeoutReason;
  return core::TaskQueueError::from_driver_failure(operation, classify_driver_error(error),
                                                   common::redact::redact_db_error(error), reason);
}

bool is_unique_violation(const common::sql::SqlError& error) noexcept {
  if (error.from_database) return error.sqlstate == "23505";
  return error.code == kSqliteConstraintPrimaryKey || error.code == kSqliteConstraintUnique;
}

}  // namespace quorvel::stores
