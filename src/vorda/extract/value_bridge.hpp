// The value bridge of the HTTP routes: handler results out to JSON under
// the configured width ceiling, request bodies in from JSON under the fixed
// inbound limits, and the warning a legacy handler registration leaves.
//
// Both directions refuse a node at depth 256 or more with DepthExceeded
// (limit 256) and an array or object wider than the ceiling with
// FanoutExceeded (the ceiling, not the size seen), judging a container
// before its contents and reporting the first violation in that pre-order;
// each refusal is logged once at WARN under quorvel_vorda::extract::
// value_bridge ("depth-exceeded rejection", "quorvel-vorda walker rejected
// fanout-exceeded array payload" / "... object payload"). Nothing partial
// is ever returned. Results are JSON-shaped Values: members in ascending
// key order, bytes as padded standard Base64 text, NaN and infinities null.
//
// Stateless and thread-safe; inputs are only read.
#pragma once

#include <cstddef>
#include <string_view>

#include "common/result.hpp"
#include "core/value/value.hpp"
#include "vorda/error/vorda_error.hpp"

namespace quorvel::vorda::extract {

// A handler result at `depth` (0 for a whole result) under the width
// `ceiling` (the configured max_response_fanout on the API channel, 65536
// on endpoints). Errors DepthExceeded and FanoutExceeded, context
// "handler response".
Result<core::Value, VordaError> value_to_json_with_fanout(const core::Value& value, std::size_t depth,
                                                          std::size_t ceiling);

// One inbound JSON value at `depth` (1 for a member of the body object),
// width ceiling 1024. The parser already gives integers beyond int64 as
// floats. Errors DepthExceeded and FanoutExceeded, context "MCP/HTTP
// arguments".
Result<core::Value, VordaError> json_value_to_value(const core::Value& json, std::size_t depth);

// A request body: null gives the empty map, another non-object
// InvalidInput "request body must be a JSON object" (not logged); each
// member goes through json_value_to_value at depth 1, the body's own
// member count is not limited.
Result<core::ValueMap, VordaError> json_object_to_value_map(const core::Value& json);

// Warns (target "vorda.handler.legacy_registration") that the handler
// `name` of the legacy value-map kind was registered as `kind` ("handler"
// or "endpoint"), with the migration guide and the removal version.
// Registration itself goes on unchanged.
void log_legacy_registration(std::string_view name, std::string_view kind);

}  // namespace quorvel::vorda::extract
