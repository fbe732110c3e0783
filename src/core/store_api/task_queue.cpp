/*
 * Prepares tasks for storage in a queue and shapes the queue's errors. stored_task_json first
 * walks the inputs for values JSON cannot express, then serializes each part and parses it back,
 * so a task that could not be read again is refused before it is stored. Driver failures take
 * another path: from_driver_failure logs the detail and returns a shorter error. The rest gives
 * status and driver class names, and timestamps computed from the clock passed in.
 */
#include "core/store_api/task_queue.hpp"

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "common/async/clock.hpp"
#include "common/fingerprint.hpp"
#include "common/float_text.hpp"
#include "common/log.hpp"
#include "common/quote.hpp"
#include "core/store_api/idempotency_store.hpp"
#include "core/store_api/records.hpp"
#include "core/store_api/store_log.hpp"
#include "core/value/json.hpp"

namespace quorvel::core {

namespace {

void log_backend_error(std::string_view operation, TaskQueueError::DriverClass c, std::string text) {
  common::log::error(store_log::kTaskQueueTarget, "task queue backend error",
                     {{"operation", std::string(operation)},
                      {"error_class", std::string(TaskQueueError::driver_class_name(c))},
                      {"error", std::move(text)}});
}

// Builds the text the caller sees. With operation "claim", class ConnectionFailed and no reason it
// is "connection_failed: task queue claim failed"; a reason is appended after another colon.
TaskQueueError backend_message(std::string_view operation, TaskQueueError::DriverClass c,
                               std::string_view reason = {}) {
  std::string message(TaskQueueError::driver_class_name(c));
  message += ": task queue ";
  message += operation;
  message += " failed";
  if (!reason.empty()) {
    message += ": ";
    message += reason;
  }
  return TaskQueueError::backend(std::move(message));
}

// The first value in `inputs` (maps in key order, depth first) that JSON
// has no form for, described with its place: `the float NaN at
// inputs["a"][2] has no JSON form`. Nullopt when there is none. Walks an
// explicit stack, so deep values never overflow the machine stack.
std::optional<std::string> first_value_without_json_form(const ValueMap& inputs) {
  struct Level {
    const Array* array = nullptr;  // one of the two is set
    const ValueMap* map = nullptr;
    std::size_t next = 0;  // the element or entry to visit next
  };
  auto place = [](const std::vector<Level>& stack) {
    std::string out = "inputs";
    for (const Level& level : stack) {
      // The walk advances next before it reports or descends, so at every level the entry being
      // visited is next - 1. For inputs["a"][2], the array level has next equal to 3.
      const std::size_t at = level.next - 1;  // the one being visited
      if (level.map != nullptr) {
        out += '[';
        common::append_quoted(out, (level.map->begin() + static_cast<std::ptrdiff_t>(at))->first.view());
        out += ']';
      } else {
        out += '[' + std::to_string(at) + ']';
      }
    }
    return out;
  };
  std::vector<Level> stack{Level{nullptr, &inputs, 0}};
  while (!stack.empty()) {
    Level& top = stack.back();
    const Value* value = nullptr;
    if (top.map != nullptr && top.next < top.map->size()) {
      value = &(top.map->begin() + static_cast<std::ptrdiff_t>(top.next))->second;
    } else if (top.array != nullptr && top.next < top.array->size()) {
      value = &(*top.array)[top.next];
    }
    // No value means this level is used up, or was empty from the start. Popping it resumes the
    // parent at its own next entry.
    if (value == nullptr) {
      stack.pop_back();
      continue;
    }
    // Must come before the checks and pushes below: place subtracts one from next, and push_back
    // may move the stack's storage, after which the reference top is no longer valid.
    ++top.next;
    // NaN and both infinities are caught here, as JSON numbers can express none of them.
    if (const double* f = value->as_float(); f != nullptr && !std::isfinite(*f)) {
      return "the float " + common::shortest_float(*f) + " at " + place(stack) + " has no JSON form";
    }
    if (value->as_bytes() != nullptr) return "bytes at " + place(stack) + " have no JSON form";
    if (const Array* a = value->as_array()) {
      stack.push_back(Level{a, nullptr, 0});
    } else if (const ValueMap* m = value->as_object()) {
      stack.push_back(Level{nullptr, m, 0});
    }
  }
  return std::nullopt;
}

TaskQueueError not_storable(std::string_view part, const WorkflowTask& task, std::string_view reason) {
  return TaskQueueError::backend(std::string(part) + " of task " + task.task_id + " cannot be stored as JSON: " +
                                 std::string(reason));
}

// A text that the queue's own readers refuse would be stored and then fail
// every claim; checking it with the reader itself keeps the two in step.
template <class ReadBack>
Result<void, TaskQueueError> check_reads_back(std::string_view part, const WorkflowTask& task,
                                              const std::string& text, ReadBack read_back) {
  auto back = read_back(text);
  if (back) return {};
  return Err(not_storable(part, task, back.error().to_string()));
}

}  // namespace

// Stops at the first part that fails, in the order inputs, metadata, retry policy. The walk over
// the inputs runs before json::write so that an unsuitable value is reported with its exact place.
// A task without a retry policy leaves that field unset.
Result<StoredTaskJson, TaskQueueError> stored_task_json(const WorkflowTask& task) {
  if (auto found = first_value_without_json_form(task.inputs)) return Err(not_storable("inputs", task, *found));
  StoredTaskJson out;
  out.inputs = json::write(task.inputs);
  // The parsed value is discarded; only success counts. The reader passed in must stay the one
  // used when tasks are loaded, or the check proves nothing about later reads.
  QV_TRY(check_reads_back("inputs", task, out.inputs, [](std::string_view t) { return json::read_map(t); }));
  out.metadata = metadata_to_json(task.metadata);
  QV_TRY(check_reads_back("metadata", task, out.metadata, [](std::string_view t) { return metadata_from_json(t); }));
  if (task.retry_policy) {
    out.retry_policy = task.retry_policy->to_json();
    QV_TRY(check_reads_back("retry_policy", task, *out.retry_policy,
                            [](std::string_view t) { return RetryPolicy::read_json(t); }));
  }
  return out;
}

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
  // A clock set before 1970 counts as 0, because casting a negative count to unsigned would give a
  // huge number.
  const std::uint64_t now = since < 0 ? 0 : static_cast<std::uint64_t>(since);
  // Clamps at the epoch instead of wrapping: with now at 1000, 300 seconds back gives 700, while
  // 5000 seconds back gives 0. The result never exceeds now, so the cast back to a signed count
  // below cannot overflow.
  const std::uint64_t at = secs >= now ? 0 : now - secs;
  return utc_timestamp(system_clock::time_point(seconds(static_cast<std::int64_t>(at))));
}

