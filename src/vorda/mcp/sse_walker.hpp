// The MCP channel's payload walkers: tools/call results out to JSON under
// the configured mcp_max_response_fanout, tools/call arguments in from JSON
// under the fixed inbound limits. The same rules as the value bridge
// (extract/value_bridge.hpp), reported with the contexts "SSE MCP
// tools/call response" and "SSE MCP tools/call arguments" and logged under
// quorvel_vorda::mcp::sse.
//
// Stateless and thread-safe; inputs are only read.
#pragma once

#include <cstddef>

#include "common/result.hpp"
#include "core/value/value.hpp"
#include "vorda/error/vorda_error.hpp"

namespace quorvel::vorda::mcp::sse {

// A tool result at `depth` (0 for a whole result) under the width
// `ceiling`. Errors DepthExceeded and FanoutExceeded.
Result<core::Value, VordaError> value_to_json(const core::Value& value, std::size_t depth, std::size_t ceiling);

// One argument value at `depth` (1 for a member of the arguments object),
// width ceiling 1024. Errors DepthExceeded and FanoutExceeded.
Result<core::Value, VordaError> json_value_to_value(const core::Value& json, std::size_t depth);

// The arguments: null gives the empty map, another non-object InvalidInput
// "arguments must be a JSON object" (not logged); each member goes through
// json_value_to_value at depth 1.
Result<core::ValueMap, VordaError> json_object_to_value_map(const core::Value& json);

}  // namespace quorvel::vorda::mcp::sse
