#include "mcp/register.hpp"

#include "frame/exceptions.hpp"
#include "mcp/canonical_classes.hpp"
#include "mcp/client_classes.hpp"
#include "mcp/elicitation_classes.hpp"
#include "mcp/governance_enforcer_classes.hpp"
#include "mcp/governance_policy_classes.hpp"
#include "mcp/json_rpc_classes.hpp"
#include "mcp/oauth2_classes.hpp"
#include "mcp/permission_classes.hpp"

namespace quorvel::python {

bool register_quorvel_mcp(PyObject* module) {
  using frame::ExceptionId;
  return mcp_area::add_json_rpc_classes(module) && mcp_area::add_canonical_classes(module) &&
         frame::add_class<mcp_area::PermissionManagerClass>(module) &&
         frame::add_class<mcp_area::ElicitationSystemClass>(module) &&
         frame::add_exception(module, ExceptionId::ElicitationCancelledError) &&
         frame::add_exception(module, ExceptionId::ElicitationSchemaValidationError) &&
         frame::add_exception(module, ExceptionId::ElicitationTimeoutError) &&
         frame::add_exception(module, ExceptionId::ElicitationTransportReboundError);
}

bool register_quorvel_mcp_client(PyObject* module) { return mcp_area::add_client_classes(module); }

bool register_mcp_governance(PyObject* module) {
  return frame::add_class<mcp_area::McpToolPolicyClass>(module) &&
         frame::add_class<mcp_area::McpGovernanceConfigClass>(module) &&
         frame::add_class<mcp_area::McpGovernanceEnforcerClass>(module) &&
         frame::add_class<mcp_area::McpGovernanceMiddlewareClass>(module);
}

bool register_quorvel_mcp_oauth2(PyObject* module) { return mcp_area::add_oauth2_classes(module); }

}  // namespace quorvel::python
