#include "core/schedule/scheduler_error.hpp"

namespace quorvel::core {

std::string SchedulerError::to_string() const {
  switch (kind_) {
    case Kind::InvalidCron: return "invalid cron expression: " + message_;
    case Kind::ScheduleNotFound: return "schedule not found: " + message_;
    case Kind::WorkflowNotFound: return "workflow not found for hash: " + message_;
  }
  return {};
}

std::string_view SchedulerError::kind_name() const noexcept {
  switch (kind_) {
    case Kind::InvalidCron: return "InvalidCron";
    case Kind::ScheduleNotFound: return "ScheduleNotFound";
    case Kind::WorkflowNotFound: return "WorkflowNotFound";
  }
  return {};
}

}  // namespace quorvel::core
