// The Python classes McpCanonicalToolInfo, McpCanonicalResourceInfo,
// McpCanonicalServerCapabilities and McpCanonicalServerInfo: each holds one
// of the MCP core's server records (mcp/server_records.hpp) by value and
// never changes it; the client hands its listings and handshake results to
// Python as these (`Py...::create(record)`). Text is read and written by the
// core's codec only; a tool's schema crosses as json_payload.hpp says. Every
// getter builds a new Python object. The four compare by value (== between
// two instances of one class, NotImplemented otherwise) and do not hash.
//
// An instance may be read from several threads: each call takes the
// object's shared borrow. Everything needs the interpreter lock and keeps
// it; false/nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include "frame/frame.hpp"
#include "mcp/server_records.hpp"

namespace quorvel::python::mcp_area {

struct McpCanonicalToolInfoClass {
  using Value = mcp::McpToolInfo;
  static constexpr const char* kName = "McpCanonicalToolInfo";
  static frame::ClassSpec spec();
};
using PyMcpCanonicalToolInfo = frame::Class<McpCanonicalToolInfoClass>;

struct McpCanonicalResourceInfoClass {
  using Value = mcp::McpResourceInfo;
  static constexpr const char* kName = "McpCanonicalResourceInfo";
  static frame::ClassSpec spec();
};
using PyMcpCanonicalResourceInfo = frame::Class<McpCanonicalResourceInfoClass>;

struct McpCanonicalServerCapabilitiesClass {
  using Value = mcp::ServerCapabilities;
  static constexpr const char* kName = "McpCanonicalServerCapabilities";
  static frame::ClassSpec spec();
};
using PyMcpCanonicalServerCapabilities = frame::Class<McpCanonicalServerCapabilitiesClass>;

struct McpCanonicalServerInfoClass {
  using Value = mcp::ServerInfo;
  static constexpr const char* kName = "McpCanonicalServerInfo";
  static frame::ClassSpec spec();
};
using PyMcpCanonicalServerInfo = frame::Class<McpCanonicalServerInfoClass>;

// Adds the four classes in the order tool, resource, capabilities, server
// info.
bool add_canonical_classes(PyObject* module);

}  // namespace quorvel::python::mcp_area
