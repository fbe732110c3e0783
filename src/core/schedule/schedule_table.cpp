/*
 * Keeps each schedule beside its parsed cron expression in one hash map, so a reader of entries
 * never has to parse text. Writers find the id and change its entry under an exclusive lock;
 * readers copy values out under a shared one, and no method hands out a reference into the map.
 * Parsing and the release of replaced values happen outside the lock, which keeps writers from
 * holding up readers for longer than the change itself.
 */
#include "core/schedule/schedule_table.hpp"

#include <mutex>
#include <utility>

namespace quorvel::core {

Result<void, SchedulerError> ScheduleTable::add(WorkflowSchedule schedule) {
  QV_TRY_ASSIGN(CronExpression cron, CronExpression::parse(schedule.cron_expr));
  // The id is copied before `schedule` is moved away, because it is still needed for the lookup
  // and, for a new schedule, as the map key.
  std::string id = schedule.schedule_id;
  ScheduleEntry entry{std::move(schedule), std::move(cron)};
  {
    std::unique_lock lock(mutex_);
    if (const auto it = entries_.find(id); it != entries_.end()) {
      // The replaced entry stays in `entry` and is released after unlocking.
      std::swap(it->second, entry);
    } else {
      entries_.emplace(std::move(id), std::move(entry));
    }
  }
  return {};
}

std::optional<WorkflowSchedule> ScheduleTable::remove(std::string_view schedule_id) {
  std::unique_lock lock(mutex_);
  const auto it = entries_.find(schedule_id);
  if (it == entries_.end()) return std::nullopt;
  // The schedule has to be moved out first, since erase destroys the element `it` points to.
  WorkflowSchedule removed = std::move(it->second.schedule);
  entries_.erase(it);
  return removed;
}

Result<void, SchedulerError> ScheduleTable::set_enabled(std::string_view schedule_id, bool enabled) {
  std::unique_lock lock(mutex_);
  const auto it = entries_.find(schedule_id);
  if (it == entries_.end()) return Err(SchedulerError::schedule_not_found(std::string(schedule_id)));
  it->second.schedule.enabled = enabled;
  return {};
}

Result<void, SchedulerError> ScheduleTable::set_cron(std::string_view schedule_id, std::string cron_expr,
                                                     CronExpression cron) {
  std::unique_lock lock(mutex_);
  const auto it = entries_.find(schedule_id);
  if (it == entries_.end()) return Err(SchedulerError::schedule_not_found(std::string(schedule_id)));
  // The old text and expression leave in the arguments, released after unlocking.
  std::swap(it->second.schedule.cron_expr, cron_expr);
  // Both swaps happen under one lock hold, so entries() can never copy the new text with the old
  // expression.
  std::swap(it->second.cron, cron);
  return {};
}

std::vector<WorkflowSchedule> ScheduleTable::list() const {
  std::shared_lock lock(mutex_);
  std::vector<WorkflowSchedule> out;
  out.reserve(entries_.size());
  for (const auto& [id, entry] : entries_) out.push_back(entry.schedule);
  return out;
}

std::vector<ScheduleEntry> ScheduleTable::entries() const {
  std::shared_lock lock(mutex_);
  std::vector<ScheduleEntry> out;
  out.reserve(entries_.size());
  for (const auto& [id, entry] : entries_) out.push_back(entry);
  return out;
}

std::size_t ScheduleTable::count() const {
  std::shared_lock lock(mutex_);
  return entries_.size();
}

}  // namespace quorvel::core
