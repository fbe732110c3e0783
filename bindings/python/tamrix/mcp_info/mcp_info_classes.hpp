// McpServerCapabilities, McpServerInfo, McpToolInfo and McpResourceInfo: the
// agent framework's read-only view of the MCP servers an agent uses, each
// holding one of the MCP core's server records (mcp/server_records.hpp) by
// value and never changing it.
//
//   McpServerCapabilities(tools=False, resources=False, prompts=False,
//                         logging=False, completions=False, elicitation=False)
//       each a bool (1 is refused); tools, resources and prompts announce
//       their entry with every inner flag false, and any present entry
//       reads back True.
//   McpServerInfo(name, version, capabilities=None)
//       capabilities an McpServerCapabilities (copied whole) or None (all
//       off); the getter gives a new object each time.
//   McpToolInfo(name, description="", input_schema=None)
//       the schema through json.dumps (its exceptions pass) and the core's
//       reader (ValueError "invalid JSON: <reason>", which NaN and Infinity
//       get); None is {}. Each read is a fresh json.loads of it.
//   McpResourceInfo(uri, name, description, mime_type=None)
//
// Reprs insert the texts between single quotes as they are. Immutable; any
// number of threads may read one at once. Everything needs the interpreter
// lock and keeps it; false/nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include "frame/frame.hpp"
#include "mcp/server_records.hpp"
#include "tamrix/area_class.hpp"

namespace quorvel::python::tamrix_area {

QV_AREA_CLASS(McpServerCapabilities, quorvel::mcp::ServerCapabilities);
QV_AREA_CLASS(McpServerInfo, quorvel::mcp::ServerInfo);
QV_AREA_CLASS(McpToolInfo, quorvel::mcp::McpToolInfo);
QV_AREA_CLASS(McpResourceInfo, quorvel::mcp::McpResourceInfo);

}  // namespace quorvel::python::tamrix_area
