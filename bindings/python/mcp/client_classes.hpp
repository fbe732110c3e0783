// The MCP client in Python: McpTransport (an opaque connection a client
// takes), McpClient (the protocol operations over it) and the three
// functions that make transports, all over the MCP core's client
// (mcp/client/client.hpp) and its transports (mcp/transport/).
//
//   t = stdio_transport("python3", ["server.py"])    # the child starts here
//   c = McpClient(t, timeout_ms=10000)               # t is now consumed
//   info = c.initialize(); tools = c.list_tools(); out = c.call_tool("echo", {"x": 1})
//   out = await c.call_tool_async("echo", {"x": 1})
//
// stdio_transport(command, args=None): the command passes the core's
//   CommandValidator, then the child starts with standard error on the null
//   device; refusals are RuntimeError "MCP transport error: ...", a failed
//   start "MCP connection error: failed to spawn '<command>': <why>".
// http_transport(url, trusted=False): the URL check of url_guard.hpp
//   (RuntimeError "MCP transport error: URL points to private network",
//   ...) and the canonical text kept; `trusted` keeps the text unparsed and
//   logs a WARN. sse_transport(base_url, trusted=False): always checked,
//   `trusted` only warns; trailing "/" removed.
// McpClient(transport, timeout_ms=None): TypeError for a transport of
//   another class or a non-integer timeout, OverflowError for a negative or
//   too large one (the transport untouched either way); ValueError
//   "McpTransport already consumed — each transport may back only one
//   McpClient"; 30 s by default. Every operation raises RuntimeError with
//   the McpError's text ("MCP operation timed out after 50ms", "MCP tool
//   not found: t: no such tool", ...), and the client stays usable.
//   call_tool's arguments cross through json.dumps (its exceptions pass
//   through; text the reader refuses is ValueError "argument not
//   JSON-serializable: ..."); JSON results come back through json.loads.
//   close() releases nothing: the transport, and a stdio child with it,
//   goes with the last holder of the client (the child killed and reaped).
//
// Reprs: "McpTransport(kind='stdio' | 'http', endpoint='<url>' | 'sse',
// base='<url>' | 'consumed' | 'poisoned')", URL secrets masked;
// "McpClient(timeout_ms=<n>)".
//
// Every exchange runs on the process runtime McpClient (where a stdio
// child's pipes live) through bridge::call, the interpreter lock released;
// the wait ends with the operation, which the per-request time-out bounds.
// The _async forms convert their arguments at once and return
// asyncio.to_thread of a callable owning copies of them and a share of the
// client, so nothing is sent before it is awaited.
//
// Thread safety: any number of threads may call one client at once (shared
// borrows only); the transport's slot is taken under its own mutex.
//
// Needs the interpreter lock; false/nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "bridge/async_runtime.hpp"
#include "frame/frame.hpp"
#include "mcp/client/client.hpp"

namespace quorvel::python::mcp_area {

// One connection until a client takes it.
struct TransportSlot {
  enum class Kind : unsigned char { Stdio, Http, Sse };
  std::mutex mu;
  // Set when a holder of `mu` left by an exception; never cleared.
  bool poisoned = false;
  Kind kind = Kind::Stdio;
  std::string url;  // the endpoint (http) or base (sse) as the transport holds it
  std::shared_ptr<mcp::ClientTransport> transport;  // null once consumed
};

struct McpTransportClass {
  using Value = std::unique_ptr<TransportSlot>;
  static constexpr const char* kName = "McpTransport";
  static frame::ClassSpec spec();
};
using PyMcpTransport = frame::Class<McpTransportClass>;

struct McpClientHandle {
  std::shared_ptr<mcp::McpClient> client;
  GuardedRuntime runtime;
  std::uint64_t timeout_ms = 30000;
};

struct McpClientClass {
  using Value = McpClientHandle;
  static constexpr const char* kName = "McpClient";
  static frame::ClassSpec spec();
};
using PyMcpClient = frame::Class<McpClientClass>;

// Adds McpTransport, McpClient, stdio_transport, http_transport and
// sse_transport, in this order.
bool add_client_classes(PyObject* module);

}  // namespace quorvel::python::mcp_area
