// The NATS event-bus area: NatsEventBus, and the test hook
// _nats_publish_detached (kept out of __all__).
#include "nats/register.hpp"

#include "nats/nats.hpp"

namespace quorvel::python {

bool register_nats_event_bus(PyObject* module) {
  return frame::add_class<NatsEventBusClass>(module) && PyModule_AddFunctions(module, kNatsTestHooks) == 0;
}

}  // namespace quorvel::python