std::string TaskQueueError::to_string() const {
  switch (kind()) {
    case Kind::QueueFull:
      return "queue is full (capacity: " + std::to_string(std::get<QueueFull>(detail()).capacity) + ")";
    // An id is the caller's text, possibly anything: shown only in the
    // bounded, printable form LogSafe gives.
    case Kind::TaskNotFound:
      return "task not found: " + common::log_safety::LogSafe(std::get<TaskNotFound>(detail()).task_id).str();
    case Kind::InvalidTransition: {
      const auto& e = std::get<InvalidTransition>(detail());
      return "invalid state transition for task " + common::log_safety::LogSafe(e.task_id).str() + ": " + e.detail;
    }
    case Kind::Backend: return "queue backend error: " + std::get<Backend>(detail()).message;
  }
  return {};
}

// These names appear both in the error_class log field and at the start of backend error messages,
// so renaming one changes both outputs.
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

// Splits a failure between two audiences: detail goes only to the log, while the returned error
// carries the class, the operation and the optional reason. Text that callers should see must
// therefore be passed as reason.
TaskQueueError TaskQueueError::from_driver_failure(std::string_view operation, DriverClass c, std::string_view detail,
                                                   std::string_view reason) {
  log_backend_error(operation, c, std::string(detail));
  return backend_message(operation, c, reason);
}

}  // namespace quorvel::core
