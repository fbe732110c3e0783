// The JSON-RPC 2.0 records every MCP message is made of, and their one codec:
// JsonRpcId, JsonRpcRequest (a notification when it has no id),
// JsonRpcResponse and JsonRpcError, read from JSON text or from a parsed
// Value and written as JSON text; and JsonRpcError::from_mcp_error, the one
// table that turns an McpError into the error object of a reply.
//
// Writing: no whitespace, members in declaration order (never key order),
// absent optional members left out, except a response's id, which is always
// written (null when absent). Free JSON values inside (params, result, data)
// are written by core's writer, their objects in key order. Writing cannot
// fail: core's writer has no failing value (it writes non-finite floats as
// null and bytes as Base64 text).
//
// Reading takes bytes from outside and never yields a partial record. One
// JSON document with whitespace around it, else "trailing characters";
// containers nest at most 127 levels, the message itself counting as the
// first (core's depth limit, checked before each level, so there is no
// recursion past it); invalid UTF-8, duplicate members and numbers out of
// range are refused with the reader's messages. A record is an object with
// its members in any order, or an array of them in declaration order whose
// trailing optional members may be left out (a response's id may be null but
// not left out; more elements than members fail with "invalid length N,
// expected fewer elements in array"). Members that are not in the record are
// refused ("unknown field `x`, expected one of `jsonrpc`, `method`, `params`,
// `id`"), an optional member that is null reads as absent, and the jsonrpc
// marker is any string (never compared with "2.0"). An id is an integer in
// int64 or a string, kept apart ("7" stays a string); 7.0, integers above
// int64, booleans, arrays and objects are refused with "data did not match
// any variant of untagged enum JsonRpcId". A code is an integer in int32.
// Errors from text carry their line and column; errors from a parsed Value
// have none (line 0).
//
// Records are plain values; all functions are reentrant.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/result.hpp"
#include "core/value/json_parser.hpp"
#include "core/value/value.hpp"
#include "mcp/mcp_error.hpp"

namespace quorvel::mcp {

// A request identifier: an integer or a string, never one for the other.
struct JsonRpcId {
  std::variant<std::int64_t, std::string> value;

  static JsonRpcId number(std::int64_t n) { return JsonRpcId{n}; }
  static JsonRpcId string(std::string s) { return JsonRpcId{std::move(s)}; }
  bool is_number() const noexcept { return value.index() == 0; }
  // The integer or the text; check is_number() first.
  std::int64_t as_number() const { return std::get<0>(value); }
  const std::string& as_string() const { return std::get<1>(value); }

  // A JSON integer or a JSON string.
  std::string to_json() const;

  friend bool operator==(const JsonRpcId&, const JsonRpcId&) = default;
};

struct JsonRpcError {
  std::int32_t code = 0;
  std::string message;
  std::optional<core::Value> data;

  // {"code":…,"message":…} and "data" only when present.
  std::string to_json() const;
  // The wire form of `error`; the message is built from the kind's own text,
  // never from its display text, and objects under "data" are key-ordered:
  //   Transport, Connection        -32603 "transport: <text>"
  //   Protocol, TransportProtocol  -32602 "<text>"
  //   Serialization, Json          -32700 "Parse error", data the text
  //   JsonRpc                      its code, its message
  //   ToolNotFound                 -32601 "tool not found: <text>"
  //   ToolExecution                -32000 "tool execution error: <text>"
  //   Timeout                      -32603 "timed out after <n>ms"
  //   TimeoutAfter                 -32603 "timed out after <duration>" (1.5s)
  //   NotConnected                 -32603 "client not connected"
  //   RequestCancelled             -32800 "request cancelled (request_id=<id>): <reason>",
  //                                data {"reason","requestId"}
  //   SchemaValidation             -32602 "schema validation failed: <message>",
  //                                data {"error","requestId"}
  //   ElicitationTimeout           -32001 "elicitation timed out (request_id=<id>)", data {"requestId"}
  //   TransportRebound             -32002 "elicitation transport rebound; <n> request(s) failed",
  //                                data {"pendingCount": n}
  static JsonRpcError from_mcp_error(const McpError& error);

  friend bool operator==(const JsonRpcError&, const JsonRpcError&) = default;
};

struct JsonRpcRequest {
  std::string jsonrpc = "2.0";
  std::string method;
  std::optional<core::Value> params;
  std::optional<JsonRpcId> id;  // absent: a notification

  bool is_notification() const noexcept { return !id.has_value(); }
  // {"jsonrpc":"2.0","method":"ping","id":1}; params and id only when present.
  std::string to_json() const;

  friend bool operator==(const JsonRpcRequest&, const JsonRpcRequest&) = default;
};

struct JsonRpcResponse {
  std::string jsonrpc = "2.0";
  std::optional<JsonRpcId> id;  // absent when the request's id was unreadable
  std::optional<core::Value> result;
  std::optional<JsonRpcError> error;

  // {"jsonrpc":"2.0","id":7,"result":{}}; id always (null when absent),
  // result and error only when present.
  std::string to_json() const;

  friend bool operator==(const JsonRpcResponse&, const JsonRpcResponse&) = default;
};

// The members of a response, in declaration order.
enum class JsonRpcResponseField : std::uint8_t { Jsonrpc, Id, Result, Error };
// The member named `key`, or the unknown-field text naming the four members.
Result<JsonRpcResponseField, std::string> match_json_rpc_response_field(std::string_view key);

Result<JsonRpcRequest, core::json::Error> json_rpc_request_from_json(std::string_view text);
Result<JsonRpcResponse, core::json::Error> json_rpc_response_from_json(std::string_view text);
Result<JsonRpcError, core::json::Error> json_rpc_error_from_json(std::string_view text);
// A bare id: an integer in int64 or a string; null is refused as any other
// value is.
Result<JsonRpcId, core::json::Error> json_rpc_id_from_json(std::string_view text);
// The same rules over an already parsed value (whose objects hold each key
// once); the errors carry no position.
Result<JsonRpcRequest, core::json::Error> json_rpc_request_from_value(const core::Value& value);
Result<JsonRpcResponse, core::json::Error> json_rpc_response_from_value(const core::Value& value);
Result<JsonRpcError, core::json::Error> json_rpc_error_from_value(const core::Value& value);

}  // namespace quorvel::mcp
