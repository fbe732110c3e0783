// SchedulerError: the error of the in-memory scheduler and its cron parser.
//
// A plain value type (common/error_skeleton.hpp): a Kind, its payload (a text, or for TaskQueue the
// task-queue error), to_string() giving the fixed display text and
// kind_name() giving the variant's name. Display never fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/error_skeleton.hpp"
#include "core/store_api/task_queue.hpp"

namespace quorvel::core {

struct SchedulerErrorKinds {
  enum class Kind : std::uint8_t { InvalidCron, ScheduleNotFound, WorkflowNotFound, TaskQueue };
  static constexpr common::KindText<Kind> kTexts[] = {
      {Kind::InvalidCron, "InvalidCron", "invalid cron expression: "},
      {Kind::ScheduleNotFound, "ScheduleNotFound", "schedule not found: "},
      {Kind::WorkflowNotFound, "WorkflowNotFound", "workflow not found for hash: "},
      {Kind::TaskQueue, "TaskQueue", "enqueue against task queue failed: "},
  };
};

// Equality compares kind and text; the wrapped task-queue error is not part of it.
class SchedulerError : public common::MessageError<SchedulerErrorKinds> {
 public:

  // `message` is the parse message, e.g. "expected 6 fields, got 5".
  static SchedulerError invalid_cron(std::string message) {
    return SchedulerError(Kind::InvalidCron, std::move(message));
  }
  static SchedulerError schedule_not_found(std::string schedule_id) {
    return SchedulerError(Kind::ScheduleNotFound, std::move(schedule_id));
  }
  static SchedulerError workflow_not_found(std::string workflow_hash) {
    return SchedulerError(Kind::WorkflowNotFound, std::move(workflow_hash));
  }
  // A failure of the task queue or schedule store behind the scheduler.
  static SchedulerError task_queue(TaskQueueError error) {
    std::string text = error.to_string();
    SchedulerError out(Kind::TaskQueue, std::move(text));
    out.task_queue_.emplace(std::move(error));
    return out;
  }

  // The parse message, schedule id or workflow hash; for TaskQueue the
  // task-queue error's text.
  using MessageError::message;
  // The wrapped error of a TaskQueue error; null for the other kinds.
  const TaskQueueError* task_queue_error() const noexcept { return task_queue_ ? &*task_queue_ : nullptr; }

 private:
  using MessageError::MessageError;
  std::optional<TaskQueueError> task_queue_;
};

}  // namespace quorvel::core
