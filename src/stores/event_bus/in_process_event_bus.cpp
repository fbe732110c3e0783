#include "stores/event_bus/in_process_event_bus.hpp"

#include <algorithm>
#include <exception>
#include <mutex>

#include "common/uuid.hpp"
#include "core/store_api/store_log.hpp"

namespace quorvel::stores {

using core::DomainEvent;
using core::DomainEventHandler;
using core::EventBusError;

namespace {

// Ends one delivery however the handler left: logs when it threw, then
// always lowers the in-flight count.
class DeliveryGuard {
 public:
  DeliveryGuard(std::atomic<std::size_t>& in_flight, common::async::Notifier& drained)
      : in_flight_(in_flight), drained_(drained) {
    in_flight_.fetch_add(1, std::memory_order_acq_rel);
  }
  ~DeliveryGuard() {
    if (in_flight_.fetch_sub(1, std::memory_order_acq_rel) == 1) drained_.notify_one();
  }
  DeliveryGuard(const DeliveryGuard&) = delete;
  DeliveryGuard& operator=(const DeliveryGuard&) = delete;

 private:
  std::atomic<std::size_t>& in_flight_;
  common::async::Notifier& drained_;
};

void deliver(DomainEventHandler& handler, const DomainEvent& event, std::atomic<std::size_t>& in_flight,
             common::async::Notifier& drained) noexcept {
  DeliveryGuard guard(in_flight, drained);
  try {
    handler.handle(event);
  } catch (...) {
    core::store_log::event_handler_panicked(event.topic, event.id);
  }
}

}  // namespace

boost::asio::awaitable<Result<void, EventBusError>> InProcessEventBus::publish(DomainEvent event) {
  std::vector<std::shared_ptr<DomainEventHandler>> handlers;
  {
    std::shared_lock lock(topics_mu_);
    if (shut_down_) co_return Err(EventBusError::shutdown());
    auto it = topics_.find(event.topic);
    if (it != topics_.end()) {
      const Topic& topic = *it->second;
      std::shared_lock topic_lock(topic.mu);
      handlers.reserve(topic.subscriptions.size());
      for (const auto& s : topic.subscriptions) handlers.push_back(s.handler);
    }
    // Counted before the bus lock is released, so a shutdown that follows
    // waits for these deliveries.
    in_flight_.fetch_add(1, std::memory_order_acq_rel);
  }
  for (const auto& handler : handlers) deliver(*handler, event, in_flight_, drained_);
  if (in_flight_.fetch_sub(1, std::memory_order_acq_rel) == 1) drained_.notify_one();
  co_return Result<void, EventBusError>{};
}

boost::asio::awaitable<Result<std::string, EventBusError>> InProcessEventBus::subscribe(
    std::string topic, std::shared_ptr<DomainEventHandler> handler) {
  if (!handler) co_return Err(EventBusError::subscribe("handler is null"));
  std::string id = common::uuid_v4();
  {
    std::unique_lock lock(topics_mu_);
    if (shut_down_) co_return Err(EventBusError::shutdown());
    auto& slot = topics_[topic];
    if (!slot) slot = std::make_shared<Topic>();
    {
      std::unique_lock topic_lock(slot->mu);
      slot->subscriptions.push_back(Subscription{id, std::move(handler)});
    }
    subscription_topics_.emplace(id, std::move(topic));
  }
  co_return id;
}

boost::asio::awaitable<Result<void, EventBusError>> InProcessEventBus::unsubscribe(std::string subscription_id) {
  {
    std::unique_lock lock(topics_mu_);
    auto sub = subscription_topics_.find(subscription_id);
    if (sub == subscription_topics_.end()) {
      co_return Err(EventBusError::subscription_not_found(std::move(subscription_id)));
    }
    auto topic_it = topics_.find(sub->second);
    if (topic_it != topics_.end()) {
      Topic& topic = *topic_it->second;
      bool now_empty = false;
      {
        std::unique_lock topic_lock(topic.mu);
        std::erase_if(topic.subscriptions, [&](const Subscription& s) { return s.id == subscription_id; });
        now_empty = topic.subscriptions.empty();
      }
      if (now_empty) topics_.erase(topic_it);
    }
    subscription_topics_.erase(sub);
  }
  co_return Result<void, EventBusError>{};
}

std::size_t InProcessEventBus::subscription_count() const {
  std::shared_lock lock(topics_mu_);
  std::size_t total = 0;
  for (const auto& [name, topic] : topics_) {
    std::shared_lock topic_lock(topic->mu);
    total += topic->subscriptions.size();
  }
  return total;
}

boost::asio::awaitable<Result<void, EventBusError>> InProcessEventBus::shutdown() {
  {
    std::unique_lock lock(topics_mu_);
    shut_down_ = true;
    topics_.clear();
    subscription_topics_.clear();
  }
  auto guard = co_await shutdown_mu_.lock();
  while (in_flight_.load(std::memory_order_acquire) != 0) co_await drained_.notified();
  co_return Result<void, EventBusError>{};
}

}  // namespace quorvel::stores
