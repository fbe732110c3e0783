// How the SQL task queue turns a database-driver failure into a
// TaskQueueError: the class the failure belongs to, the Backend error the
// caller sees, and the one failure the queue tells apart (a taken task id).
//
// The caller's error names only the class and the queue's operation; the
// driver's text goes, redacted and masked, to the error log alone.
//
// Pure functions apart from that log event; safe to call from any thread.
#pragma once

#include <string_view>

#include "common/sql/error.hpp"
#include "core/store_api/task_queue.hpp"

namespace quorvel::stores {

// Reported by the server (PostgreSQL) or the engine (SQLite): constraint
// violation when its code starts with "23", else backend error. The pool's
// acquire timeout: pool timeout. A misuse of the driver (bad parameter or
// column index, ended transaction): protocol error. Any other failure of the
// driver, the connection or its configuration: connection failed.
core::TaskQueueError::DriverClass classify_driver_error(const common::sql::SqlError& error) noexcept;

// Backend "<class>: task queue <operation> failed", followed by ": <reason>"
// when `reason` is given (the queue's own words for a failure it recognised,
// never the driver's); an SQLite lock that outlasted the busy timeout gets
// its own reason when none is given. The driver's text stays out of the message: it goes,
// redacted and masked, to one error event ("task queue backend error",
// target quorvel_core::task_queue, fields operation, error_class, error).
core::TaskQueueError task_queue_driver_error(std::string_view operation, const common::sql::SqlError& error,
                                             std::string_view reason = {});

// True when `error` is the database refusing a row whose unique key (for the
// queue's tables, the primary key) is taken: SQLSTATE 23505 from PostgreSQL,
// a PRIMARY KEY or UNIQUE constraint from SQLite.
bool is_unique_violation(const common::sql::SqlError& error) noexcept;

}  // namespace quorvel::stores
