// The handlers of NATS bus subscriptions.
//
// A durable DomainEventHandler reports how each event went: success
// (acknowledge), or a HandlerOutcome: Retry (redeliver; dead-letter once the
// redelivery budget is spent), Drop (acknowledge without further work) or
// Fatal (terminate the message and end the subscription). A handler that
// throws counts as Retry.
//
// OfferingEventHandler is a plain handler that may decline an event it
// cannot take right now (its queue is full); the bus then has the broker
// deliver the event again, after a short delay, instead of acknowledging
// it. Declines count against the redelivery budget like retries, so an
// event declined that often is dead-lettered, not lost.
//
// Handlers are shared by all deliveries of their subscription and must be
// safe to call from any thread; one subscription never calls its handler
// twice at once.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/result.hpp"
#include "core/store_api/domain_event_bus.hpp"

namespace quorvel::events_nats {

struct HandlerOutcome {
  enum class Kind : std::uint8_t { Retry, Drop, Fatal };
  Kind kind;
  std::string reason;
  // Retry only: how long the broker holds the message back; 0 is at once.
  std::chrono::nanoseconds retry_delay{0};

  static HandlerOutcome retry(std::string reason, std::chrono::nanoseconds delay = {}) {
    return {Kind::Retry, std::move(reason), delay};
  }
  static HandlerOutcome drop(std::string reason) { return {Kind::Drop, std::move(reason)}; }
  static HandlerOutcome fatal(std::string reason) { return {Kind::Fatal, std::move(reason)}; }
};

using HandlerResult = Result<void, HandlerOutcome>;

class DomainEventHandler {
 public:
  virtual ~DomainEventHandler() = default;
  virtual boost::asio::awaitable<HandlerResult> handle(core::DomainEvent event) = 0;
};

// A durable handler that calls `fn`.
std::shared_ptr<DomainEventHandler> make_domain_handler(
    std::function<boost::asio::awaitable<HandlerResult>(core::DomainEvent)> fn);

class OfferingEventHandler : public core::DomainEventHandler {
 public:
  // True when the handler took the event; false to have it delivered again.
  // Must not block.
  virtual bool offer(const core::DomainEvent& event) = 0;
  void handle(const core::DomainEvent& event) final { (void)offer(event); }
};

}  // namespace quorvel::events_nats
