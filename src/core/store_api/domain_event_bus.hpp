// DomainEventBus: publish/subscribe of DomainEvents by exact topic.
//
// Implementations must be safe for concurrent use from several tasks and
// threads. Every operation owns copies of its arguments.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "core/store_api/event_bus_error.hpp"
#include "core/store_api/records.hpp"
#include "core/value/value.hpp"

namespace quorvel::core {

struct DomainEvent {
  std::string id;  // hyphenated UUID
  std::string event_type;
  std::string topic;
  std::string actor;
  Value payload;  // a JSON value; an object when made by the engine
  std::chrono::system_clock::time_point timestamp;
  std::string correlation_id;                 // hyphenated UUID
  std::optional<std::string> causation_id;  // hyphenated UUID
  std::uint32_t schema_version = 1;
  StringMap metadata;

  // A fresh event: new id, correlation id equal to it, no causation id,
  // schema version 1, empty metadata, timestamp now.
  static DomainEvent new_record(std::string event_type, std::string topic, std::string actor, Value payload);

  // The per-tenant topic of an event type; see core::tenant_topic.
  static std::string tenant_topic(std::string_view tenant_id, std::string_view event_type) {
    return core::tenant_topic(tenant_id, event_type);
  }

  friend bool operator==(const DomainEvent&, const DomainEvent&) = default;
};

// Receives the events of the topics it is subscribed to. A bus may call
// handle() from any thread, and concurrently for different events; an
// exception escaping it is caught and logged by the bus.
class DomainEventHandler {
 public:
  virtual ~DomainEventHandler() = default;
  virtual void handle(const DomainEvent& event) = 0;
};

// A handler that calls `fn`.
std::shared_ptr<DomainEventHandler> make_event_handler(std::function<void(const DomainEvent&)> fn);

class DomainEventBus {
 public:
  virtual ~DomainEventBus() = default;

  // Delivers `event` to the handlers subscribed to event.topic.
  virtual boost::asio::awaitable<Result<void, EventBusError>> publish(DomainEvent event) = 0;
  // Subscribes `handler` to `topic`; gives the subscription id (hyphenated UUID).
  virtual boost::asio::awaitable<Result<std::string, EventBusError>> subscribe(
      std::string topic, std::shared_ptr<DomainEventHandler> handler) = 0;
  // Ends a subscription; SubscriptionNotFound for an unknown id.
  virtual boost::asio::awaitable<Result<void, EventBusError>> unsubscribe(std::string subscription_id) = 0;
  // The number of subscriptions over all topics.
  virtual std::size_t subscription_count() const = 0;
  // Events the bus gave up delivering after its retries; always 0 for a bus
  // that does not retry.
  virtual std::size_t dead_lettered_count() const = 0;
  // Refuses further publishes and subscriptions. Deliveries already queued may
  // still run; an implementation says whether it waits for them.
  virtual boost::asio::awaitable<Result<void, EventBusError>> shutdown() = 0;
};

}  // namespace quorvel::core
