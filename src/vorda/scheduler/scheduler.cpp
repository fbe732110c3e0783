/*
 * Turns a list of tasks with intervals into independent coroutine loops under one supervising
 * coroutine. start copies the runnable tasks, raises the shared running flag and spawns supervise,
 * which starts a task_loop for each copy and then waits on a channel until they have finished.
 * stop just clears the flag: a loop waiting on its timer notices at its next tick, a loop inside a
 * handler once that handler returns. Cancelling the handle that start gives ends the supervisor's
 * wait, not the loops, which were spawned without a cancellation slot.
 */
#include "vorda/scheduler/scheduler.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <utility>

#include "common/async/periodic_timer.hpp"
#include "common/log.hpp"
#include "core/value/value.hpp"

namespace quorvel::vorda {

namespace asio = boost::asio;
using common::async::Clock;
using common::async::PeriodicTimer;

namespace {

constexpr std::string_view kTarget = "quorvel_vorda::scheduler";

// What a loop holds of its task: the scheduler's list may change or go
// away while loops run.
struct LoopTask {
  std::string name;
  std::chrono::nanoseconds interval;
  ScheduledTaskHandler handler;
};

// Copied into each loop, so the flag and the clock stay alive for a loop that outlasts the
// scheduler.
struct Shared {
  std::shared_ptr<std::atomic<bool>> running;
  std::optional<EventBus> events;
  std::shared_ptr<Clock> clock;
};

using Done = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

void announce(const Shared& shared, std::string type, core::ValueMap data) {
  if (shared.events) shared.events->publish(VordaEvent::Custom{std::move(type), core::Value(std::move(data))});
}

// (The await stays out of the return statement: g++ 12 miscompiles a
// `co_return co_await` inside a try block.)
asio::awaitable<Result<void, VordaError>> run_once(const ScheduledTaskHandler& handler) {
  // Stays empty when the handler throws, which is how the code after the try block tells a thrown
  // error from a returned one.
  std::optional<Result<void, VordaError>> outcome;
  std::string thrown;
  try {
    outcome.emplace(co_await (*handler)());
  } catch (const std::exception& e) {
    thrown = e.what();
  }
  if (!outcome) co_return Err(VordaError::internal(std::move(thrown)));
  co_return std::move(*outcome);
}

// Both parameters are taken by value so that they live in the coroutine frame; references into
// supervise would dangle if it were cancelled first.
asio::awaitable<void> task_loop(LoopTask task, Shared shared) {
  auto made = PeriodicTimer::make(*shared.clock, task.interval);
  if (!made) co_return;  // refused at start; kept for a clock that changed its mind
  PeriodicTimer timer = std::move(made).value();
  co_await timer.tick();  // due at once: the first run is one interval away
  for (;;) {
    if (!shared.running->load(std::memory_order_acquire)) break;
    const bool ticked = co_await timer.tick();
    if (!ticked) break;
    // stop may have come during the wait. With a 60 s interval and a stop at 70 s, the loop wakes
    // at 120 s and leaves here without a second run.
    if (!shared.running->load(std::memory_order_acquire)) break;
    core::ValueMap fired;
    fired.insert("task", core::Value(task.name));
    announce(shared, "scheduled_task.fired", std::move(fired));
    auto outcome = co_await run_once(task.handler);
    if (!outcome) {
      const std::string text = outcome.error().to_string();
      core::ValueMap failed;
      failed.insert("task", core::Value(task.name));
      failed.insert("error", core::Value(text));
      announce(shared, "scheduled_task.failed", std::move(failed));
      common::log::warn(kTarget, "scheduled task failed", {{"task", task.name}, {"error", text}});
    }
  }
}

asio::awaitable<void> supervise(std::vector<LoopTask> tasks, Shared shared) {
  const auto executor = co_await asio::this_coro::executor;
  // One slot per task lets each loop's single try_send succeed even when nobody is receiving, and
  // shared ownership keeps the channel alive for loops that end after a cancelled supervisor. With
  // no tasks the receive loop is skipped and supervise ends at once.
  auto done = std::make_shared<Done>(executor, tasks.size());
  for (LoopTask& task : tasks) {
    // The loops run on the supervisor's own executor, a strand, so handlers interleave at their
    // awaits but do not run in parallel; one that blocks holds up the others. The completion
    // handler ignores the exception, so a loop that throws still counts as finished.
    asio::co_spawn(executor, task_loop(std::move(task), shared), [done](const std::exception_ptr&) {
      done->try_send(boost::system::error_code{});
    });
  }
  // Moving the elements out above left the vector's size unchanged, so it still counts the loops.
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    boost::system::error_code ec;
    co_await done->async_receive(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;  // cancelled: the loops end on their own
  }
}

}  // namespace

// A null clock becomes a shared_ptr to the system clock with a deleter that does nothing, because
// that object is not owned here.
VordaScheduler::VordaScheduler(std::vector<ScheduledTask> tasks, std::optional<EventBus> events,
                               std::shared_ptr<Clock> clock)
    : tasks_(std::move(tasks)),
      running_(std::make_shared<std::atomic<bool>>(false)),
      events_(std::move(events)),
      clock_(clock ? std::move(clock) : std::shared_ptr<Clock>(&common::async::system_clock(), [](Clock*) {})) {}

std::vector<std::string> VordaScheduler::task_names() const {
  std::vector<std::string> names;
  names.reserve(tasks_.size());
  for (const auto& task : tasks_) names.push_back(task.name);
  return names;
}

void VordaScheduler::add_task(ScheduledTask task) { tasks_.push_back(std::move(task)); }

std::string VordaScheduler::name() const { return "vorda-scheduler"; }

Result<BackgroundTask, VordaError> VordaScheduler::start(const asio::any_io_executor& executor) {
  std::vector<LoopTask> copied;
  copied.reserve(tasks_.size());
  for (const ScheduledTask& task : tasks_) {
    if (!task.interval) continue;
    // The timer refuses a period that is not positive; leaving the task out
    // keeps the others and the server running.
    if (task.interval->count() <= 0) {
      common::log::warn(kTarget, "scheduled task has no positive interval; it never runs", {{"task", task.name}});
      continue;
    }
    // Copied rather than moved, so that a later start finds the list intact.
    copied.push_back(LoopTask{task.name, *task.interval, task.handler});
  }
  // Must come before the spawn: a loop that read false at its first check would end without ever
  // running its task.
  running_->store(true, std::memory_order_release);
  return BackgroundTask::spawn(executor, supervise(std::move(copied), Shared{running_, events_, clock_}));
}

Result<void, VordaError> VordaScheduler::stop() {
  running_->store(false, std::memory_order_release);
  return {};
}

// Reports the flag, not the loops: it is true after start even if no task had a usable interval.
bool VordaScheduler::is_healthy() const { return running_->load(std::memory_order_acquire); }

}  // namespace quorvel::vorda
