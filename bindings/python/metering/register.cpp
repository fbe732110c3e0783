/*
 * Adds the metering classes to the module through one && chain, whose operand order is the order
 * of registration.
 */
#include "metering/register.hpp"

#include "metering/metering_classes.hpp"

namespace quorvel::python {

bool register_metering(PyObject* module) {
  return frame::add_class<metering::MeteringEngineClass>(module) &&
         frame::add_class<metering::RerozaedRollupClass>(module) &&
         frame::add_class<metering::DurableMeteringEngineClass>(module);
}

}  // namespace quorvel::python
