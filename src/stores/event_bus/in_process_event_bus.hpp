// InProcessEventBus: a DomainEventBus inside one process, matching topics exactly.
//
// publish() delivers to the topic's handlers on the publishing thread before it
// returns, one handler after another, in subscription order. A handler that
// throws is logged and skipped; the other handlers still get the event.
// Handlers may subscribe and unsubscribe from inside handle().
//
// Safe for concurrent use from any thread. Each topic's handler list has its
// own reader-writer lock; no lock is held while a handler runs.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/async/mutex.hpp"
#include "common/async/notifier.hpp"
#include "core/store_api/domain_event_bus.hpp"

namespace quorvel::stores {

class InProcessEventBus final : public core::DomainEventBus {
 public:
  InProcessEventBus() = default;

  // Shutdown when the bus has been shut down.
  boost::asio::awaitable<Result<void, core::EventBusError>> publish(core::DomainEvent event) override;
  // Shutdown when the bus has been shut down.
  boost::asio::awaitable<Result<std::string, core::EventBusError>> subscribe(
      std::string topic, std::shared_ptr<core::DomainEventHandler> handler) override;
  boost::asio::awaitable<Result<void, core::EventBusError>> unsubscribe(std::string subscription_id) override;
  std::size_t subscription_count() const override;
  // This bus never retries, so it never dead-letters: always 0.
  std::size_t dead_lettered_count() const override { return 0; }
  // Refuses new publishes and subscriptions, drops every subscription and
  // waits until deliveries already running have finished. Idempotent.
  boost::asio::awaitable<Result<void, core::EventBusError>> shutdown() override;

  // Deliveries running right now (a publish and each handler call it makes
  // count one each); 0 when the bus is idle.
  std::size_t in_flight() const noexcept { return in_flight_.load(std::memory_order_acquire); }

 private:
  struct Subscription {
    std::string id;
    std::shared_ptr<core::DomainEventHandler> handler;
  };
  struct Topic {
    mutable std::shared_mutex mu;
    std::vector<Subscription> subscriptions;
  };

  mutable std::shared_mutex topics_mu_;  // topics_ and subscription_topics_
  std::unordered_map<std::string, std::shared_ptr<Topic>> topics_;
  std::unordered_map<std::string, std::string> subscription_topics_;  // subscription id -> topic
  bool shut_down_ = false;                                             // under topics_mu_

  std::atomic<std::size_t> in_flight_{0};
  common::async::Notifier drained_;
  common::async::AsyncMutex shutdown_mu_;  // one drain waiter at a time, so notify_one reaches it
};

}  // namespace quorvel::stores
