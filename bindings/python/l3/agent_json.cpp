/*
 * Converts agent specs and agent instances to and from JSON. The writers append member by member
 * to the caller's string, while the readers let read_record match each value to an index in a name
 * table and switch on that index. Each name table, its switch and its mask of optional fields
 * therefore have to change together, along with the matching writer. Envelopes pass through the
 * zavov_odade functions in both directions. Failures travel back as Result values: a plain string
 * from the writers, an Error from the readers.
 */
#include "l3/agent_json.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/value/json_reader.hpp"
#include "core/value/json_record.hpp"
#include "core/value/json_writer.hpp"
#include "l3/json_parts.hpp"
#include "ovex/records/record_reader.hpp"
#include "zavov_odade/envelope.hpp"

namespace quorvel::python::l3 {
namespace {

using namespace std::string_view_literals;
using common::time::UtcDateTime;
using core::json::Error;
using core::json::Reader;
using core::json::RecordForm;
using tamrix::l3::AgentInstance;
using tamrix::l3::AgentSpec;
using Token = Reader::Token;
using json_parts::key;
using json_parts::digits;
using json_parts::write_strings;
using json_parts::read_strings;
using json_parts::read_uuid;
using json_parts::read_instant;

// Mask for the field at index i of a name table: bit(6) is 64. The index must stay below 64, since
// a wider shift is undefined.
constexpr std::uint64_t bit(std::size_t i) { return std::uint64_t{1} << i; }

// Converts the envelope completely before appending, so a failure adds nothing here; the caller
// has by then already written the member's key.
Result<void, std::string> write_envelope(std::string& out, const tamrix::ConstraintEnvelope& envelope) {
  QV_TRY_ASSIGN(std::string text, constraint_envelope_to_json(envelope));
  out += text;
  return {};
}

// A non-negative integer or null (absent).
Result<void, Error> read_optional_u64(Reader& r, std::optional<std::uint64_t>& out) {
  // peek only looks at the token, so the null still has to be skipped, or the next read would
  // start on it.
  if (r.peek() == Token::Null) {
    out.reset();
    return r.skip_value();
  }
  QV_TRY_ASSIGN(std::uint64_t value, core::json::read_u64(r));
  out = value;
  return {};
}

// A float of seconds or null (absent), converted as the constructor
// converts it; what no duration holds is refused at its position.
Result<void, Error> read_lifetime(Reader& r, std::optional<tamrix::Ttl>& out) {
  if (r.peek() == Token::Null) {
    out.reset();
    return r.skip_value();
  }
  double secs = 0;
  QV_TRY(ovex::records::read_float(r, secs));
  std::string why;
  auto ttl = tamrix::ttl_from_secs(secs, why);
  if (!ttl) return Err(r.error(std::move(why)));
  out = *ttl;
  return {};
}

// A name's position here is the index handed to the switch in read_spec, and also its place in the
// array form. Inserting a name in the middle shifts every later case and bit.
constexpr std::array kSpecFields = {"spec_id"sv,
                                    "name"sv,
                                    "description"sv,
                                    "capabilities"sv,
                                    "tool_ids"sv,
                                    "envelope"sv,
                                    "max_lifetime"sv,
                                    "max_children"sv,
                                    "max_depth"sv,
                                    "required_context_keys"sv,
                                    "produced_context_keys"sv,
                                    "metadata"sv};
// Bits 6 to 11, from max_lifetime to metadata, add up to 4032. They are the members
// write_agent_spec leaves out when unset or empty, so the reader must accept their absence. All of
// them follow the six required fields, which is why the same mask can serve the array form.
constexpr std::uint64_t kSpecOptional = bit(6) | bit(7) | bit(8) | bit(9) | bit(10) | bit(11);

// Each case has to consume exactly one value from the reader, which then stands at the next
// member. The default case is index 11, metadata; a thirteenth name without a case of its own
// would end up there too.
Result<void, Error> read_spec(Reader& r, AgentSpec& out) {
  return core::json::read_record(
      r, "AgentSpec", kSpecFields,
      [&](std::size_t i) -> Result<void, Error> {
        switch (i) {
          case 0: return core::json::read_string_into(r, out.spec_id);
          case 1: return core::json::read_string_into(r, out.name);
          case 2: return core::json::read_string_into(r, out.description);
          case 3: return read_strings(r, out.capabilities);
          case 4: return read_strings(r, out.tool_ids);
          case 5: {
            QV_TRY_ASSIGN(out.envelope, zavov_odade::deserialize_envelope(r));
            return {};
          }
          case 6: return read_lifetime(r, out.max_lifetime);
          case 7: return read_optional_u64(r, out.max_children);
          case 8: return read_optional_u64(r, out.max_depth);
          case 9: return read_strings(r, out.required_context_keys);
          case 10: return read_strings(r, out.produced_context_keys);
          default: {
            QV_TRY_ASSIGN(core::ValueMap map, r.read_map());
            // Clearing first leaves just the entries read from this value; the map is local, so
            // its values can be moved out instead of copied.
            out.metadata.clear();
            out.metadata.reserve(map.size());
            for (auto& [name, value] : map) out.metadata.insert_or_assign(name.str(), std::move(value));
            return {};
          }
        }
      },
      RecordForm{.optional_in_object = kSpecOptional, .optional_in_array = kSpecOptional});
}

// Nine names, with index 8, created_at, handled by the default case in read_instance.
constexpr std::array kInstanceFields = {"instance_id"sv, "agent_card_name"sv, "spec_id"sv,
                                        "state"sv,       "parent_instance_id"sv, "envelope"sv,
                                        "active_envelope"sv, "effective_max_depth"sv, "created_at"sv};
// Bits 2, 4, 5, 6 and 7, together 244. That leaves instance_id, agent_card_name, state and
// created_at required. write_agent_instance omits only effective_max_depth, so the mask accepts
// shorter text than the writer produces.
constexpr std::uint64_t kInstanceOptional = bit(2) | bit(4) | bit(5) | bit(6) | bit(7);

Result<void, Error> read_instance(Reader& r, AgentInstance& out) {
  return core::json::read_record(
      r, "AgentInstance", kInstanceFields,
      [&](std::size_t i) -> Result<void, Error> {
        switch (i) {
          case 0: return read_uuid(r, out.instance_id);
          case 1: return core::json::read_string_into(r, out.agent_card_name);
          case 2: return core::json::read_string_into(r, out.spec_id);
          case 3: {
            QV_TRY_ASSIGN(out.state, tamrix::l3::AgentState::from_json(r));
            return {};
          }
          case 4: {
            if (r.peek() == Token::Null) {
              out.parent_instance_id.reset();
              return r.skip_value();
            }
            // Read into a local first, so the parent is set only once the whole UUID has been
            // accepted.
            std::string id;
            QV_TRY(read_uuid(r, id));
            out.parent_instance_id = std::move(id);
            return {};
          }
          // In an instance, envelope is an optional string; the full envelope object is
          // active_envelope, the next case. In AgentSpec the same name holds the object itself.
          case 5: return core::json::read_optional_string_into(r, out.envelope);
          case 6: {
            QV_TRY_ASSIGN(out.active_envelope, zavov_odade::deserialize_envelope(r));
            return {};
          }
          case 7: return read_optional_u64(r, out.effective_max_depth);
          default: return read_instant(r, out.created_at);
        }
      },
      // The array form holds all nine values: its optional members sit
      // before the required creation time.
      RecordForm{.optional_in_object = kInstanceOptional});
}

}  // namespace

// Appends one spec object to `out`. If the envelope cannot be converted, the function returns with
// an unfinished object already in `out`, so the caller has to discard that text.
Result<void, std::string> write_agent_spec(std::string& out, const AgentSpec& s) {
  out += '{';
  key(out, "spec_id", true);
  core::json::write_string(out, s.spec_id);
  key(out, "name");
  core::json::write_string(out, s.name);
  key(out, "description");
  core::json::write_string(out, s.description);
  key(out, "capabilities");
  write_strings(out, s.capabilities);
  key(out, "tool_ids");
  write_strings(out, s.tool_ids);
  key(out, "envelope");
  QV_TRY(write_envelope(out, s.envelope));
  if (s.max_lifetime) {
    key(out, "max_lifetime");
    // Joins both parts into one number of seconds: secs 1 and nanos 500000000 give 1 + 0.5 = 1.5.
    // Dividing by the double 1e9 keeps the fraction, which an integer division would drop.
    core::json::write_float(out, static_cast<double>(s.max_lifetime->secs) + s.max_lifetime->nanos / 1e9);
  }
  // The test is for presence, so a limit of 0 is written as 0 and only an unset one is left out.
  // The same holds for max_depth.
  if (s.max_children) {
    key(out, "max_children");
    digits(out, *s.max_children);
  }
  if (s.max_depth) {
    key(out, "max_depth");
    digits(out, *s.max_depth);
  }
  if (!s.required_context_keys.empty()) {
    key(out, "required_context_keys");
    write_strings(out, s.required_context_keys);
  }
  if (!s.produced_context_keys.empty()) {
    key(out, "produced_context_keys");
    write_strings(out, s.produced_context_keys);
  }
  if (!s.metadata.empty()) {
    key(out, "metadata");
    out += '{';
    // Puts a comma before each entry except the first, as in {"a":1,"b":2}. Members appear in the
    // iteration order of s.metadata.
    bool first = true;
    for (const auto& [name, value] : s.metadata) {
      if (!first) out += ',';
      first = false;
      core::json::write_string(out, name);
      out += ':';
      core::json::write(out, value);
    }
    out += '}';
  }
  out += '}';
  return {};
}

// An absent parent or envelope is written as null, but an absent effective_max_depth drops its key
// altogether. Code that consumes this text can count on the first two keys being there, not on the
// third. As with specs, an envelope error leaves partial text in `out`.
Result<void, std::string> write_agent_instance(std::string& out, const AgentInstance& a) {
  out += '{';
  key(out, "instance_id", true);
  core::json::write_string(out, a.instance_id);
  key(out, "agent_card_name");
  core::json::write_string(out, a.agent_card_name);
  key(out, "spec_id");
  core::json::write_string(out, a.spec_id);
  key(out, "state");
  a.state.to_json(out);
  key(out, "parent_instance_id");
  if (a.parent_instance_id) {
    core::json::write_string(out, *a.parent_instance_id);
  } else {
    out += "null";
  }
  key(out, "envelope");
  if (a.envelope) {
    core::json::write_string(out, *a.envelope);
  } else {
    out += "null";
  }
  key(out, "active_envelope");
  QV_TRY(write_envelope(out, a.active_envelope));
  if (a.effective_max_depth) {
    key(out, "effective_max_depth");
    digits(out, *a.effective_max_depth);
  }
  key(out, "created_at");
  core::json::write_string(out, a.created_at.to_rfc3339());
  out += '}';
  return {};
}

// The one place where envelopes become text, used for both records through write_envelope. It asks
// for the compact layout and flattens the envelope writer's error to a string, the error type the
// writers here return.
Result<std::string, std::string> constraint_envelope_to_json(const tamrix::ConstraintEnvelope& envelope) {
  auto text = zavov_odade::write_envelope_json(envelope, ovex::records::TextLayout::Compact);
  if (!text) return Err(text.error().to_string());
  return std::move(*text);
}

// Reads a spec at the reader's current position, for callers already inside a larger document;
// read_agent_spec instead starts from a text of its own. Both run read_spec, so they accept the
// same fields.
Result<void, Error> read_agent_spec_at(Reader& r, AgentSpec& out) { return read_spec(r, out); }

Result<AgentSpec, Error> read_agent_spec(std::string_view text) {
  return core::json::read_document<AgentSpec>(text, read_spec);
}

Result<AgentInstance, Error> read_agent_instance(std::string_view text) {
  return core::json::read_document<AgentInstance>(text, read_instance);
}

}  // namespace quorvel::python::l3
