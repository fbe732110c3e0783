// FailingEventBus: a DomainEventBus whose every asynchronous operation fails
// with the same error and whose counters are 0, for testing callers' error
// paths. Thread-safe.
#pragma once

#include "core/store_api/domain_event_bus.hpp"

namespace quorvel::testing {

class FailingEventBus final : public core::DomainEventBus {
 public:
  explicit FailingEventBus(core::EventBusError error = core::EventBusError::backend_unavailable("injected failure"))
      : error_(std::move(error)) {}

  boost::asio::awaitable<Result<void, core::EventBusError>> publish(core::DomainEvent event) override;
  boost::asio::awaitable<Result<std::string, core::EventBusError>> subscribe(
      std::string topic, std::shared_ptr<core::DomainEventHandler> handler) override;
  boost::asio::awaitable<Result<void, core::EventBusError>> unsubscribe(std::string subscription_id) override;
  std::size_t subscription_count() const override { return 0; }
  std::size_t dead_lettered_count() const override { return 0; }
  boost::asio::awaitable<Result<void, core::EventBusError>> shutdown() override;

 private:
  const core::EventBusError error_;
};

}  // namespace quorvel::testing
