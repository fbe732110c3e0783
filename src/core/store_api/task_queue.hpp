// TaskQueue: hands workflow tasks from submitters to workers, with retries.
//
// A task is Pending once submitted, Running once claimed by a worker, then
// Completed, or Failed when its failure is not retried; a retried failure
// puts it back to Pending with `attempt` raised by one and a delay before it
// can be claimed again.
//
// Implementations must allow concurrent calls of every operation from any
// number of tasks and threads. Every operation owns copies of its arguments.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/error_skeleton.hpp"
#include "common/result.hpp"
#include "core/store_api/records.hpp"
#include "core/store_api/retry_policy.hpp"
#include "core/value/value.hpp"

namespace quorvel::common::async {
class Clock;
}

namespace quorvel::core {

// Status of a task in the in-process task queue.
struct TaskStatusKinds {
  enum class Kind : std::uint8_t { Pending, Running, Completed, Failed };
  // "Pending", "Running(worker=w1)", "Completed(run_id=r1)", "Failed(error=boom)"
  static constexpr common::KindText<Kind> kTexts[] = {
      {Kind::Pending, "Pending", "Pending"},
      {Kind::Running, "Running", "Running(worker=", ")"},
      {Kind::Completed, "Completed", "Completed(run_id=", ")"},
      {Kind::Failed, "Failed", "Failed(error=", ")"},
  };
};

// Not an error, but the same shape: a kind, one text, a fixed display.
class TaskStatus : public common::MessageError<TaskStatusKinds> {
 public:
  static TaskStatus pending() { return TaskStatus(Kind::Pending, {}); }
  static TaskStatus running(std::string worker_id) { return TaskStatus(Kind::Running, std::move(worker_id)); }
  static TaskStatus completed(std::string run_id) { return TaskStatus(Kind::Completed, std::move(run_id)); }
  static TaskStatus failed(std::string error) { return TaskStatus(Kind::Failed, std::move(error)); }

  // Worker id (Running), run id (Completed), error text (Failed); empty for Pending.
  const std::string& payload() const noexcept { return message(); }

 private:
  using MessageError::MessageError;
};

// The text a SQL queue keeps in its status column: "pending", "running",
// "completed", "failed".
std::string_view stored_status_text(TaskStatus::Kind kind) noexcept;

// Time texts of the queues (the whole-second UTC form of now_utc_timestamp),
// held within 1970-01-01T00:00:00Z .. 9999-12-31T23:59:59Z so that they
// always keep their width and compare as texts in time order.
// `clock`'s wall time plus `secs`; timestamp_after_secs(clock, 0) is now.
std::string timestamp_after_secs(const common::async::Clock& clock, std::uint64_t secs);
// `clock`'s wall time minus `secs`.
std::string timestamp_before_secs(const common::async::Clock& clock, std::uint64_t secs);

// One unit of work: a workflow to run with its inputs.
struct WorkflowTask {
  std::string task_id;  // chosen by the submitter; unique within a queue
  std::string workflow_hash;
  ValueMap inputs;
  std::int32_t priority = 0;  // lower is claimed earlier
  std::string queue_name = "default";
  StringMap metadata;
  std::uint32_t attempt = 1;  // raised by one by every retry
  std::optional<RetryPolicy> retry_policy;  // absent: a failure is final
  // Kept for the executor of the task; queues never enforce them.
  std::optional<std::uint32_t> time_limit_secs;
  std::optional<std::uint32_t> soft_time_limit_secs;

  friend bool operator==(const WorkflowTask&, const WorkflowTask&) = default;
};

// What a queue knows about one task.
struct TaskEntry {
  WorkflowTask task;  // as stored, with its current attempt
  TaskStatus status = TaskStatus::pending();
  std::string submitted_at;                // now_utc_timestamp texts
  std::optional<std::string> claimed_at;   // absent while pending
  std::optional<std::string> finished_at;  // completion or final failure

  friend bool operator==(const TaskEntry&, const TaskEntry&) = default;
};

// The errors of every queue operation.
struct TaskQueueErrorKinds {
  enum class Kind : std::uint8_t { QueueFull, TaskNotFound, InvalidTransition, Backend };

