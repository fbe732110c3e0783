// TaskHeartbeat: keeps one SQL queue worker's registry row fresh on a timer,
// so that reapers elsewhere (TaskReaper) take it for alive.
//
// The queue's worker must be registered (SqlxTaskQueue::register_worker); a
// heartbeat of a worker that is not registered changes nothing. A failed
// heartbeat is logged and the next tick tries again: a worker is declared
// dead only after heartbeats failed for longer than the reapers' timeout.
//
// Thread safety: run() once at a time; the counts may be read from any
// thread. The queue and the clock must outlive run().
#pragma once

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "common/async/cancellation_token.hpp"
#include "common/async/clock.hpp"

namespace quorvel::stores {

class SqlxTaskQueue;

class TaskHeartbeat {
 public:
  // `task_count` gives the number of tasks the worker holds, sent with each
  // heartbeat; none: 0.
  TaskHeartbeat(std::shared_ptr<SqlxTaskQueue> queue, std::chrono::milliseconds interval,
                std::function<std::int64_t()> task_count = {},
                common::async::Clock& clock = common::async::system_clock());

  // Sends a heartbeat every `interval` (the first one interval after the
  // call) until `stop` is cancelled.
  boost::asio::awaitable<void> run(common::async::CancellationToken stop);

  std::uint64_t sent() const noexcept { return sent_.load(std::memory_order_relaxed); }
  std::uint64_t failed() const noexcept { return failed_.load(std::memory_order_relaxed); }

 private:
  std::shared_ptr<SqlxTaskQueue> queue_;
  std::chrono::milliseconds interval_;
  std::function<std::int64_t()> task_count_;
  common::async::Clock& clock_;
  std::atomic<std::uint64_t> sent_{0};
  std::atomic<std::uint64_t> failed_{0};
};

// Waits `d` on `clock`, or less when `stop` is cancelled first. The race
// runs on a strand (common/async/on_strand.hpp), so the heartbeat, the
// reaper and the claim loops may run on any executor, a plain one of an
// io_context driven by several threads included.
boost::asio::awaitable<void> pause_unless_stopped(common::async::Clock& clock, std::chrono::milliseconds d,
                                                  const common::async::CancellationToken& stop);

}  // namespace quorvel::stores
