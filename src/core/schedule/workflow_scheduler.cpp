/*
 * Runs administrative changes to schedules as coroutines, one at a time behind an asynchronous
 * mutex. Pausing and resuming log first and then share set_schedule_enabled, which changes the
 * store before memory; the other verbs change memory alone. The event is logged before the mutex
 * is awaited, so it records a request, not a success. A cancelled wait ends in a TaskQueue error.
 */
#include "core/schedule/workflow_scheduler.hpp"

#include <utility>

#include "common/log.hpp"

namespace quorvel::core {

namespace {

void log_admin_verb(std::string_view schedule_id, std::string_view verb, common::log::Fields extra = {}) {
  common::log::Fields fields{{"schedule_id", std::string(schedule_id)}, {"verb", std::string(verb)}};
  for (auto& f : extra) fields.push_back(std::move(f));
  common::log::info(WorkflowScheduler::kAdminLogTarget, WorkflowScheduler::kAdminLogMessage, std::move(fields));
}

SchedulerError admin_lock_cancelled() {
  return SchedulerError::task_queue(TaskQueueError::backend("admin lock wait cancelled"));
}

}  // namespace

WorkflowScheduler::WorkflowScheduler(std::shared_ptr<ScheduleStore> store) : store_(std::move(store)) {}

boost::asio::awaitable<Result<void, SchedulerError>> WorkflowScheduler::set_schedule_enabled(std::string schedule_id,
                                                                                             bool enabled) {
  auto guard = co_await admin_.lock();
  if (!guard) {
    // Only a cancelled wait leaves the guard empty; nothing was changed.
    co_return Err(admin_lock_cancelled());
  }
  if (store_) {
    // The guard stays held across this wait, so no other verb can change the schedule between the
    // store's update and the one in memory.
    auto stored = co_await store_->set_enabled(schedule_id, enabled);
    if (!stored) {
      const ScheduleStoreError& e = stored.error();
      if (e.kind() == ScheduleStoreError::Kind::NotFound) {
        co_return Err(SchedulerError::schedule_not_found(e.message()));
      }
      co_return Err(
          SchedulerError::task_queue(TaskQueueError::backend("schedule store set_enabled: " + e.to_string())));
    }
  }
  co_return scheduler_.set_enabled(schedule_id, enabled);
}

boost::asio::awaitable<Result<void, SchedulerError>> WorkflowScheduler::pause_schedule(std::string schedule_id) {
  log_admin_verb(schedule_id, "pause_schedule");
  co_return co_await set_schedule_enabled(std::move(schedule_id), false);
}

boost::asio::awaitable<Result<void, SchedulerError>> WorkflowScheduler::resume_schedule(std::string schedule_id) {
  log_admin_verb(schedule_id, "resume_schedule");
  co_return co_await set_schedule_enabled(std::move(schedule_id), true);
}

boost::asio::awaitable<Result<void, SchedulerError>> WorkflowScheduler::update_cron(std::string schedule_id,
                                                                                    std::string cron_expr) {
  // Parsing needs no shared state, so it runs before the lock and bad text never waits behind
  // other verbs.
  auto parsed = CronExpression::parse(cron_expr);
  if (!parsed) co_return Err(std::move(parsed).error());
  // The log gets its own copy of the text, which is moved into the table further down.
  log_admin_verb(schedule_id, "update_cron", {{"cron_expr", cron_expr}});
  auto guard = co_await admin_.lock();
  if (!guard) co_return Err(admin_lock_cancelled());
  // Goes to the table directly, because Scheduler itself has no call that changes an expression.
  co_return scheduler_.table()->set_cron(schedule_id, std::move(cron_expr), std::move(parsed).value());
}

boost::asio::awaitable<Result<void, SchedulerError>> WorkflowScheduler::delete_schedule(std::string schedule_id) {
  log_admin_verb(schedule_id, "delete_schedule");
  auto guard = co_await admin_.lock();
  if (!guard) co_return Err(admin_lock_cancelled());
  if (!scheduler_.remove_schedule(schedule_id)) {
    // remove_schedule took only a view, so the id is still intact and can be moved into the error.
    co_return Err(SchedulerError::schedule_not_found(std::move(schedule_id)));
  }
  co_return Result<void, SchedulerError>{};
}

}  // namespace quorvel::core
