#include "l3/register.hpp"

#include "l3/allocation_request_class.hpp"
#include "l3/plan_value_classes.hpp"

namespace quorvel::python {

bool register_l3(PyObject* module) {
  return frame::add_class<PlanGradientClass>(module) && frame::add_class<DimensionGradientClass>(module) &&
         frame::add_class<AllocationRequestClass>(module) && frame::add_class<GradientClassificationClass>(module) &&
         frame::add_class<SuspensionReasonClass>(module) && frame::add_class<SuspensionRecordClass>(module) &&
         frame::add_class<PlanStateClass>(module);
}

}  // namespace quorvel::python
