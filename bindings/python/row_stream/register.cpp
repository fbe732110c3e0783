#include "row_stream/register.hpp"

#include "row_stream/row_stream_class.hpp"

namespace quorvel::python {

bool register_row_stream(PyObject* module) {
  if (!frame::add_class<RowStreamClass>(module)) return false;
  return row_stream_detail::add_fetch_counter(module);
}

}  // namespace quorvel::python
