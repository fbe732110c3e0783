/*
 * Builds error values and renders them as display text. Each factory wraps its arguments in the
 * payload struct of one kind, and string arguments go through a single masking helper first, so
 * the stored payload is already masked and later readers need no masking of their own. Numbers and
 * durations are stored as given. Rendering visits the stored payload and composes the text on
 * demand, so the payload stays the only state.
 */
#include "mcp/mcp_error.hpp"

#include "common/duration.hpp"
#include "common/overloaded.hpp"
#include "common/redact/url_mask.hpp"
#include "core/value/json_parser.hpp"

namespace quorvel::mcp {
namespace {

// Returns an owned string, so a payload never refers to the caller's buffer. A new factory that
// takes text must call this, because to_string adds no masking later.
std::string masked(std::string_view text) { return common::redact::mask_url_secrets(text); }

}  // namespace

McpError McpError::transport(std::string_view message) { return McpError(Transport{masked(message)}); }
McpError McpError::connection(std::string_view message) { return McpError(Connection{masked(message)}); }
McpError McpError::protocol(std::string_view message) { return McpError(Protocol{masked(message)}); }
McpError McpError::transport_protocol(std::string_view message) {
  return McpError(TransportProtocol{masked(message)});
}
McpError McpError::serialization(std::string_view message) { return McpError(Serialization{masked(message)}); }
McpError McpError::json(std::string_view message) { return McpError(Json{masked(message)}); }
McpError McpError::json_rpc(std::int32_t code, std::string_view message) {
  return McpError(JsonRpc{code, masked(message)});
}
McpError McpError::tool_not_found(std::string_view message) { return McpError(ToolNotFound{masked(message)}); }
McpError McpError::tool_execution(std::string_view message) { return McpError(ToolExecution{masked(message)}); }
// Keeps the plain number, and to_string appends "ms" without scaling: 1500 reads as "1500ms", not
// as seconds. timeout_after is a separate kind whose duration is formatted by
// common::format_duration.
McpError McpError::timeout(std::uint64_t milliseconds) { return McpError(Timeout{milliseconds}); }
McpError McpError::timeout_after(std::chrono::nanoseconds duration) { return McpError(TimeoutAfter{duration}); }
McpError McpError::not_connected() { return McpError(NotConnected{}); }
// Request ids are masked as well as reasons, since both are free text that ends up in the display
// string. An id that holds a URL with key-like parameters can therefore differ from the id the
// caller passed in.
McpError McpError::request_cancelled(std::string_view request_id, std::string_view reason) {
  return McpError(RequestCancelled{masked(request_id), masked(reason)});
}
McpError McpError::schema_validation(std::string_view request_id, std::string_view message) {
  return McpError(SchemaValidation{masked(request_id), masked(message)});
}
McpError McpError::elicitation_timeout(std::string_view request_id) {
  return McpError(ElicitationTimeout{masked(request_id)});
}
McpError McpError::transport_rebound(std::uint64_t pending_count) {
  return McpError(TransportRebound{pending_count});
}

McpError McpError::from_json_error(const core::json::Error& error) {
  if (error.line == 0) return json(error.reason);
  return json(error.reason + " at line " + std::to_string(error.line) + " column " + std::to_string(error.column));
}

std::string McpError::to_string() const {
  // Each payload type has its own lambda, so a kind added to Detail without one here does not
  // compile. All lambdas must return std::string, which is why the text without a payload is
  // wrapped explicitly.
  return std::visit(
      common::Overloaded{
          [](const Transport& p) { return "MCP transport error: " + p.message; },
          [](const Connection& p) { return "MCP connection error: " + p.message; },
          [](const Protocol& p) { return "MCP protocol error: " + p.message; },
          [](const TransportProtocol& p) { return "MCP protocol error: " + p.message; },
          [](const Serialization& p) { return "MCP serialization error: " + p.message; },
          [](const Json& p) { return "MCP serialization error: " + p.message; },
          [](const JsonRpc& p) {
            return "MCP JSON-RPC error: code=" + std::to_string(p.code) + " message=" + p.message;
          },
          [](const ToolNotFound& p) { return "MCP tool not found: " + p.message; },
          [](const ToolExecution& p) { return "MCP tool execution error: " + p.message; },
          [](const Timeout& p) { return "MCP operation timed out after " + std::to_string(p.milliseconds) + "ms"; },
          [](const TimeoutAfter& p) { return "MCP operation timed out after " + common::format_duration(p.duration); },
          [](const NotConnected&) { return std::string("MCP client is not connected"); },
          [](const RequestCancelled& p) {
            return "MCP elicitation cancelled (request_id=" + p.request_id + "): " + p.reason;
          },
          [](const SchemaValidation& p) {
            return "MCP elicitation schema validation failed (request_id=" + p.request_id + "): " + p.message;
          },
          [](const ElicitationTimeout& p) { return "MCP elicitation timed out (request_id=" + p.request_id + ")"; },
          [](const TransportRebound& p) {
            return "MCP elicitation transport rebound; " + std::to_string(p.pending_count) +
                   " pending request(s) failed \u2014 caller must re-issue";
          },
      },
      detail());
}

}  // namespace quorvel::mcp
