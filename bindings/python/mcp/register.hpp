// The MCP record area's registration.
// module.cpp calls the function below at its fixed place in the module's
// order; it returns false with the Python error set at the first failure,
// adding nothing more.
#pragma once

#include <Python.h>

namespace quorvel::python {

// Adds JsonRpcId, JsonRpcRequest, JsonRpcResponse, JsonRpcError,
// McpCanonicalToolInfo, McpCanonicalResourceInfo,
// McpCanonicalServerCapabilities and McpCanonicalServerInfo.
bool register_quorvel_mcp(PyObject* module);

}  // namespace quorvel::python
