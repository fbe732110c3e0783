/*
 * Adds the classes of this area to a Python module by walking a table of functions in order. The
 * walk ends at the first row that returns false, and classes added before it stay in the module.
 */
#include "tamrix/dx/register.hpp"

#include "tamrix/dx/helper_classes.hpp"
#include "tamrix/dx/interrupt_class.hpp"
#include "tamrix/dx/journey_classes.hpp"
#include "tamrix/dx/unified_memory_class.hpp"

namespace quorvel::python::tamrix_area {

namespace {

using Add = bool (*)(PyObject*);

// Each instantiation of add_class has the same plain function type, so classes of different kinds
// fit in one table.
constexpr Add kRows[] = {
    &frame::add_class<JourneyStepClass>,         &frame::add_class<JourneyResultClass>,
    &frame::add_class<JourneyOrchestratorClass>, &frame::add_class<UXHelperClass>,
    &frame::add_class<UnifiedMemoryClass>,       &frame::add_class<AgentInterruptClass>,
    &frame::add_class<DxTrustManagerClass>,
};

}  // namespace

bool register_dx_classes(PyObject* module) {
  for (Add add : kRows) {
    if (!add(module)) return false;
  }
  return true;
}

}  // namespace quorvel::python::tamrix_area
