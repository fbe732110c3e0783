// The bounded hand-over between a stream's forwarding task (a coroutine on
// the TAOD runtime) and the Python thread reading the stream: the
// forwarder awaits room without holding a worker, the reader waits with a
// deadline on its own thread.
//
// Thread safety: one forwarder and one reader at a time, on any threads.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

#include "common/async/semaphore.hpp"
#include "tamrix/executor/caller_event.hpp"

namespace quorvel::python::tamrix_area {

class HandOver {
 public:
  explicit HandOver(std::size_t capacity) : room_(capacity) {}

  // Waits for room, then queues `event`; false once the reader is gone.
  boost::asio::awaitable<bool> send(tamrix::executor::CallerEvent event) {
    auto slot = co_await room_.acquire(1);
    if (!slot) co_return false;
    {
      std::lock_guard lock(mu_);
      if (reader_gone_) co_return false;
      queue_.push_back(std::move(event));
      slot->forget();  // comes back when the reader takes the event
    }
    ready_.notify_one();
    co_return true;
  }
  // The forwarder has ended: once drained, the reader sees the end.
  void sender_done() {
    {
      std::lock_guard lock(mu_);
      sender_gone_ = true;
    }
    ready_.notify_all();
  }

  enum class Got { Event, Timeout, Ended };
  // The next event, waiting until `deadline` at most. Ended once the
  // forwarder ended and nothing is queued, or after drop_receiver.
  Got wait_until(std::chrono::steady_clock::time_point deadline, std::optional<tamrix::executor::CallerEvent>& out) {
    std::unique_lock lock(mu_);
    ready_.wait_until(lock, deadline, [&] { return !queue_.empty() || sender_gone_ || reader_gone_; });
    if (reader_gone_) return Got::Ended;
    if (!queue_.empty()) {
      out.emplace(std::move(queue_.front()));
      queue_.pop_front();
      lock.unlock();
      room_.release(1);
      return Got::Event;
    }
    return sender_gone_ ? Got::Ended : Got::Timeout;
  }
  // The reader is gone: what is queued is dropped and the forwarder's
  // pending or next send fails.
  void drop_receiver() {
    std::deque<tamrix::executor::CallerEvent> dropped;
    {
      std::lock_guard lock(mu_);
      reader_gone_ = true;
      dropped.swap(queue_);
    }
    room_.close();
    ready_.notify_all();
  }

 private:
  common::async::Semaphore room_;
  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<tamrix::executor::CallerEvent> queue_;
  bool sender_gone_ = false;
  bool reader_gone_ = false;
};

}  // namespace quorvel::python::tamrix_area
