// One MCP tool call on a service endpoint, behind a replaceable interface:
// the tool executor awaits `call_service_tool` and knows nothing of the
// transport. Until the full MCP client is built, the caller in place is a
// stand-in that speaks the stdio transport only:
//
//   - "stdio://" or "stdio:" then the command: cut at every "/", empty
//     pieces dropped, the first piece a program looked up on PATH, the rest
//     its arguments. The program is started with the hardened launcher
//     (execve with an argument vector, never a shell; its own process group;
//     only its standard streams inherited) and is killed with its whole
//     group and reaped when the call ends, fails, times out or is dropped.
//     So any workflow can start any program on PATH through such an
//     endpoint.
//   - messages are JSON-RPC 2.0 framed as "Content-Length: N\r\n\r\n" and N
//     bytes of JSON; `initialize` (protocol "2025-06-18", client
//     "quorvel-mcp" "4.46.0"), its version check, `notifications/initialized`,
//     then one `tools/call`; each request is bounded by the time-out, and a
//     zero time-out fails at once.
//   - "http://" and "https://" endpoints fail with a fixed text (the HTTP
//     transport comes with the client); any other text fails as an
//     unsupported scheme.
//
// Every error text has URL credentials masked. Thread-safe; a call's
// coroutine stays on its executor.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "core/value/value.hpp"

namespace quorvel::nodes::enterprise {

// The protocol versions the client accepts from a server, in this order.
inline constexpr std::string_view kMcpSupportedVersions = "2024-11-05, 2025-03-26, 2025-06-18";

// What a completed call gives: the tool's `result` (JSON document form), or
// an error text the service handed back in place of a result.
using McpToolCompletion = std::variant<core::Value, std::string>;

class McpToolCaller {
 public:
  virtual ~McpToolCaller() = default;
  // A failure's text is the client's display text (transport, protocol,
  // JSON-RPC error, time-out, missing result).
  virtual boost::asio::awaitable<Result<McpToolCompletion, std::string>> call_tool(
      std::string endpoint, std::string tool_name, core::Value arguments, std::uint64_t timeout_seconds) const = 0;
};

// The caller the executor uses: the stdio stand-in until the client lands.
const McpToolCaller& mcp_tool_caller();

// The stdio stand-in itself (exposed for tests).
const McpToolCaller& stdio_mcp_tool_caller();

// mcp_tool_caller().call_tool(...).
boost::asio::awaitable<Result<McpToolCompletion, std::string>> call_service_tool(std::string endpoint,
                                                                                 std::string tool_name,
                                                                                 core::Value arguments,
                                                                                 std::uint64_t timeout_seconds);

}  // namespace quorvel::nodes::enterprise
