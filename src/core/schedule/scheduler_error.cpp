/*
 * Turns an error's kind into display text or a bare variant name, each through a switch with one
 * case per kind.
 */
#include "core/schedule/scheduler_error.hpp"

namespace quorvel::core {

std::string SchedulerError::to_string() const {
  switch (kind_) {
    case Kind::InvalidCron: return "invalid cron expression: " + message_;
    case Kind::ScheduleNotFound: return "schedule not found: " + message_;
    case Kind::WorkflowNotFound: return "workflow not found for hash: " + message_;
    // For this kind message_ already holds the wrapped error's text, stored by task_queue(), so
    // task_queue_ is not read here.
    case Kind::TaskQueue: return "enqueue against task queue failed: " + message_;
  }
  return {};
}

std::string_view SchedulerError::kind_name() const noexcept {
  switch (kind_) {
    case Kind::InvalidCron: return "InvalidCron";
    case Kind::ScheduleNotFound: return "ScheduleNotFound";
    case Kind::WorkflowNotFound: return "WorkflowNotFound";
    case Kind::TaskQueue: return "TaskQueue";
  }
  return {};
}

}  // namespace quorvel::core
