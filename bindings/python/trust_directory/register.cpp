#include "trust_directory/register.hpp"

#include "trust_directory/constraint_envelope_class.hpp"

namespace quorvel::python {

bool register_trust_directory(PyObject* module) { return frame::add_class<ConstraintEnvelopeClass>(module); }

}  // namespace quorvel::python
