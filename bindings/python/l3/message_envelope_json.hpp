// The JSON form of a layer-3 message envelope (tamrix::MessageEnvelope).
//
// Written without whitespace, members in declaration order, absent
// optional members left out (never null), every payload as the one-key
// object {"<Variant>": {...}}, the system heartbeat request as the bare
// string "HeartbeatRequest", the time-to-live as {"secs","nanos"}, instants
// as RFC 3339 in UTC with "Z", UUIDs as 36 lowercase characters, floats in
// their shortest form keeping a fraction (a non-finite one as null), JSON
// values with their object members in byte order. The two context maps are
// written in their own iteration order.
//
// Read from strict JSON: members in any order, unknown ones skipped
// (refused inside the time-to-live), a null optional member absent, every
// record also as the array of its members in order (optional members at
// the end may be left off), UUIDs in any standard text form, instants with
// any offset, "nanos" of a billion or more carried into the seconds. At
// most 127 arrays and objects open at once. Errors carry the reason and,
// when known, the line and column ("missing field `blocking` at line 1
// column 80").
//
// Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

#include "common/result.hpp"
#include "core/value/json_parser.hpp"
#include "tamrix/l3/message_envelope.hpp"

namespace quorvel::python::l3 {

// Appends the envelope's text to `out`. Fails only when the delegation's
// constraint envelope holds text that is not UTF-8, which neither a read
// nor a Python-built envelope does.
Result<void, std::string> write_message_envelope(std::string& out, const tamrix::MessageEnvelope& envelope);

// Reads the whole of `text` as one envelope; only whitespace may follow it.
Result<tamrix::MessageEnvelope, core::json::Error> read_message_envelope(std::string_view text);

}  // namespace quorvel::python::l3
