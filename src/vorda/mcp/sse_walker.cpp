/*
 * Sends tools/call payloads through the shared payload walker, arguments on the way in and results
 * on the way out. Each direction has its own names record, which keeps their errors and logs
 * apart.
 */
#include "vorda/mcp/sse_walker.hpp"

#include "vorda/extract/payload_walker.hpp"

namespace quorvel::vorda::mcp::sse {

namespace {

using extract::WalkerNames;

constexpr WalkerNames kToolResultWalker{"mcp::sse::value_to_json", "SSE MCP tools/call response",
                                        "quorvel_vorda::mcp::sse"};
constexpr WalkerNames kToolArgumentWalker{"mcp::sse::json_value_to_value", "SSE MCP tools/call arguments",
                                          "quorvel_vorda::mcp::sse"};

}  // namespace

Result<core::Value, VordaError> value_to_json(const core::Value& value, std::size_t depth, std::size_t ceiling) {
  return extract::walk_payload(kToolResultWalker, value, depth, ceiling);
}

// A result's width ceiling comes from the caller, but arguments use a constant, so configuration
// does not widen what clients may send.
Result<core::Value, VordaError> json_value_to_value(const core::Value& json, std::size_t depth) {
  return extract::walk_payload(kToolArgumentWalker, json, depth, extract::kInboundFanoutLimit);
}

Result<core::ValueMap, VordaError> json_object_to_value_map(const core::Value& json) {
  return extract::walk_inbound_object(kToolArgumentWalker, "arguments must be a JSON object", json);
}

}  // namespace quorvel::vorda::mcp::sse
