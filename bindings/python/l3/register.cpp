#include "l3/register.hpp"

#include "l3/allocation_request_class.hpp"

namespace quorvel::python {

bool register_l3(PyObject* module) { return frame::add_class<AllocationRequestClass>(module); }

}  // namespace quorvel::python
