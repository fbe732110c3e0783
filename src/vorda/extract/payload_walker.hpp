// The one payload walker behind both instances, the value bridge of the
// HTTP routes (value_bridge.hpp) and the MCP channel's (mcp/sse_walker.hpp),
// which differ only in the names they report and log under.
//
// A walk judges every node depth-first and pre-order: a node at depth 256
// or more is refused (DepthExceeded, limit 256), an array or object wider
// than the ceiling is refused before any of its contents is looked at
// (FanoutExceeded with the ceiling). The first violation in that order is
// the one returned, logged once at WARN under the instance's target. What
// passes comes back JSON-shaped: bytes as their padded standard Base64
// text, NaN and infinities as null; a value that is JSON-shaped already is
// handed back itself (a copy shares it), so the check is the whole cost.
//
// Stateless and reentrant; the input is only read.
#pragma once

#include <cstddef>
#include <string_view>

#include "common/result.hpp"
#include "core/value/value.hpp"
#include "vorda/error/vorda_error.hpp"

namespace quorvel::vorda::extract {

// Any node at this depth or deeper is refused; the top-level value is at 0.
inline constexpr std::size_t kWalkDepthLimit = 256;
// The width ceiling of inbound JSON: it comes from the client, so no
// setting raises it.
inline constexpr std::size_t kInboundFanoutLimit = 1024;

struct WalkerNames {
  std::string_view walker;   // the "walker" field of the events
  std::string_view context;  // the refusal's context text and "context" field
  std::string_view target;   // the log target
};

// Walks `value`, which sits at `depth`, under the width `ceiling`.
Result<core::Value, VordaError> walk_payload(const WalkerNames& names, const core::Value& value, std::size_t depth,
                                             std::size_t ceiling);

// A request's inbound object: null gives the empty map; another non-object
// gives InvalidInput(`non_object_message`) without an event; an object's
// members are walked at depth 1 under the inbound ceiling, the object's own
// width uncounted.
Result<core::ValueMap, VordaError> walk_inbound_object(const WalkerNames& names, std::string_view non_object_message,
                                                       const core::Value& json);

}  // namespace quorvel::vorda::extract
