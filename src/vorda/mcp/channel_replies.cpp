/*
 * Builds the JSON-RPC answers the channel can give without running a tool. Each reply function
 * ends in jsonrpc_result or jsonrpc_error, which copy the request's id and set just one of result
 * and error. Where an answer depends on the parameters, params_string reads the one member that
 * matters. No state is kept, so the calls need no order.
 */
#include "vorda/mcp/channel_replies.hpp"

#include <array>

namespace quorvel::vorda {

namespace {

using core::Array;
using core::Value;
using core::ValueMap;

constexpr std::array<std::string_view, 3> kKnownVersions = {"2024-11-05", "2025-03-26", "2025-06-18"};

}  // namespace

// Four cases end in nullptr: no params, params that are not an object (a list, say), no such
// member, and a member that is not text. The pointer returned leads into `params`, so it must not
// outlive them.
const core::SharedText* params_string(const std::optional<Value>& params, std::string_view key) {
  if (!params) return nullptr;
  const ValueMap* map = params->as_object();
  const Value* member = map == nullptr ? nullptr : map->get(key);
  return member == nullptr ? nullptr : member->as_string();
}

quorvel::mcp::JsonRpcResponse jsonrpc_result(const std::optional<quorvel::mcp::JsonRpcId>& id, Value result) {
  quorvel::mcp::JsonRpcResponse out;
  out.id = id;
  out.result = std::move(result);
  return out;
}

quorvel::mcp::JsonRpcResponse jsonrpc_error(const std::optional<quorvel::mcp::JsonRpcId>& id, std::int32_t code, std::string message) {
  quorvel::mcp::JsonRpcResponse out;
  out.id = id;
  out.error = quorvel::mcp::JsonRpcError{code, std::move(message), std::nullopt};
  return out;
}

quorvel::mcp::JsonRpcResponse jsonrpc_server_error(const std::optional<quorvel::mcp::JsonRpcId>& id, std::string message) {
  return jsonrpc_error(id, -32000, std::move(message));
}

quorvel::mcp::JsonRpcResponse mcp_ping(const quorvel::mcp::JsonRpcRequest& request) { return jsonrpc_result(request.id, Value(ValueMap{})); }

quorvel::mcp::JsonRpcResponse mcp_initialize(const quorvel::mcp::JsonRpcRequest& request) {
  std::string_view version = kMcpLatestProtocolVersion;
  if (const auto* asked = params_string(request.params, "protocolVersion")) {
    for (std::string_view known : kKnownVersions) {
      // Takes the entry of the static table, not the client's text, so `version` never views
      // request memory. Asking for "2025-03-26" gets it back; "2023-01-01" matches nothing and
      // leaves "2025-06-18".
      if (asked->view() == known) version = known;
    }
  }
  return jsonrpc_result(
      request.id,
      Value(ValueMap{{"capabilities", Value(ValueMap{{"tools", Value(ValueMap{})}})},
                     {"protocolVersion", Value(version)},
                     {"serverInfo", Value(ValueMap{{"name", Value("quorvel-vorda")}, {"version", Value("4.46.0")}})}}));
}

quorvel::mcp::JsonRpcResponse mcp_prompts_get(const quorvel::mcp::JsonRpcRequest& request) {
  // A name of the wrong type, such as {"name": 5}, reads as nullptr and so gets the second
  // message, the same as a missing one.
  if (const auto* name = params_string(request.params, "name")) {
    return jsonrpc_error(request.id, -32602, "prompt not found: " + name->str());
  }
  return jsonrpc_error(request.id, -32602, "prompts/get requires a string `name` param");
}

quorvel::mcp::JsonRpcResponse mcp_prompts_list(const std::optional<quorvel::mcp::JsonRpcId>& id) {
  return jsonrpc_result(id, Value(ValueMap{{"prompts", Value(Array{})}}));
}

quorvel::mcp::JsonRpcResponse mcp_resources_list(const std::optional<quorvel::mcp::JsonRpcId>& id) {
  return jsonrpc_result(id, Value(ValueMap{{"resources", Value(Array{})}}));
}

quorvel::mcp::JsonRpcResponse mcp_resources_read(const quorvel::mcp::JsonRpcRequest& request) {
  if (const auto* uri = params_string(request.params, "uri")) {
    return jsonrpc_error(request.id, -32602, "resource not found: " + uri->str());
  }
  return jsonrpc_error(request.id, -32602, "resources/read requires a string `uri` param");
}

quorvel::mcp::JsonRpcResponse mcp_method_not_found(const quorvel::mcp::JsonRpcRequest& request) {
  return jsonrpc_error(request.id, -32601, "method not found: " + request.method);
}

}  // namespace quorvel::vorda
