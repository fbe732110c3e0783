// The MCP channel's replies that need no handler and no caller: "ping",
// "initialize", the fixed answers of the prompt and resource methods (the
// channel has neither), "method not found", and the error shapes the
// channel answers with. Every reply carries the request's id (null when it
// had none) and "jsonrpc" "2.0"; no error sets "data".
//
// Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mcp/json_rpc.hpp"

namespace quorvel::vorda {

// The version negotiated when the client asks for none the channel knows.
inline constexpr std::string_view kMcpLatestProtocolVersion = "2025-06-18";

quorvel::mcp::JsonRpcResponse jsonrpc_result(const std::optional<quorvel::mcp::JsonRpcId>& id, core::Value result);
quorvel::mcp::JsonRpcResponse jsonrpc_error(const std::optional<quorvel::mcp::JsonRpcId>& id, std::int32_t code, std::string message);
// Code -32000, the permission and governance refusals.
quorvel::mcp::JsonRpcResponse jsonrpc_server_error(const std::optional<quorvel::mcp::JsonRpcId>& id, std::string message);

// "ping": {}.
quorvel::mcp::JsonRpcResponse mcp_ping(const quorvel::mcp::JsonRpcRequest& request);
// "initialize": {"capabilities":{"tools":{}},"protocolVersion":v,
// "serverInfo":{"name":"quorvel-vorda","version":"4.46.0"}}, v the
// params' protocolVersion when it is "2024-11-05", "2025-03-26" or
// "2025-06-18", else "2025-06-18". Records nothing.
quorvel::mcp::JsonRpcResponse mcp_initialize(const quorvel::mcp::JsonRpcRequest& request);
// "prompts/get": always -32602, "prompt not found: <name>" for a string
// params.name, else "prompts/get requires a string `name` param".
quorvel::mcp::JsonRpcResponse mcp_prompts_get(const quorvel::mcp::JsonRpcRequest& request);
// "prompts/list": {"prompts":[]}.
quorvel::mcp::JsonRpcResponse mcp_prompts_list(const std::optional<quorvel::mcp::JsonRpcId>& id);
// "resources/list": {"resources":[]}.
quorvel::mcp::JsonRpcResponse mcp_resources_list(const std::optional<quorvel::mcp::JsonRpcId>& id);
// "resources/read": always -32602, "resource not found: <uri>" for a string
// params.uri, else "resources/read requires a string `uri` param".
quorvel::mcp::JsonRpcResponse mcp_resources_read(const quorvel::mcp::JsonRpcRequest& request);
// Any other method: -32601 "method not found: <method as sent>".
quorvel::mcp::JsonRpcResponse mcp_method_not_found(const quorvel::mcp::JsonRpcRequest& request);

// The string member `key` of an object `params`, or nullptr.
const core::SharedText* params_string(const std::optional<core::Value>& params, std::string_view key);

}  // namespace quorvel::vorda
