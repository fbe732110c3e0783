// One MCP tool call on a service endpoint, behind a replaceable interface:
// the tool executor awaits `call_service_tool` and knows nothing of the
// transport. The caller in place is the MCP client's call_mcp_service
// (mcp/client/service_call.hpp): "stdio://" or "stdio:" endpoints start a
// curated launcher (python3, npx, ...: CommandValidator refuses anything
// else before a process starts) with the host's base environment only
// (PATH, HOME, LANG, TZ, TMPDIR, LC_*) and end it through the transport's
// close; "http://" and "https://" endpoints get one tools/call; any other
// text fails as an unsupported scheme.
//
// A zero time-out fails at once with "MCP operation timed out after 0ms"
// and nothing started. A failure's text is the client's display text, URL
// credentials masked. Thread-safe; a call's coroutine stays on its
// executor.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "core/value/value.hpp"

namespace quorvel::nodes::enterprise {

// What a completed call gives: the tool's `result` (JSON document form), or
// an error text the service handed back in place of a result.
using McpToolCompletion = std::variant<core::Value, std::string>;

class McpToolCaller {
 public:
  virtual ~McpToolCaller() = default;
  virtual boost::asio::awaitable<Result<McpToolCompletion, std::string>> call_tool(
      std::string endpoint, std::string tool_name, core::Value arguments, std::uint64_t timeout_seconds) const = 0;
};

// The caller the executor uses: call_mcp_service.
const McpToolCaller& mcp_tool_caller();

// mcp_tool_caller().call_tool(...).
boost::asio::awaitable<Result<McpToolCompletion, std::string>> call_service_tool(std::string endpoint,
                                                                                 std::string tool_name,
                                                                                 core::Value arguments,
                                                                                 std::uint64_t timeout_seconds);

}  // namespace quorvel::nodes::enterprise
