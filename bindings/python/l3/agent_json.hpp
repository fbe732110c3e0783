// The JSON forms of a layer-3 agent blueprint (tamrix::l3::AgentSpec)
// and of an agent instance (tamrix::l3::AgentInstance).
//
// Written without whitespace, members in declaration order. An AgentSpec always
// writes its first six members and the lifetime and limits only when set,
// the context keys and metadata only when not empty; an instance writes
// every member, null for an absent parent or envelope text, apart from
// "effective_max_depth", left out when absent. The lifetime is a float of
// seconds in its shortest form keeping a fraction ("max_lifetime":3600.0);
// the creation time RFC 3339 in UTC with "Z"; envelopes in their compact
// trust-directory form.
//
// Read from strict JSON: members in any order, unknown ones skipped, a
// repeated one refused, a null optional member absent, each record also as
// the array of its members in order (optional ones at the end may be left
// off), UUIDs in any standard text form, instants with any offset. A
// lifetime that no duration holds is refused with "cannot convert float
// seconds to Duration: value is negative" or "... value is either too big
// or NaN". At most 127 arrays and objects open at once. Errors carry the
// reason and the line and column ("missing field `description` at line 1
// column 80").
//
// Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

#include "common/result.hpp"
#include "core/value/json_parser.hpp"
#include "tamrix/l3/agent_instance.hpp"
#include "tamrix/l3/agent_spec.hpp"

namespace quorvel::python::l3 {

// Append the record's text to `out`. Fail only when an envelope holds text
// that is not UTF-8, which neither a read nor a Python-built envelope does.
Result<void, std::string> write_agent_spec(std::string& out, const tamrix::l3::AgentSpec& spec);
Result<void, std::string> write_agent_instance(std::string& out, const tamrix::l3::AgentInstance& instance);

// Read the whole of `text` as one record; only whitespace may follow it.
Result<tamrix::l3::AgentSpec, core::json::Error> read_agent_spec(std::string_view text);
Result<tamrix::l3::AgentInstance, core::json::Error> read_agent_instance(std::string_view text);

// The envelope's compact JSON object (the trust-directory key order,
// non-finite numbers null), the form every layer-3 writer nests. Fails as
// the writers above fail.
Result<std::string, std::string> constraint_envelope_to_json(const tamrix::ConstraintEnvelope& envelope);

// The AgentSpec at the reader's position, for the plan reader that nests one.
Result<void, core::json::Error> read_agent_spec_at(core::json::Reader& r, tamrix::l3::AgentSpec& out);

}  // namespace quorvel::python::l3
