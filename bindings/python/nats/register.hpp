// The NATS event-bus area's registration.
// module.cpp calls each function below at its fixed place in the module's
// order; each returns false with the Python error set at the first failure,
// adding nothing more.
#pragma once

#include <Python.h>

namespace quorvel::python {

// Adds NatsEventBus and sets _nats_publish_detached (outside __all__).
bool register_nats_event_bus(PyObject* module);

}  // namespace quorvel::python
