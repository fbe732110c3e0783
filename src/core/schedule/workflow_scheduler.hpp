// WorkflowScheduler: a Scheduler together with its administrative verbs,
// which run one at a time under the admin mutex and keep an optional
// persistent ScheduleStore in step with memory.
//
// Lock order: the admin mutex first, the schedule table's lock second; the
// table's lock is never held across a store call.
//
// Thread safety: every member may be called from any thread and coroutine.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>
#include <string_view>

#include "common/async/mutex.hpp"
#include "common/result.hpp"
#include "core/schedule/schedule_store.hpp"
#include "core/schedule/scheduler.hpp"
#include "core/schedule/scheduler_error.hpp"

namespace quorvel::core {

class WorkflowScheduler {
 public:
  // Log target and message of the admin verbs' INFO event (fields
  // schedule_id and verb, and cron_expr for update_cron).
  static constexpr std::string_view kAdminLogTarget = "quorvel::scheduler::admin";
  static constexpr std::string_view kAdminLogMessage = "scheduler admin verb";

  // An empty scheduler; `store` may be null (memory only).
  explicit WorkflowScheduler(std::shared_ptr<ScheduleStore> store = nullptr);
  WorkflowScheduler(const WorkflowScheduler&) = delete;
  WorkflowScheduler& operator=(const WorkflowScheduler&) = delete;

  Scheduler& scheduler() noexcept { return scheduler_; }
  const Scheduler& scheduler() const noexcept { return scheduler_; }
  const std::shared_ptr<ScheduleStore>& store() const noexcept { return store_; }
  // Held by every admin verb for its whole length.
  common::async::AsyncMutex& admin_mutex() noexcept { return admin_; }

  // Under the admin mutex: without a store, Scheduler::set_enabled. With
  // one, the store first: its NotFound gives ScheduleNotFound with the
  // store's payload and any other store error gives TaskQueue wrapping
  // Backend "schedule store set_enabled: <store error text>", memory
  // untouched either way; on success, Scheduler::set_enabled (so an id the
  // store knows and memory does not ends in ScheduleNotFound, the store
  // already changed).
  boost::asio::awaitable<Result<void, SchedulerError>> set_schedule_enabled(std::string schedule_id, bool enabled);

  // Log the admin event (verb "pause_schedule" / "resume_schedule"), then
  // set_schedule_enabled with false / true.
  boost::asio::awaitable<Result<void, SchedulerError>> pause_schedule(std::string schedule_id);
  boost::asio::awaitable<Result<void, SchedulerError>> resume_schedule(std::string schedule_id);

  // Parses `cron_expr` first: InvalidCron logs nothing and changes nothing.
  // Then logs the admin event (verb "update_cron", with the cron_expr field)
  // and, under the admin mutex, gives the schedule the new text and parsed
  // expression together; ScheduleNotFound when no schedule has the id.
  // Memory only: a store keeps enabled flags alone.
  boost::asio::awaitable<Result<void, SchedulerError>> update_cron(std::string schedule_id, std::string cron_expr);

  // Logs the admin event (verb "delete_schedule"), then under the admin
  // mutex removes the schedule; ScheduleNotFound when no schedule has the
  // id. Memory only, as update_cron.
  boost::asio::awaitable<Result<void, SchedulerError>> delete_schedule(std::string schedule_id);

 private:
  Scheduler scheduler_;
  common::async::AsyncMutex admin_;
  std::shared_ptr<ScheduleStore> store_;
};

}  // namespace quorvel::core
