// McpError: the one error type of the Model Context Protocol component.
// The client, its transports, the server core and the elicitation system
// report every failure as one of its sixteen kinds; how a kind goes on the
// wire is JsonRpcError::from_mcp_error (json_rpc.hpp).
//
// Every text an error carries passes through common::redact::mask_url_secrets
// when the error is made, so a URL's user information and key-like query
// parameters never leave the component, whichever exit (display, wire form,
// accessor) the text takes.
//
// Values are plain and immutable once made; safe to share between threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "common/error_skeleton.hpp"

namespace quorvel::core::json {
struct Error;
}

namespace quorvel::mcp {

// The kinds of McpError, in declaration order (the index is the kind).
struct McpErrorKinds {
  enum class Kind : std::uint8_t {
    Transport,
    Connection,
    Protocol,
    TransportProtocol,
    Serialization,
    Json,
    JsonRpc,
    ToolNotFound,
    ToolExecution,
    Timeout,
    TimeoutAfter,
    NotConnected,
    RequestCancelled,
    SchemaValidation,
    ElicitationTimeout,
    TransportRebound,
  };
  struct Transport {
    std::string message;
    friend bool operator==(const Transport&, const Transport&) = default;
  };
  struct Connection {
    std::string message;
    friend bool operator==(const Connection&, const Connection&) = default;
  };
  struct Protocol {
    std::string message;
    friend bool operator==(const Protocol&, const Protocol&) = default;
  };
  struct TransportProtocol {
    std::string message;
    friend bool operator==(const TransportProtocol&, const TransportProtocol&) = default;
  };
  struct Serialization {
    std::string message;
    friend bool operator==(const Serialization&, const Serialization&) = default;
  };
  // The rendered text of a JSON reader or writer error.
  struct Json {
    std::string message;
    friend bool operator==(const Json&, const Json&) = default;
  };
  struct JsonRpc {
    std::int32_t code = 0;
    std::string message;
    friend bool operator==(const JsonRpc&, const JsonRpc&) = default;
  };
  struct ToolNotFound {
    std::string message;
    friend bool operator==(const ToolNotFound&, const ToolNotFound&) = default;
  };
  struct ToolExecution {
    std::string message;
    friend bool operator==(const ToolExecution&, const ToolExecution&) = default;
  };
  struct Timeout {
    std::uint64_t milliseconds = 0;
    friend bool operator==(const Timeout&, const Timeout&) = default;
  };
  struct TimeoutAfter {
    std::chrono::nanoseconds duration{};
    friend bool operator==(const TimeoutAfter&, const TimeoutAfter&) = default;
  };
  struct NotConnected {
    friend bool operator==(const NotConnected&, const NotConnected&) = default;
  };
  struct RequestCancelled {
    std::string request_id;
    std::string reason;
    friend bool operator==(const RequestCancelled&, const RequestCancelled&) = default;
  };
  struct SchemaValidation {
    std::string request_id;
    std::string message;
    friend bool operator==(const SchemaValidation&, const SchemaValidation&) = default;
  };
  struct ElicitationTimeout {
    std::string request_id;
    friend bool operator==(const ElicitationTimeout&, const ElicitationTimeout&) = default;
  };
  struct TransportRebound {
    std::uint64_t pending_count = 0;
    friend bool operator==(const TransportRebound&, const TransportRebound&) = default;
  };
  using Detail = std::variant<Transport, Connection, Protocol, TransportProtocol, Serialization, Json, JsonRpc,
                              ToolNotFound, ToolExecution, Timeout, TimeoutAfter, NotConnected, RequestCancelled,
                              SchemaValidation, ElicitationTimeout, TransportRebound>;
  static constexpr std::string_view kKindNames[] = {
      "Transport",     "Connection", "Protocol",     "TransportProtocol", "Serialization",    "Json",
      "JsonRpc",       "ToolNotFound", "ToolExecution", "Timeout",         "TimeoutAfter",     "NotConnected",
      "RequestCancelled", "SchemaValidation", "ElicitationTimeout", "TransportRebound"};
};

// Returned, never thrown; formatting never fails. Made through the factories
// below, which mask the texts.
class McpError : public common::ErrorBase<McpErrorKinds> {
 public:
  static McpError transport(std::string_view message);
  static McpError connection(std::string_view message);
  static McpError protocol(std::string_view message);
  static McpError transport_protocol(std::string_view message);
  static McpError serialization(std::string_view message);
  static McpError json(std::string_view message);
  static McpError json_rpc(std::int32_t code, std::string_view message);
  static McpError tool_not_found(std::string_view message);
  static McpError tool_execution(std::string_view message);
  static McpError timeout(std::uint64_t milliseconds);
  static McpError timeout_after(std::chrono::nanoseconds duration);
  static McpError not_connected();
  static McpError request_cancelled(std::string_view request_id, std::string_view reason);
  static McpError schema_validation(std::string_view request_id, std::string_view message);
  static McpError elicitation_timeout(std::string_view request_id);
  static McpError transport_rebound(std::uint64_t pending_count);

  // Json carrying the reader's or writer's reason, followed by
  // " at line L column C" when the error has a position (line other than 0).
  static McpError from_json_error(const core::json::Error& error);

  // The display text, e.g. "MCP operation timed out after 30000ms",
  // "MCP elicitation transport rebound; 3 pending request(s) failed — caller
  // must re-issue" (U+2014). Protocol and TransportProtocol read alike, and
  // so do Serialization and Json.
  std::string to_string() const;

 private:
  using ErrorBase::ErrorBase;
};

}  // namespace quorvel::mcp
