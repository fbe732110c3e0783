#include "mcp/register.hpp"

#include "mcp/canonical_classes.hpp"
#include "mcp/client_classes.hpp"
#include "mcp/json_rpc_classes.hpp"
#include "mcp/oauth2_classes.hpp"

namespace quorvel::python {

bool register_quorvel_mcp(PyObject* module) {
  return mcp_area::add_json_rpc_classes(module) && mcp_area::add_canonical_classes(module);
}

bool register_quorvel_mcp_client(PyObject* module) { return mcp_area::add_client_classes(module); }

bool register_quorvel_mcp_oauth2(PyObject* module) { return mcp_area::add_oauth2_classes(module); }

}  // namespace quorvel::python
