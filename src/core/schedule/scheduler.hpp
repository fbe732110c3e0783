// Scheduler: the handle a scheduler's owner holds: a shared ScheduleTable and
// a one-way stop signal for whatever task checks the table.
//
// Nothing here reads a clock or starts a workflow; a tick task given
// table() and stop_token() does that. Destroying the Scheduler raises the
// stop signal before the table is released.
//
// Thread safety: every member may be called from any thread; the table's
// own lock orders concurrent changes.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "common/async/cancellation_token.hpp"
#include "common/result.hpp"
#include "core/schedule/schedule_table.hpp"
#include "core/schedule/scheduler_error.hpp"

namespace quorvel::core {

class Scheduler {
 public:
  // An empty table and a stop signal not yet raised.
  Scheduler();
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Parses the schedule's cron text and stores the schedule under its id,
  // replacing one with the same id. InvalidCron leaves the table unchanged.
  Result<void, SchedulerError> add_schedule(WorkflowSchedule schedule);
  // True when a schedule with that id was removed.
  bool remove_schedule(std::string_view schedule_id);
  // Copies of every schedule, in no particular order.
  std::vector<WorkflowSchedule> list_schedules() const;
  // ScheduleNotFound (carrying the id) when no schedule has that id.
  Result<void, SchedulerError> set_enabled(std::string_view schedule_id, bool enabled);
  std::size_t schedule_count() const;

  // Raises the stop signal for good; later calls do nothing more. The table
  // stays usable.
  void stop() const;
  bool stopped() const noexcept;

  const std::shared_ptr<ScheduleTable>& table() const noexcept { return table_; }
  const common::async::CancellationToken& stop_token() const noexcept { return stop_; }

 private:
  std::shared_ptr<ScheduleTable> table_;
  common::async::CancellationToken stop_;
};

}  // namespace quorvel::core
