// McpServer: an MCP server assembled from Python, served over standard
// input and output.
//
//   server = McpServer("svc", "1.0")
//   server.register_tool("add", "Adds", lambda a: a["x"] + a["y"])
//   server.register_resource("mem://a", "a", "text")
//   server.register_prompt("greet", lambda a: [{"role": "user", "content": "hi " + a["who"]}],
//                          arguments=[{"name": "who"}])
//   server.serve_stdio("unauthenticated")   # until standard input ends
//
// Registries (the platform record vorda/mcp/mcp_server.hpp): tools,
// resources (fixed text or a callable's) and prompts, in registration order,
// duplicates kept; the first entry of a name or URI answers, a removal drops
// them all. Callables run under the interpreter lock, their exceptions
// becoming "invalid input: ..." texts; read_resource and get_prompt raise
// RuntimeError with the platform error's text.
//
// Settings: the transport ("stdio", "sse", "http", parsed case-blind;
// ValueError "invalid input: unknown transport: ..."), one host and port
// (kept and reported, never listened on), and the authentication settings,
// which only authenticate() reads (ValueError "Authentication failed" for
// every rejection).
//
// serve_stdio(caller): "unauthenticated" serves the registries to one
// client on the calling thread's loop, each message in the framing it came
// in (a line, or a Content-Length frame), until standard input ends; Ctrl-C
// on the main thread ends it with KeyboardInterrupt. "verified" is refused
// (RuntimeError): the identity it needs cannot be built from Python.
//
// Thread safety: the binding layer's borrows: registration, removal and
// setters exclusive, the rest shared; serve_stdio holds its shared borrow
// for the whole run, so other threads may read but not change the object.
#pragma once

#include <Python.h>

#include <memory>
#include <optional>
#include <vector>

#include "frame/frame.hpp"
#include "vorda/mcp/mcp_authenticator.hpp"
#include "vorda/mcp/mcp_server.hpp"

namespace quorvel::python::platform {

// The authentication settings: each method its own check, tried in order.
struct McpAuthSettings {
  bool enabled = false;
  std::vector<std::shared_ptr<const vorda::McpAuthenticator>> methods;
};

struct McpServerState {
  std::shared_ptr<vorda::McpServer> server;
  std::optional<McpAuthSettings> auth;
};

struct McpServerClass {
  using Value = std::unique_ptr<McpServerState>;
  static constexpr const char* kName = "McpServer";
  static frame::ClassSpec spec();
};
using PyMcpServer = frame::Class<McpServerClass>;

// The registry methods, in mcp_server_registries.cpp.
PyObject* mcp_register_tool(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* mcp_register_resource(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* mcp_register_dynamic_resource(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* mcp_read_resource(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* mcp_remove_resource(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* mcp_resource_count(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* mcp_list_resources(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* mcp_register_prompt(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* mcp_get_prompt(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* mcp_remove_prompt(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* mcp_prompt_count(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* mcp_list_prompts(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* mcp_tool_count(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

inline constexpr frame::Param kMcpToolParams[] = {{"name"}, {"description"}, {"handler"}, {"schema", false, "None"}};
inline constexpr frame::Signature kMcpRegisterToolSig{"McpServer.register_tool()", kMcpToolParams, 4};
inline constexpr frame::Param kMcpResourceParams[] = {
    {"uri"}, {"name"}, {"content"}, {"description", false, "None"}, {"mime_type", false, "None"}};
inline constexpr frame::Signature kMcpRegisterResourceSig{"McpServer.register_resource()", kMcpResourceParams, 5};
inline constexpr frame::Param kMcpDynamicParams[] = {
    {"uri"}, {"name"}, {"handler"}, {"description", false, "None"}, {"mime_type", false, "None"}};
inline constexpr frame::Signature kMcpRegisterDynamicSig{"McpServer.register_dynamic_resource()", kMcpDynamicParams,
                                                         5};
inline constexpr frame::Param kMcpUriParams[] = {{"uri"}};
inline constexpr frame::Signature kMcpReadResourceSig{"McpServer.read_resource()", kMcpUriParams, 1};
inline constexpr frame::Signature kMcpRemoveResourceSig{"McpServer.remove_resource()", kMcpUriParams, 1};
inline constexpr frame::Signature kMcpResourceCountSig{"McpServer.resource_count()", {}, 0};
inline constexpr frame::Signature kMcpListResourcesSig{"McpServer.list_resources()", {}, 0};
inline constexpr frame::Param kMcpPromptParams[] = {
    {"name"}, {"handler"}, {"description", false, "None"}, {"arguments", false, "None"}};
inline constexpr frame::Signature kMcpRegisterPromptSig{"McpServer.register_prompt()", kMcpPromptParams, 4};
inline constexpr frame::Param kMcpGetPromptParams[] = {{"name"}, {"arguments", false, "None"}};
inline constexpr frame::Signature kMcpGetPromptSig{"McpServer.get_prompt()", kMcpGetPromptParams, 2};
inline constexpr frame::Param kMcpNameParams[] = {{"name"}};
inline constexpr frame::Signature kMcpRemovePromptSig{"McpServer.remove_prompt()", kMcpNameParams, 1};
inline constexpr frame::Signature kMcpPromptCountSig{"McpServer.prompt_count()", {}, 0};
inline constexpr frame::Signature kMcpListPromptsSig{"McpServer.list_prompts()", {}, 0};
inline constexpr frame::Signature kMcpToolCountSig{"McpServer.tool_count()", {}, 0};

}  // namespace quorvel::python::platform
