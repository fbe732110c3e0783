// VordaScheduler: runs named tasks at fixed intervals while the server
// runs, as the background service "vorda-scheduler". Each task gets a loop
// of its own on a PeriodicTimer: the first run falls one interval after
// start, runs of one task never overlap, and ticks missed during a long run
// fall due back to back until the timer has caught up.
//
//   VordaScheduler scheduler({{"sweep", std::chrono::seconds(60), handler}}, bus);
//   QV_TRY_ASSIGN(BackgroundTask task, scheduler.start(executor));
//   ...
//   (void)scheduler.stop();  // each loop ends at its next check
//
// With an event sender every run publishes the Custom event
// "scheduled_task.fired" {task} before its handler is called, and a run
// whose handler fails publishes "scheduled_task.failed" {task, error};
// a failure also logs WARN "scheduled task failed" (target
// quorvel_vorda::scheduler, fields task and error) and the task goes on.
// A task with no interval never runs; one with a zero or negative interval
// is left out at start with WARN "scheduled task has no positive interval;
// it never runs" (field task), and the others run.
//
// Thread safety: start, stop and is_healthy may be called from any thread;
// tasks are added before start (ones added later run from the next start).
// start does not look for loops of an earlier start: two starts without a
// stop noticed in between run each task twice per interval.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/async/clock.hpp"
#include "common/result.hpp"
#include "vorda/error/vorda_error.hpp"
#include "vorda/events/event_bus.hpp"
#include "vorda/server/background_service.hpp"

namespace quorvel::vorda {

// One run of a task: success, or the VordaError that is announced and
// logged. An exception that escapes it counts as an Internal error.
using ScheduledTaskHandler = std::shared_ptr<const std::function<boost::asio::awaitable<Result<void, VordaError>>()>>;

struct ScheduledTask {
  std::string name;
  // None: the task is never run.
  std::optional<std::chrono::nanoseconds> interval;
  ScheduledTaskHandler handler;
  // How many runs of the task may overlap, as the caller asked; recorded
  // only: runs of one task never overlap whatever it says.
  std::uint64_t max_concurrent = 1;
};

class VordaScheduler final : public BackgroundService {
 public:
  // `events`: where the run announcements go (none: no announcements).
  // `clock`: the timers' clock (the system clock when null); it is shared
  // with every loop and outlives them.
  explicit VordaScheduler(std::vector<ScheduledTask> tasks, std::optional<EventBus> events = std::nullopt,
                          std::shared_ptr<common::async::Clock> clock = nullptr);

  // Appends a task, run from the next start on. `task.handler` must not be
  // null.
  void add_task(ScheduledTask task);
  std::size_t task_count() const noexcept { return tasks_.size(); }
  // The tasks' names in the order they were added (repeats kept).
  std::vector<std::string> task_names() const;

  // "vorda-scheduler".
  std::string name() const override;
  // Sets running and starts the supervisor, which starts one loop per task
  // with a positive interval; gives the supervisor's handle at once,
  // without waiting for any run. Never fails.
  Result<BackgroundTask, VordaError> start(const boost::asio::any_io_executor& executor) override;
  // Clears running and gives success at once; each loop ends right after
  // its current run, or at its next tick without running.
  Result<void, VordaError> stop() override;
  // Whether the scheduler runs (start to stop).
  bool is_healthy() const override;

 private:
  std::vector<ScheduledTask> tasks_;
  std::shared_ptr<std::atomic<bool>> running_;
  std::optional<EventBus> events_;
  std::shared_ptr<common::async::Clock> clock_;
};

}  // namespace quorvel::vorda