  struct QueueFull {
    std::size_t capacity;
  };
  struct TaskNotFound {
    std::string task_id;
  };
  struct InvalidTransition {
    std::string task_id;
    std::string detail;  // e.g. "expected Running, got Pending"
  };
  struct Backend {
    std::string message;
  };
  using Detail = std::variant<QueueFull, TaskNotFound, InvalidTransition, Backend>;
  static constexpr std::string_view kKindNames[] = {"QueueFull", "TaskNotFound", "InvalidTransition", "Backend"};
};

class TaskQueueError : public common::ErrorBase<TaskQueueErrorKinds> {
 public:
  static TaskQueueError queue_full(std::size_t capacity) { return TaskQueueError(QueueFull{capacity}); }
  static TaskQueueError task_not_found(std::string task_id) {
    return TaskQueueError(TaskNotFound{std::move(task_id)});
  }
  static TaskQueueError invalid_transition(std::string task_id, std::string detail) {
    return TaskQueueError(InvalidTransition{std::move(task_id), std::move(detail)});
  }
  static TaskQueueError backend(std::string message) { return TaskQueueError(Backend{std::move(message)}); }

  // How a database-driver failure is classed in Backend messages; the SQL
  // queue, which alone sees driver errors, does the classing.
  enum class DriverClass : std::uint8_t { ConnectionFailed, PoolTimeout, ConstraintViolation, BackendError, ProtocolError };
  // "connection_failed", "pool_timeout", "constraint_violation",
  // "backend_error", "protocol_error".
  static std::string_view driver_class_name(DriverClass c) noexcept;
  // Backend "<class>: task queue <operation> failed", followed by
  // ": <reason>" when `reason` is given (the queue's own words for a failure
  // it recognised, never the driver's). `detail` stays out of the message:
  // it goes to one error event ("task queue backend error", target
  // quorvel_core::task_queue, fields operation, error_class, error), so it
  // must hold no row values and a driver's text must be redacted and masked
  // before it is passed.
  static TaskQueueError from_driver_failure(std::string_view operation, DriverClass c, std::string_view detail,
                                            std::string_view reason = {});

  // "queue is full (capacity: 2)", "task not found: t1" (an id shown as
  // common::log_safety::LogSafe shows it: "<unsafe:len=N+fp=...>" when
  // long or not printable),
  // "invalid state transition for task t1: expected Running, got Pending",
  // "queue backend error: <message>".
  std::string to_string() const;

 private:
  using ErrorBase::ErrorBase;
};

// The JSON texts a task is stored as.
struct StoredTaskJson {
  std::string inputs;
  std::string metadata;
  std::optional<std::string> retry_policy;  // absent without a policy
};

// The task's JSON texts, once they are known to give the task back as it
// is. Otherwise Backend "<part> of task <id> cannot be stored as JSON:
// <reason>", <part> being inputs, metadata or retry_policy: a non-finite
// float or bytes anywhere in the inputs (JSON would give back null and
// Base64 text), or a text the queue's own readers refuse (not UTF-8, nesting
// past the JSON reader's depth). Every queue checks a submission with it, so
// the queues refuse the same tasks whether they store JSON or not.
Result<StoredTaskJson, TaskQueueError> stored_task_json(const WorkflowTask& task);

class TaskQueue {
 public:
  virtual ~TaskQueue() = default;

  // Stores `task` as Pending and queues it; a task stored_task_json refuses
  // fails with its error and changes nothing. An id already known is the
  // implementation's choice: the in-process queue replaces the entry, the SQL
  // queue refuses the id. Either way no two workers hold one task at once.
  virtual boost::asio::awaitable<Result<void, TaskQueueError>> submit(WorkflowTask task) = 0;
  // The next claimable task, now Running for `worker_id`; nullopt when none.
  virtual boost::asio::awaitable<Result<std::optional<WorkflowTask>, TaskQueueError>> claim(std::string worker_id) {
    return claim_from_queues(std::move(worker_id), {});
  }
  // As claim, restricted to tasks whose queue_name is one of `queue_names`;
  // an empty list means every queue.
  virtual boost::asio::awaitable<Result<std::optional<WorkflowTask>, TaskQueueError>> claim_from_queues(
      std::string worker_id, std::vector<std::string> queue_names) = 0;
  // Running -> Completed. TaskNotFound or InvalidTransition otherwise.
  virtual boost::asio::awaitable<Result<void, TaskQueueError>> complete(std::string task_id, std::string run_id) = 0;
  // Running -> Pending when the task's retry policy retries the failure,
  // giving the new attempt number; else Running -> Failed, giving nullopt.
  virtual boost::asio::awaitable<Result<std::optional<std::uint32_t>, TaskQueueError>> fail(std::string task_id,
                                                                                           std::string error) = 0;
  // A copy of the task's entry; nullopt for an unknown id.
  virtual boost::asio::awaitable<Result<std::optional<TaskEntry>, TaskQueueError>> status(std::string task_id) = 0;
  // The number of tasks counted as pending.
  virtual boost::asio::awaitable<Result<std::size_t, TaskQueueError>> pending_count() = 0;
};

}  // namespace quorvel::core
