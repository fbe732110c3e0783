/*
 * Forwards schedule changes and queries to one shared ScheduleTable, which does its own locking,
 * and turns a stop request into a cancelled token.
 */
#include "core/schedule/scheduler.hpp"

#include <utility>

namespace quorvel::core {

Scheduler::Scheduler() : table_(std::make_shared<ScheduleTable>()) {}

// Other owners may keep the table alive after this object, so the cancel, not the table's release,
// tells a task to end.
Scheduler::~Scheduler() { stop_.cancel(); }

Result<void, SchedulerError> Scheduler::add_schedule(WorkflowSchedule schedule) {
  return table_->add(std::move(schedule));
}

bool Scheduler::remove_schedule(std::string_view schedule_id) { return table_->remove(schedule_id).has_value(); }

std::vector<WorkflowSchedule> Scheduler::list_schedules() const { return table_->list(); }

Result<void, SchedulerError> Scheduler::set_enabled(std::string_view schedule_id, bool enabled) {
  return table_->set_enabled(schedule_id, enabled);
}

std::size_t Scheduler::schedule_count() const { return table_->count(); }

void Scheduler::stop() const { stop_.cancel(); }

bool Scheduler::stopped() const noexcept { return stop_.is_cancelled(); }

}  // namespace quorvel::core
