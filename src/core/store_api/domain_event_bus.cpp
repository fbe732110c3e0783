/*
 * Builds new domain events and wraps plain functions as bus handlers. make_event_handler hides
 * FunctionHandler behind the DomainEventHandler interface, so a bus reaches the stored function
 * through handle().
 */
#include "core/store_api/domain_event_bus.hpp"

#include <utility>

#include "common/uuid.hpp"

namespace quorvel::core {
namespace {

class FunctionHandler final : public DomainEventHandler {
 public:
  explicit FunctionHandler(std::function<void(const DomainEvent&)> fn) : fn_(std::move(fn)) {}
  void handle(const DomainEvent& event) override { fn_(event); }

 private:
  std::function<void(const DomainEvent&)> fn_;
};

}  // namespace

DomainEvent DomainEvent::new_record(std::string event_type, std::string topic, std::string actor, Value payload) {
  DomainEvent event;
  event.id = common::uuid_v4();
  event.event_type = std::move(event_type);
  event.topic = std::move(topic);
  event.actor = std::move(actor);
  event.payload = std::move(payload);
  event.timestamp = std::chrono::system_clock::now();
  // Copies the id set above, so it must come after that assignment; otherwise the event would
  // carry an empty correlation id.
  event.correlation_id = event.id;
  event.schema_version = 1;
  return event;
}

std::shared_ptr<DomainEventHandler> make_event_handler(std::function<void(const DomainEvent&)> fn) {
  return std::make_shared<FunctionHandler>(std::move(fn));
}

}  // namespace quorvel::core
