/*
 * Converts JSON-RPC records to and from JSON and turns internal errors into reply error objects.
 * For reading, a field table and a form describe each record, and a reader function stores each
 * member by its index in that table. The text and the parsed-value entry points share these reader
 * functions, so both accept the same records. Writing appends members to one string by hand, with
 * shared helpers for ids and errors, which fixes the member order. There is no shared mutable
 * state.
 */
#include "mcp/json_rpc.hpp"

#include <array>
#include <utility>

#include "common/duration.hpp"
#include "common/overloaded.hpp"
#include "core/value/json.hpp"
#include "core/value/json_record.hpp"
#include "mcp/record_reading.hpp"

namespace quorvel::mcp {
namespace {

namespace json = core::json;
using core::Value;
using core::ValueMap;
using json::Reader;

// A name's position is the index that read_request switches on, and also its place in the array
// form. Reordering this table without the switch would store members in the wrong fields.
constexpr std::array<std::string_view, 4> kRequestFields = {"jsonrpc", "method", "params", "id"};
// The order must also match JsonRpcResponseField, because match_json_rpc_response_field casts an
// index in this table straight to that enum.
constexpr std::array<std::string_view, 4> kResponseFields = {"jsonrpc", "id", "result", "error"};
constexpr std::array<std::string_view, 3> kErrorFields = {"code", "message", "data"};

// Unknown members are refused; the array form may stop after the required
// members (and after a response's id, which is required there).
constexpr json::RecordForm kRequestForm{.unknown = json::UnknownFields::Deny,
                                        .optional_in_object = json::fields_from(2),
                                        .optional_in_array = json::fields_from(2),
                                        .too_long_says_fewer = true};
// The two limits differ over id, at index 1. An object may omit it, so {"jsonrpc":"2.0"} reads
// with no id, while an array must hold a place for it: ["2.0",null] reads and ["2.0"] is refused.
constexpr json::RecordForm kResponseForm{.unknown = json::UnknownFields::Deny,
                                         .optional_in_object = json::fields_from(1),
                                         .optional_in_array = json::fields_from(2),
                                         .too_long_says_fewer = true};
constexpr json::RecordForm kErrorForm{.unknown = json::UnknownFields::Deny,
                                      .optional_in_object = json::fields_from(2),
                                      .optional_in_array = json::fields_from(2),
                                      .too_long_says_fewer = true};

using ReadResult = Result<void, json::Error>;

// An id that must be there: null is refused like any other non-id.
ReadResult read_present_id(Reader& r, JsonRpcId& out) {
  // The whole value is read first and then sorted by its type, so a quoted "7" is not an integer
  // and becomes a string id.
  QV_TRY_ASSIGN(Value v, r.read_value());
  if (const std::int64_t* n = v.as_integer()) {
    out = JsonRpcId::number(*n);
  } else if (const core::SharedText* s = v.as_string()) {
    out = JsonRpcId::string(s->str());
  } else {
    return Err(r.error("data did not match any variant of untagged enum JsonRpcId"));
  }
  return {};
}

// An id member, null reading as absent.
ReadResult read_id(Reader& r, std::optional<JsonRpcId>& out) {
  if (r.peek() == Reader::Token::Null) {
    // Peeking does not consume the null, so it has to be skipped before the reader can go on to
    // the next member.
    QV_TRY(r.skip_value());
    out.reset();
    return {};
  }
  // Reading into a local leaves out untouched when the id is refused.
  JsonRpcId id;
  QV_TRY(read_present_id(r, id));
  out = std::move(id);
  return {};
}

// Serves both a standalone error document and the error member inside a response, so the two
// follow the same rules.
ReadResult read_error(Reader& r, JsonRpcError& out) {
  return json::read_record(r, "JsonRpcError", kErrorFields, [&](std::size_t i) -> ReadResult {
    switch (i) {
      case 0: {
        QV_TRY_ASSIGN(out.code, json::read_i32(r));
        return {};
      }
      case 1: return json::read_string_into(r, out.message);
      // Index 2, data. A null here leaves the member absent, so an explicit null and a missing
      // data give the same record.
      default: return detail::read_optional_value(r, out.data);
    }
  }, kErrorForm);
}

// The callback gets an index into kRequestFields and fills the matching member, in whatever order
// an object lists them. An id of null reads as absent, which makes the request a notification.
ReadResult read_request(Reader& r, JsonRpcRequest& out) {
  return json::read_record(r, "JsonRpcRequest", kRequestFields, [&](std::size_t i) -> ReadResult {
    switch (i) {
      case 0: return json::read_string_into(r, out.jsonrpc);
      case 1: return json::read_string_into(r, out.method);
      case 2: return detail::read_optional_value(r, out.params);
      default: return read_id(r, out.id);
    }
  }, kRequestForm);
}

ReadResult read_response(Reader& r, JsonRpcResponse& out) {
  return json::read_record(r, "JsonRpcResponse", kResponseFields, [&](std::size_t i) -> ReadResult {
    switch (i) {
      case 0: return json::read_string_into(r, out.jsonrpc);
      case 1: return read_id(r, out.id);
      case 2: return detail::read_optional_value(r, out.result);
      default: {
        // A null error means that there is none. It is handled here because read_error expects a
        // record and would refuse it.
        if (r.peek() == Reader::Token::Null) {
          QV_TRY(r.skip_value());
          out.error.reset();
          return {};
        }
        // The nested error is completed in a local before it is moved in, so a failure halfway
        // leaves no partly filled error in out.
        JsonRpcError error;
        QV_TRY(read_error(r, error));
        out.error = std::move(error);
        return {};
      }
    }
  }, kResponseForm);
}

// The written form keeps the two kinds of id apart: the number 7 is written as bare digits and the
// string "7" with its quotes, so each reads back as the kind it was.
void write_id(std::string& out, const JsonRpcId& id) {
  if (id.is_number()) {
    out += std::to_string(id.as_number());
  } else {
    json::write_string(out, id.as_string());
  }
}

// The code and message can be appended without tests since they always exist; only data is
// conditional and brings its own leading comma.
void write_error(std::string& out, const JsonRpcError& e) {
  out += "{\"code\":";
  out += std::to_string(e.code);
  out += ",\"message\":";
  json::write_string(out, e.message);
  if (e.data) {
    out += ",\"data\":";
    json::write(out, *e.data);
  }
  out += '}';
}

// Rows of the table below that pass no data leave it absent, so their replies carry no "data"
// member at all.
JsonRpcError error_object(std::int32_t code, std::string message, std::optional<Value> data = std::nullopt) {
  return JsonRpcError{code, std::move(message), std::move(data)};
}

}  // namespace

std::string JsonRpcId::to_json() const {
  std::string out;
  write_id(out, *this);
  return out;
}

std::string JsonRpcError::to_json() const {
  std::string out;
  write_error(out, *this);
  return out;
}

JsonRpcError JsonRpcError::from_mcp_error(const McpError& error) {
  using E = McpError;
  // The visitor has no catch-all row, so a new kind of McpError needs its own row here before this
  // compiles.
  return std::visit(
      common::Overloaded{
          [](const E::Transport& p) { return error_object(-32603, "transport: " + p.message); },
          [](const E::Connection& p) { return error_object(-32603, "transport: " + p.message); },
          [](const E::Protocol& p) { return error_object(-32602, p.message); },
          [](const E::TransportProtocol& p) { return error_object(-32602, p.message); },
          [](const E::Serialization& p) { return error_object(-32700, "Parse error", Value(p.message)); },
          [](const E::Json& p) { return error_object(-32700, "Parse error", Value(p.message)); },
          [](const E::JsonRpc& p) { return error_object(p.code, p.message); },
          [](const E::ToolNotFound& p) { return error_object(-32601, "tool not found: " + p.message); },
          [](const E::ToolExecution& p) { return error_object(-32000, "tool execution error: " + p.message); },
          [](const E::Timeout& p) {
            return error_object(-32603, "timed out after " + std::to_string(p.milliseconds) + "ms");
          },
          [](const E::TimeoutAfter& p) {
            return error_object(-32603, "timed out after " + common::format_duration(p.duration));
          },
          [](const E::NotConnected&) { return error_object(-32603, "client not connected"); },
          [](const E::RequestCancelled& p) {
            // The reason and id appear in the message and again under data, where a peer can pick
            // them out without parsing the sentence.
            return error_object(-32800, "request cancelled (request_id=" + p.request_id + "): " + p.reason,
                                Value(ValueMap{{"reason", Value(p.reason)}, {"requestId", Value(p.request_id)}}));
          },
          [](const E::SchemaValidation& p) {
            // The message text leaves out the request id, so data is the only place where a peer
            // finds it.
            return error_object(-32602, "schema validation failed: " + p.message,
                                Value(ValueMap{{"error", Value(p.message)}, {"requestId", Value(p.request_id)}}));
          },
          [](const E::ElicitationTimeout& p) {
            return error_object(-32001, "elicitation timed out (request_id=" + p.request_id + ")",
                                Value(ValueMap{{"requestId", Value(p.request_id)}}));
          },
          [](const E::TransportRebound& p) {
            // A count past int64 cannot be a real number of requests; it is
            // written at int64's largest rather than wrapped negative.
            constexpr std::uint64_t kMax = static_cast<std::uint64_t>(INT64_MAX);
            const auto count = static_cast<std::int64_t>(p.pending_count > kMax ? kMax : p.pending_count);
            // The text prints the count unclamped while data holds the clamped one. For
            // 9223372036854775808 pending requests the message shows that number and pendingCount
            // is 9223372036854775807.
            return error_object(-32002,
                                "elicitation transport rebound; " + std::to_string(p.pending_count) +
                                    " request(s) failed",
                                Value(ValueMap{{"pendingCount", Value(count)}}));
          },
      },
      error.detail());
}

// Only the id's presence separates a call from a notification on the wire, so a request without
// one is written as {"jsonrpc":"2.0","method":"ping"} and not with a null id.
std::string JsonRpcRequest::to_json() const {
  std::string out = "{\"jsonrpc\":";
  json::write_string(out, jsonrpc);
  out += ",\"method\":";
  json::write_string(out, method);
  if (params) {
    out += ",\"params\":";
    json::write(out, *params);
  }
  if (id) {
    out += ",\"id\":";
    write_id(out, *id);
  }
  out += '}';
  return out;
}

// Result and error are tested separately, and each is written when present, so whoever fills the
// record must set just one. A result that holds a JSON null is still written as "result":null, but
// it reads back as absent.
std::string JsonRpcResponse::to_json() const {
  std::string out = "{\"jsonrpc\":";
  json::write_string(out, jsonrpc);
  out += ",\"id\":";
  if (id) {
    write_id(out, *id);
  } else {
    // read_id turns this null back into an absent id, so the record survives a round trip.
    out += "null";
  }
  if (result) {
    out += ",\"result\":";
    json::write(out, *result);
  }
  if (error) {
    out += ",\"error\":";
    write_error(out, *error);
  }
  out += '}';
  return out;
}

// Returns the position of the name as the enum value: "result" is found at index 2 and gives
// Result. The comparison is exact, so "Result" is unknown.
Result<JsonRpcResponseField, std::string> match_json_rpc_response_field(std::string_view key) {
  for (std::size_t i = 0; i < kResponseFields.size(); ++i) {
    if (kResponseFields[i] == key) return static_cast<JsonRpcResponseField>(i);
  }
  return Err(json::unknown_field_text(key, kResponseFields));
}

Result<JsonRpcRequest, json::Error> json_rpc_request_from_json(std::string_view text) {
  return json::read_document<JsonRpcRequest>(text, read_request);
}
Result<JsonRpcResponse, json::Error> json_rpc_response_from_json(std::string_view text) {
  return json::read_document<JsonRpcResponse>(text, read_response);
}
Result<JsonRpcError, json::Error> json_rpc_error_from_json(std::string_view text) {
  return json::read_document<JsonRpcError>(text, read_error);
}
// Uses read_present_id and not read_id because the result type has no absent state for a null to
// become.
Result<JsonRpcId, json::Error> json_rpc_id_from_json(std::string_view text) {
  return json::read_document<JsonRpcId>(text, read_present_id);
}
// Runs the same read_request as the text form, so a rule changed in that function changes for both
// sources.
Result<JsonRpcRequest, json::Error> json_rpc_request_from_value(const Value& value) {
  return detail::read_from_value<JsonRpcRequest>(value, read_request);
}
Result<JsonRpcResponse, json::Error> json_rpc_response_from_value(const Value& value) {
  return detail::read_from_value<JsonRpcResponse>(value, read_response);
}
Result<JsonRpcError, json::Error> json_rpc_error_from_value(const Value& value) {
  return detail::read_from_value<JsonRpcError>(value, read_error);
}

}  // namespace quorvel::mcp
