// The event-bus area: DomainEvent, InMemoryEventBus and EventBridge, in this
// order.
#include "events/register.hpp"

#include "events/events.hpp"

namespace quorvel::python {

bool register_event_bus(PyObject* module) {
  return frame::add_class<DomainEventClass>(module) && frame::add_class<InMemoryEventBusClass>(module) &&
         frame::add_class<EventBridgeClass>(module);
}

}  // namespace quorvel::python
