#include "core/store_api/task_queue.hpp"

#include <chrono>
#include <string>

#include "common/async/clock.hpp"
#include "common/log.hpp"
#include "common/redact/driver_error.hpp"
#include "core/store_api/idempotency_store.hpp"
#include "core/store_api/records.hpp"
#include "core/store_api/store_log.hpp"

namespace quorvel::core {

namespace {

// The pool's own text for an acquire that found no free connection in time.
constexpr std::string_view kPoolTimeoutText = "pool timed out while waiting for an open connection";

// Driver texts of calls the queue itself got wrong, rather than the server
// or the connection.
constexpr std::string_view kMisuseTexts[] = {"column index out of range", "nul byte found in SQL text",
                                             "transaction already ended"};

// SQLite primary result codes of a misused call.
constexpr int kSqliteMisuse = 21;
constexpr int kSqliteRange = 25;

void log_backend_error(std::string_view operation, TaskQueueError::DriverClass c, std::string text) {
  common::log::error(store_log::kTaskQueueTarget, "task queue backend error",
                     {{"operation", std::string(operation)},
                      {"error_class", std::string(TaskQueueError::driver_class_name(c))},
                      {"error", std::move(text)}});
}

TaskQueueError backend_message(std::string_view operation, TaskQueueError::DriverClass c) {
  std::string message(TaskQueueError::driver_class_name(c));
  message += ": task queue ";
  message += operation;
  message += " failed";
  return TaskQueueError::backend(std::move(message));
}

}  // namespace

std::string_view stored_status_text(TaskStatus::Kind kind) noexcept {
  switch (kind) {
    case TaskStatus::Kind::Pending: return "pending";
    case TaskStatus::Kind::Running: return "running";
    case TaskStatus::Kind::Completed: return "completed";
    case TaskStatus::Kind::Failed: return "failed";
  }
  return "pending";
}

std::string timestamp_after_secs(const common::async::Clock& clock, std::uint64_t secs) {
  return expiry_timestamp(clock, secs);
}

std::string timestamp_before_secs(const common::async::Clock& clock, std::uint64_t secs) {
  using namespace std::chrono;
  // In whole seconds since the epoch, so a huge `secs` cannot wrap.
  const auto since = duration_cast<seconds>(clock.system_now().time_since_epoch()).count();
  const std::uint64_t now = since < 0 ? 0 : static_cast<std::uint64_t>(since);
  const std::uint64_t at = secs >= now ? 0 : now - secs;
  return utc_timestamp(system_clock::time_point(seconds(static_cast<std::int64_t>(at))));
}

std::string TaskQueueError::to_string() const {
  switch (kind()) {
    case Kind::QueueFull:
      return "queue is full (capacity: " + std::to_string(std::get<QueueFull>(detail_).capacity) + ")";
    case Kind::TaskNotFound: return "task not found: " + std::get<TaskNotFound>(detail_).task_id;
    case Kind::InvalidTransition: {
      const auto& e = std::get<InvalidTransition>(detail_);
      return "invalid state transition for task " + e.task_id + ": " + e.detail;
    }
    case Kind::Backend: return "queue backend error: " + std::get<Backend>(detail_).message;
  }
  return {};
}

std::string_view TaskQueueError::kind_name() const noexcept {
  switch (kind()) {
    case Kind::QueueFull: return "QueueFull";
    case Kind::TaskNotFound: return "TaskNotFound";
    case Kind::InvalidTransition: return "InvalidTransition";
    case Kind::Backend: return "Backend";
  }
  return {};
}

std::string_view TaskQueueError::driver_class_name(DriverClass c) noexcept {
  switch (c) {
    case DriverClass::ConnectionFailed: return "connection_failed";
    case DriverClass::PoolTimeout: return "pool_timeout";
    case DriverClass::ConstraintViolation: return "constraint_violation";
    case DriverClass::BackendError: return "backend_error";
    case DriverClass::ProtocolError: return "protocol_error";
  }
  return "protocol_error";
}

TaskQueueError::DriverClass TaskQueueError::classify(const common::sql::SqlError& error) noexcept {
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

TaskQueueError TaskQueueError::from_driver_error(std::string_view operation, const common::sql::SqlError& error) {
  const DriverClass c = classify(error);
  log_backend_error(operation, c, common::redact::redact_db_error(error));
  return backend_message(operation, c);
}

TaskQueueError TaskQueueError::from_driver_failure(std::string_view operation, DriverClass c, std::string_view detail) {
  log_backend_error(operation, c, std::string(detail));
  return backend_message(operation, c);
}

}  // namespace quorvel::core
