/*
 * Puts the RowStream class into the module through the frame's class registration.
 */
#include "row_stream/register.hpp"

#include "row_stream/row_stream_class.hpp"

namespace quorvel::python {

bool register_row_stream(PyObject* module) {
  return frame::add_class<RowStreamClass>(module);
}

}  // namespace quorvel::python
