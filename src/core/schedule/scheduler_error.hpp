// SchedulerError: the error of the in-memory scheduler and its cron parser.
//
// A plain value type: a Kind, one text payload, to_string() giving the fixed
// display text and kind_name() giving the variant's name. Display never fails.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace quorvel::core {

class SchedulerError {
 public:
  enum class Kind : std::uint8_t { InvalidCron, ScheduleNotFound, WorkflowNotFound };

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

  Kind kind() const noexcept { return kind_; }
  // The parse message, schedule id or workflow hash.
  const std::string& message() const noexcept { return message_; }

  // "invalid cron expression: {}", "schedule not found: {}",
  // "workflow not found for hash: {}".
  std::string to_string() const;
  std::string_view kind_name() const noexcept;

  friend bool operator==(const SchedulerError&, const SchedulerError&) = default;

 private:
  SchedulerError(Kind k, std::string m) : kind_(k), message_(std::move(m)) {}
  Kind kind_;
  std::string message_;
};

}  // namespace quorvel::core
