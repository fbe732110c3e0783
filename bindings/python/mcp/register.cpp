#include "mcp/register.hpp"

#include "mcp/canonical_classes.hpp"
#include "mcp/json_rpc_classes.hpp"

namespace quorvel::python {

bool register_quorvel_mcp(PyObject* module) {
  return mcp_area::add_json_rpc_classes(module) && mcp_area::add_canonical_classes(module);
}

}  // namespace quorvel::python
