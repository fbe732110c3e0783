#include "core/store_api/task_queue.hpp"

namespace quorvel::core {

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

}  // namespace quorvel::core
