/*
 * Turns each coroutine of the bus into an immediate failure built from error_, with no event
 * delivered and no subscription recorded.
 */
#include "support/failing_event_bus.hpp"

namespace quorvel::testing {

using core::EventBusError;

boost::asio::awaitable<Result<void, EventBusError>> FailingEventBus::publish(core::DomainEvent) {
  co_return Err(error_);
}

boost::asio::awaitable<Result<std::string, EventBusError>> FailingEventBus::subscribe(
    std::string, std::shared_ptr<core::DomainEventHandler>) {
  // The handler is not stored; its reference is released with the coroutine's parameters.
  co_return Err(error_);
}

boost::asio::awaitable<Result<void, EventBusError>> FailingEventBus::unsubscribe(std::string) {
  co_return Err(error_);
}

boost::asio::awaitable<Result<void, EventBusError>> FailingEventBus::shutdown() { co_return Err(error_); }

}  // namespace quorvel::testing
