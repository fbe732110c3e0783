// TaskReaper: returns abandoned tasks of an SQL queue to pending on a timer:
// those of workers whose heartbeat is older than `dead_after_secs`
// (reap_dead_workers) and, when asked, those whose reservation has ended
// (reap_timed_out_tasks).
//
// Any number of reapers may run against one database; each returned task is
// counted by the reaper whose statement returned it. A failed round is
// logged and the next one tries again.
//
// Thread safety: run() and tick() one at a time; the counts may be read from
// any thread. The queue and the clock must outlive run().
#pragma once

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "common/async/cancellation_token.hpp"
#include "common/async/clock.hpp"
#include "common/result.hpp"
#include "core/store_api/task_queue.hpp"

namespace quorvel::stores {

class SqlxTaskQueue;

struct TaskReaperOptions {
  std::chrono::milliseconds interval{std::chrono::seconds(10)};
  // Heartbeat age past which a worker counts as dead; keep it well above
  // the workers' heartbeat interval, or live workers lose their tasks.
  std::uint64_t dead_after_secs = 60;
  bool reap_timed_out = true;
};

class TaskReaper {
 public:
  TaskReaper(std::shared_ptr<SqlxTaskQueue> queue, TaskReaperOptions options = {},
             common::async::Clock& clock = common::async::system_clock());

  // One round: dead workers first, then expired reservations. Gives the
  // number of tasks returned; stops at the first failure.
  boost::asio::awaitable<Result<std::uint64_t, core::TaskQueueError>> tick();

  // A round at once, then one every `interval`, until `stop` is cancelled.
  boost::asio::awaitable<void> run(common::async::CancellationToken stop);

  // Tasks returned to pending by this reaper so far.
  std::uint64_t reclaimed() const noexcept { return reclaimed_.load(std::memory_order_relaxed); }

 private:
  std::shared_ptr<SqlxTaskQueue> queue_;
  TaskReaperOptions options_;
  common::async::Clock& clock_;
  std::atomic<std::uint64_t> reclaimed_{0};
};

}  // namespace quorvel::stores
