// The NATS event-bus area: NatsEventBus.
#include "nats/register.hpp"

#include "nats/nats.hpp"

namespace quorvel::python {

bool register_nats_event_bus(PyObject* module) {
  return frame::add_class<NatsEventBusClass>(module);
}

}  // namespace quorvel::python
