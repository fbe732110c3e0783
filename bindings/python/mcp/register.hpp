// The MCP areas' registrations: the records, permissions and elicitation,
// the client, governance, OAuth2.
// module.cpp calls the function below at its fixed place in the module's
// order; it returns false with the Python error set at the first failure,
// adding nothing more.
#pragma once

#include <Python.h>

namespace quorvel::python {

// Adds JsonRpcId, JsonRpcRequest, JsonRpcResponse, JsonRpcError,
// McpCanonicalToolInfo, McpCanonicalResourceInfo,
// McpCanonicalServerCapabilities, McpCanonicalServerInfo, PermissionManager,
// ElicitationSystem and the four elicitation exceptions
// (ElicitationCancelledError, ElicitationSchemaValidationError,
// ElicitationTimeoutError, ElicitationTransportReboundError).
bool register_quorvel_mcp(PyObject* module);

// Adds McpTransport, McpClient, stdio_transport, http_transport and
// sse_transport.
bool register_quorvel_mcp_client(PyObject* module);

// Adds McpToolPolicy, McpGovernanceConfig, McpGovernanceEnforcer and
// McpGovernanceMiddleware (module "quorvel.mcp").
bool register_mcp_governance(PyObject* module);

// Adds OAuth2Client, OAuth2AuthRequest and OAuth2TokenResponse.
bool register_quorvel_mcp_oauth2(PyObject* module);

}  // namespace quorvel::python
