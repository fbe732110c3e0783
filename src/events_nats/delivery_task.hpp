// The delivery task of one NATS bus subscription, and the handle that
// stops it. Inside the component only.
//
// The task pulls from the subscription's durable consumer through an inbox
// of its own: it keeps up to 200 messages requested (requests expire after
// 30 s and carry a 15 s idle heartbeat), asks again when half are used, and
// starts over when the connection comes back or nothing, not even a
// heartbeat, arrived for 35 s, since pending requests die with a server.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/async/clock.hpp"
#include "events_nats/handler.hpp"
#include "events_nats/nats_client.hpp"

namespace quorvel::events_nats::detail {

// Stops a running delivery task at its next suspension point. abort() may
// be called from any thread, any number of times; the task's executor must
// still exist.
class TaskControl : public std::enable_shared_from_this<TaskControl> {
 public:
  explicit TaskControl(boost::asio::strand<boost::asio::any_io_executor> strand) : strand_(std::move(strand)) {}

  void abort();
  bool aborted() const noexcept { return aborted_.load(std::memory_order_acquire); }
  const boost::asio::strand<boost::asio::any_io_executor>& strand() const noexcept { return strand_; }
  // Touched only on the strand.
  boost::asio::cancellation_signal& signal() noexcept { return signal_; }

 private:
  boost::asio::strand<boost::asio::any_io_executor> strand_;
  boost::asio::cancellation_signal signal_;
  std::atomic<bool> aborted_{false};
};

// Counts a running coroutine of the bus for as long as it lives (see
// NatsEventBus::active()).
class ActiveScope {
 public:
  explicit ActiveScope(std::shared_ptr<std::atomic<std::size_t>> counter) : counter_(std::move(counter)) {
    counter_->fetch_add(1, std::memory_order_acq_rel);
  }
  ~ActiveScope() { counter_->fetch_sub(1, std::memory_order_acq_rel); }
  ActiveScope(const ActiveScope&) = delete;
  ActiveScope& operator=(const ActiveScope&) = delete;

 private:
  std::shared_ptr<std::atomic<std::size_t>> counter_;
};

// What a delivery task owns.
struct DeliveryTask {
  std::shared_ptr<NatsClient> client;
  std::string stream;
  std::string durable;
  std::string topic;
  std::shared_ptr<const std::atomic<bool>> shutdown_flag;
  std::shared_ptr<DomainEventHandler> handler;
  std::uint32_t max_redeliveries = 0;
  // Bound of the wait for the stream to confirm a dead letter.
  std::chrono::nanoseconds dead_letter_timeout{};
  common::async::Clock* clock = nullptr;
  std::shared_ptr<std::atomic<std::size_t>> dead_lettered;
  std::shared_ptr<TaskControl> control;
  std::shared_ptr<std::atomic<std::size_t>> active;
};

// Runs until the consumer's messages cannot be pulled, the handler reports
// Fatal, an item arrives after shutdown, or the task is aborted. Spawn it on
// task.control->strand() with task.control->signal() as its cancellation slot.
boost::asio::awaitable<void> run_delivery_loop(DeliveryTask task);

}  // namespace quorvel::events_nats::detail
