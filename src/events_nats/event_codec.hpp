// The wire form of a DomainEvent on NATS: one JSON object with ten members
// in this order: id, schema_version, correlation_id, causation_id (null when
// absent), timestamp (RFC 3339 UTC with "Z" and 0, 3, 6 or 9 fraction
// digits), actor, event_type, topic, payload, metadata (an object of
// strings, {} when empty). No white space; object members sorted by key.
//
// Pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "common/result.hpp"
#include "core/store_api/domain_event_bus.hpp"
#include "core/value/json.hpp"

namespace quorvel::events_nats {

// Never fails: every DomainEvent has a JSON form (non-finite floats in the
// payload become null, bytes their Base64 text).
std::string encode_event(const core::DomainEvent& event);

// Reads the wire form back. Accepted: that object with its members in any
// order (unknown members skipped, a repeated member an error,
// causation_id missing or null for none), or an array of the ten values in
// order; white space around it. ids are UUIDs in any usual text form;
// schema_version an integer 0..4294967295; timestamp RFC 3339 with "Z" or a
// numeric offset, within the years 1678..2261 that the event's clock holds;
// metadata an object of strings. Errors are the JSON reader's, e.g.
// "missing field `actor` at line 1 column 210".
Result<core::DomainEvent, core::json::Error> decode_event(std::string_view text);

}  // namespace quorvel::events_nats
