// WorkflowSchedule and ScheduleTable: the scheduler's in-memory schedules.
//
// A schedule starts the workflow named by `workflow_hash` whenever its cron
// expression matches the current UTC time. The table maps `schedule_id` to
// the schedule and its parsed CronExpression.
//
// A ScheduleTable is safe for concurrent use from many threads: writers
// (add, remove, set_enabled, set_cron) take its lock exclusively, readers
// share it.
// The scheduler and its tick task share one table through a std::shared_ptr.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/result.hpp"
#include "core/schedule/cron_expression.hpp"
#include "core/schedule/scheduler_error.hpp"
#include "core/store_api/retry_policy.hpp"
#include "core/value/value.hpp"

namespace quorvel::core {

struct WorkflowSchedule {
  std::string schedule_id;  // the table key
  std::string cron_expr;    // kept as the caller wrote it
  std::string workflow_hash;
  bool enabled = true;
  ValueMap inputs;
  std::optional<std::uint32_t> time_limit_secs;
  std::optional<std::uint32_t> soft_time_limit_secs;
  std::optional<RetryPolicy> retry_policy;

  friend bool operator==(const WorkflowSchedule&, const WorkflowSchedule&) = default;
};

// A schedule with its parsed expression, as the tick task reads it.
struct ScheduleEntry {
  WorkflowSchedule schedule;
  CronExpression cron;
};

class ScheduleTable {
 public:
  ScheduleTable() = default;  // empty
  ScheduleTable(const ScheduleTable&) = delete;
  ScheduleTable& operator=(const ScheduleTable&) = delete;

  // Parses `schedule.cron_expr` (before taking the lock), then stores the
  // schedule under its id, replacing any schedule with that id. A bad
  // expression gives InvalidCron and leaves the table unchanged.
  Result<void, SchedulerError> add(WorkflowSchedule schedule);

  // Removes and returns the schedule with `schedule_id`; nothing if absent.
  std::optional<WorkflowSchedule> remove(std::string_view schedule_id);

  // Sets the `enabled` flag of the schedule with `schedule_id`. An unknown id
  // gives ScheduleNotFound carrying it, and nothing changes.
  Result<void, SchedulerError> set_enabled(std::string_view schedule_id, bool enabled);

  // Gives the schedule with `schedule_id` the expression text `cron_expr`
  // and its parsed form `cron` in one step; nothing else changes. An unknown
  // id gives ScheduleNotFound carrying it, and nothing changes.
  Result<void, SchedulerError> set_cron(std::string_view schedule_id, std::string cron_expr, CronExpression cron);

  // Copies of every schedule, in no particular order.
  std::vector<WorkflowSchedule> list() const;

  // Copies of every schedule with its parsed expression, in no particular order.
  std::vector<ScheduleEntry> entries() const;

  std::size_t count() const;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };

  mutable std::shared_mutex mutex_;
  std::unordered_map<std::string, ScheduleEntry, Hash, std::equal_to<>> entries_;
};

}  // namespace quorvel::core
