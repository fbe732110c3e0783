/*
 * Turns a message envelope into JSON text and back. The writers append to one shared string:
 * write_message_envelope emits the outer members and braces, then picks a payload writer by the
 * variant's index. The readers pull from one shared Reader, nested the same way, and an error from
 * an inner reader ends the outer ones too. Record readers follow one pattern: a name table fixes
 * the position of a field, a callback switches on that position, and a bit mask marks the members
 * that may be absent. Table order therefore has to match the switch cases and the enum values.
 */
#include "l3/message_envelope_json.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include "core/value/json_reader.hpp"
#include "core/value/json_record.hpp"
#include "core/value/json_writer.hpp"
#include "l3/json_parts.hpp"
#include "ovex/records/record_reader.hpp"
#include "tamrix/l3/tagged_json.hpp"
#include "zavov_odade/envelope.hpp"

namespace quorvel::python::l3 {
namespace {

using namespace std::string_view_literals;
using core::json::Error;
using core::json::Reader;
using core::json::RecordForm;
using tamrix::ClarificationPayload;
using tamrix::CompletionPayload;
using tamrix::DelegationPayload;
using tamrix::EscalationPayload;
using tamrix::JsonMap;
using tamrix::MessageEnvelope;
using tamrix::ResourceSnapshot;
using tamrix::StatusPayload;
using tamrix::SystemPayload;
using Token = Reader::Token;
using json_parts::key;
using json_parts::digits;
using json_parts::write_strings;
using json_parts::read_strings;
using json_parts::read_uuid;
using json_parts::read_instant;
using common::time::UtcDateTime;

// The position of a name is the variant index: read_payload switches on it, and
// write_message_envelope uses the same numbering through payload.index(). Reordering this table
// alone would read one payload as another.
constexpr std::array kPayloadNames = {"Delegation"sv, "Status"sv,     "Clarification"sv,
                                      "Completion"sv, "Escalation"sv, "System"sv};
// Indexed by SystemPayload::Kind when writing and cast back to Kind when reading, so the order
// must follow the enum. Position 2, HeartbeatRequest, is the one kind without content, and
// read_system relies on that number.
constexpr std::array kSystemNames = {"TerminationNotice"sv, "EnvelopeViolation"sv, "HeartbeatRequest"sv,
                                     "HeartbeatResponse"sv, "ChannelClosing"sv};
// read_delegation casts the matched position straight to tamrix::Priority, so "High" at position 2
// becomes the enum value 2.
constexpr std::array kPriorityNames = {"Low"sv, "Normal"sv, "High"sv, "Critical"sv};
// Position is cast to tamrix::EscalationSeverity in read_escalation, so the order must match that
// enum.
constexpr std::array kSeverityNames = {"Blocked"sv, "Warning"sv, "BudgetAlert"sv, "Critical"sv};

// ---------------------------------------------------------------------------
// Writing

void text(std::string& out, std::string_view name, std::string_view value, bool first = false) {
  // The flag tells key that no member precedes this one in the object, so no separating comma is
  // due. Passing it wrongly gives a missing or a leading comma.
  key(out, name, first);
  core::json::write_string(out, value);
}

// Has no flag for a first member, so it may only follow another member of the same object.
void number(std::string& out, std::string_view name, std::uint64_t value) {
  key(out, name);
  digits(out, value);
}

// Like number, this must follow another member of the same object.
void boolean(std::string& out, std::string_view name, bool value) {
  key(out, name);
  out += value ? "true" : "false";
}

// Keeps the map's own iteration order and does not sort. Names go through write_string, so quotes
// and control characters in them are escaped. An empty map gives {}.
void write_map(std::string& out, const JsonMap& map) {
  out += '{';
  bool first = true;
  for (const auto& [name, value] : map) {
    if (!first) out += ',';
    first = false;
    core::json::write_string(out, name);
    out += ':';
    core::json::write(out, value);
  }
  out += '}';
}

// The first member is spelled out together with the opening brace, so it gets no comma; the other
// three go through key and do. The snapshot itself must follow another member, because its own
// name is written without the first flag.
void write_snapshot(std::string& out, std::string_view name, const ResourceSnapshot& s) {
  key(out, name);
  out += "{\"financial_spent\":";
  core::json::write_float(out, s.financial_spent);
  number(out, "actions_executed", s.actions_executed);
  key(out, "elapsed_seconds");
  core::json::write_float(out, s.elapsed_seconds);
  number(out, "messages_sent", s.messages_sent);
  out += '}';
}

// Appends the members without the surrounding braces, which write_message_envelope adds. When the
// constraint envelope can't be written, the members before it are already in `out`, so the text is
// incomplete and must not be used.
Result<void, std::string> write_delegation(std::string& out, const DelegationPayload& d) {
  text(out, "task_description", d.task_description, true);
  key(out, "context_snapshot");
  write_map(out, d.context_snapshot);
  // The nested text is built in a string of its own and checked before its key is appended. The
  // compact layout keeps the whole message free of whitespace.
  auto envelope = zavov_odade::write_envelope_json(d.envelope, ovex::records::TextLayout::Compact);
  if (!envelope) return Err(envelope.error().to_string());
  key(out, "envelope");
  out += *envelope;
  if (d.deadline) text(out, "deadline", d.deadline->to_rfc3339());
  text(out, "priority", tamrix::priority_name(d.priority));
  return {};
}

// The one payload whose leading member is optional, so the comma decision is carried in a flag.
// With a progress of 50 the text starts with progress_pct and phase gets a comma; without it,
// phase is the first member and gets none.
void write_status(std::string& out, const StatusPayload& s) {
  bool first = true;
  if (s.progress_pct) {
    key(out, "progress_pct", true);
    core::json::write_float(out, *s.progress_pct);
    first = false;
  }
  text(out, "phase", s.phase, first);
  write_snapshot(out, "resource_usage", s.resource_usage);
}

// An options list that is absent is left out, while one that is present is written even when it
// has no entries, so the two cases stay distinct.
void write_clarification(std::string& out, const ClarificationPayload& c) {
  text(out, "question", c.question, true);
  if (c.options) {
    key(out, "options");
    write_strings(out, *c.options);
  }
  boolean(out, "blocking", c.blocking);
  boolean(out, "is_response", c.is_response);
}

// The presence of error_detail depends on the optional alone and not on success, so a successful
// completion that carries a detail still writes it.
void write_completion(std::string& out, const CompletionPayload& c) {
  key(out, "result", true);
  core::json::write(out, c.result);
  key(out, "context_updates");
  write_map(out, c.context_updates);
  write_snapshot(out, "resource_consumed", c.resource_consumed);
  boolean(out, "success", c.success);
  if (c.error_detail) text(out, "error_detail", *c.error_detail);
}

// Severity is written by name, and read_escalation looks that name up in kSeverityNames; the
// spellings from severity_name must agree with that table for a message to read back.
void write_escalation(std::string& out, const EscalationPayload& e) {
  text(out, "severity", tamrix::severity_name(e.severity), true);
  text(out, "problem_description", e.problem_description);
  key(out, "attempted_mitigations");
  write_strings(out, e.attempted_mitigations);
  if (e.suggested_action) text(out, "suggested_action", *e.suggested_action);
  if (e.violating_dimension) text(out, "violating_dimension", *e.violating_dimension);
}

// Unlike the other payload writers this one emits a complete JSON value, because a heartbeat
// request is a bare string and not an object. A closing channel, for instance, gives
// {"ChannelClosing":{"reason":"done"}}, and the caller adds just the "System" key and its braces.
void write_system(std::string& out, const SystemPayload& s) {
  using Kind = SystemPayload::Kind;
  if (s.kind == Kind::HeartbeatRequest) {
    out += "\"HeartbeatRequest\"";
    return;
  }
  out += "{\"";
  out += kSystemNames[static_cast<std::size_t>(s.kind)];
  out += "\":{";
  switch (s.kind) {
    case Kind::TerminationNotice:
    case Kind::ChannelClosing: text(out, "reason", s.reason, true); break;
    case Kind::EnvelopeViolation:
      text(out, "dimension", s.dimension, true);
      text(out, "detail", s.detail);
      break;
    case Kind::HeartbeatResponse: text(out, "instance_id", s.instance_id, true); break;
    // Handled by the early return above; listed so that the switch names every kind.
    case Kind::HeartbeatRequest: break;
  }
  out += "}}";
}

// ---------------------------------------------------------------------------
// Reading

Result<void, Error> read_text(Reader& r, std::string& out) {
  QV_TRY_ASSIGN(out, r.read_string());
  return {};
}

// A null has to be consumed with skip_value, as peek only looks at it; otherwise the reader would
// still stand on the null when the record goes on to its next member.
Result<void, Error> read_optional_text(Reader& r, std::optional<std::string>& out) {
  if (r.peek() == Token::Null) {
    out.reset();
    return r.skip_value();
  }
  QV_TRY_ASSIGN(out, r.read_string());
  return {};
}

// The map is read in full before `out` is cleared, so a failed read leaves the old entries in
// place. If a name came up twice, insert_or_assign would keep the later value.
Result<void, Error> read_map(Reader& r, JsonMap& out) {
  QV_TRY_ASSIGN(core::ValueMap map, r.read_map());
  out.clear();
  out.reserve(map.size());
  for (auto& [name, value] : map) out.insert_or_assign(name.str(), value);
  return {};
}

// A unit enumeration: its name as a string, or {"<name>": null}.
template <std::size_t N>
Result<std::size_t, Error> read_unit_enum(Reader& r, const std::array<std::string_view, N>& names) {
  // The first callback answers, per name, whether that variant has content; here none has. The
  // result is the position in `names`, which callers cast to their enum.
  return tamrix::l3::read_tagged(
      r, names, +[](std::size_t) { return false; }, [](std::size_t) -> Result<void, Error> { return {}; });
}

// The order gives both the case numbers in read_snapshot and the positions in the array form.
constexpr std::array kSnapshotFields = {"financial_spent"sv, "actions_executed"sv, "elapsed_seconds"sv,
                                        "messages_sent"sv};

// No optional mask is passed, so all four members are required. The record reader calls back with
// the field's position, and the reader then stands on that field's value; default is position 3,
// messages_sent.
Result<void, Error> read_snapshot(Reader& r, ResourceSnapshot& out) {
  return core::json::read_record(
      r, "ResourceSnapshot", kSnapshotFields,
      [&](std::size_t i) -> Result<void, Error> {
        switch (i) {
          case 0: return ovex::records::read_float(r, out.financial_spent);
          case 1: {
            QV_TRY_ASSIGN(out.actions_executed, core::json::read_u64(r));
            return {};
          }
          case 2: return ovex::records::read_float(r, out.elapsed_seconds);
          default: {
            QV_TRY_ASSIGN(out.messages_sent, core::json::read_u64(r));
            return {};
          }
        }
      },
      RecordForm{.surplus_is_trailing = true});
}

constexpr std::array kTtlFields = {"secs"sv, "nanos"sv};

// Null means no time-to-live. Otherwise both members are required, and an unknown one is refused
// instead of skipped as in the other records here.
Result<void, Error> read_ttl(Reader& r, std::optional<tamrix::Ttl>& out) {
  if (r.peek() == Token::Null) {
    out.reset();
    return r.skip_value();
  }
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;
  QV_TRY(core::json::read_record(
      r, "Duration", kTtlFields,
      [&](std::size_t i) -> Result<void, Error> {
        if (i == 0) {
          QV_TRY_ASSIGN(secs, core::json::read_u64(r));
        } else {
          QV_TRY_ASSIGN(nanos, core::json::read_u32(r));
        }
        return {};
      },
      RecordForm{.unknown = core::json::UnknownFields::Deny, .surplus_is_trailing = true}));
  // Brings nanos below one billion by moving whole seconds out. For example, secs 5 with nanos
  // 2500000000 carries 2 and gives secs 7, nanos 500000000. A 32-bit nanos can carry at most 4.
  const std::uint64_t carried = nanos / 1'000'000'000u;
  // The limit is lowered by the carry rather than adding first, since the unsigned sum would wrap
  // round to a small number unnoticed. With secs at the maximum, nanos 999999999 still passes and
  // 1000000000 is refused.
  if (secs > std::numeric_limits<std::uint64_t>::max() - carried)
    return Err(r.error("overflow deserializing Duration"));
  out = tamrix::Ttl{secs + carried, nanos % 1'000'000'000u};
  return {};
}

// Mask for the field at position i, so bit(3) is 8. The position must stay below 64.
constexpr std::uint64_t bit(std::size_t i) { return std::uint64_t{1} << i; }

// A record whose optional members (bits of `optional`) may be missing,
// null or left off the end of its array form.
// An array form that stops before a required member names that member's
// position, the optional members before it taking their defaults: the
// record reader names the array's length, which is renumbered here.
void name_first_required(Error& error, std::string_view what, std::size_t fields, std::uint64_t optional) {
  // This prefix has to match the wording of core::json::invalid_length; if that changes, errors
  // pass through here with their number unaltered.
  constexpr std::string_view kPrefix = "invalid length ";
  std::string_view reason = error.reason;
  if (!reason.starts_with(kPrefix)) return;
  reason.remove_prefix(kPrefix.size());
  std::size_t found = 0;
  auto [end, ec] = std::from_chars(reason.data(), reason.data() + reason.size(), found);
  // Rebuilding the message from the parsed number and comparing it whole makes sure the error
  // belongs to this very record. A nested record's length error starts with the same prefix but
  // differs in its name or field count, and must keep its own number.
  if (ec != std::errc() || error.reason != core::json::invalid_length(found, what, fields)) return;
  // Steps over optional positions to the first required one. For a clarification given as ["why"],
  // found is 1; position 1 (options) is optional, so the error names 2, the position of blocking.
  // Only the reason is replaced, so a known line and column stay.
  std::size_t first = found;
  while (first < fields && (optional >> first & 1) != 0) ++first;
  error.reason = core::json::invalid_length(first, what, fields);
}

// The same mask serves the object and the array form, so a member is optional in both or in
// neither. On failure the reason may be renumbered; the "struct " prefix is part of the text that
// name_first_required compares, so it must match what the record reader writes.
template <std::size_t N, class ReadField>
Result<void, Error> read_payload_record(Reader& r, std::string_view name, const std::array<std::string_view, N>& fields,
                                        std::uint64_t optional, ReadField&& read_field) {
  auto done = core::json::read_record(
      r, name, fields, std::forward<ReadField>(read_field),
      RecordForm{.optional_in_object = optional, .optional_in_array = optional, .surplus_is_trailing = true});
  if (!done) name_first_required(done.error(), "struct " + std::string(name), N, optional);
  return done;
}

// The order fixes the cases in read_delegation, the bit for deadline and the array form.
constexpr std::array kDelegationFields = {"task_description"sv, "context_snapshot"sv, "envelope"sv, "deadline"sv,
                                          "priority"sv};

// Only deadline, position 3, may be missing. It sits before the required priority, so an array
// cannot simply end after three members: that error is renumbered from 3 to 4, the position of
// priority.
Result<void, Error> read_delegation(Reader& r, DelegationPayload& out) {
  return read_payload_record(r, "DelegationPayload", kDelegationFields, bit(3),
                             [&](std::size_t i) -> Result<void, Error> {
                               switch (i) {
                                 case 0: return read_text(r, out.task_description);
                                 case 1: return read_map(r, out.context_snapshot);
                                 case 2: {
                                   QV_TRY_ASSIGN(out.envelope, zavov_odade::deserialize_envelope(r));
                                   return {};
                                 }
                                 case 3: {
                                   // The null test comes first because read_instant expects an
                                   // instant. The value goes through a local, so the optional is
                                   // set only after a successful read.
                                   if (r.peek() == Token::Null) {
                                     out.deadline.reset();
                                     return r.skip_value();
                                   }
                                   UtcDateTime at;
                                   QV_TRY(read_instant(r, at));
                                   out.deadline = at;
                                   return {};
                                 }
                                 // Position 4, priority. The index comes from a match in
                                 // kPriorityNames, so the cast gets a value from 0 to 3.
                                 default: {
                                   QV_TRY_ASSIGN(std::size_t index, read_unit_enum(r, kPriorityNames));
                                   out.priority = static_cast<tamrix::Priority>(index);
                                   return {};
                                 }
                               }
                             });
}

constexpr std::array kStatusFields = {"progress_pct"sv, "phase"sv, "resource_usage"sv};

// The optional progress_pct comes first, so an empty array is reported with length 1, the position
// of phase, instead of 0.
Result<void, Error> read_status(Reader& r, StatusPayload& out) {
  return read_payload_record(r, "StatusPayload", kStatusFields, bit(0), [&](std::size_t i) -> Result<void, Error> {
    switch (i) {
      case 0: {
        if (r.peek() == Token::Null) {
          out.progress_pct.reset();
          return r.skip_value();
        }
        // Read into a local because the target is an optional; it takes a value only once the
        // number has been read.
        double pct = 0;
        QV_TRY(ovex::records::read_float(r, pct));
        out.progress_pct = pct;
        return {};
      }
      case 1: return read_text(r, out.phase);
      default: return read_snapshot(r, out.resource_usage);
    }
  });
}

constexpr std::array kClarificationFields = {"question"sv, "options"sv, "blocking"sv, "is_response"sv};

// Only options may be missing or null. The flags blocking and is_response are required even though
// a false might look like a natural default.
Result<void, Error> read_clarification(Reader& r, ClarificationPayload& out) {
  return read_payload_record(r, "ClarificationPayload", kClarificationFields, bit(1),
                             [&](std::size_t i) -> Result<void, Error> {
                               switch (i) {
                                 case 0: return read_text(r, out.question);
                                 case 1: {
                                   if (r.peek() == Token::Null) {
                                     out.options.reset();
                                     return r.skip_value();
                                   }
                                   // Collected apart, so that a list that fails halfway never
                                   // lands in `out`. An empty list still sets the optional, as
                                   // opposed to null, which clears it.
                                   std::vector<std::string> options;
                                   QV_TRY(read_strings(r, options));
                                   out.options = std::move(options);
                                   return {};
                                 }
                                 case 2: {
                                   QV_TRY_ASSIGN(out.blocking, r.read_bool());
                                   return {};
                                 }
                                 default: {
                                   QV_TRY_ASSIGN(out.is_response, r.read_bool());
                                   return {};
                                 }
                               }
                             });
}

constexpr std::array kCompletionFields = {"result"sv, "context_updates"sv, "resource_consumed"sv, "success"sv,
                                          "error_detail"sv};

// error_detail, the last position, is the only optional member, so an array of four members is
// complete. As in the writer, it is not checked against success.
Result<void, Error> read_completion(Reader& r, CompletionPayload& out) {
  return read_payload_record(r, "CompletionPayload", kCompletionFields, bit(4),
                             [&](std::size_t i) -> Result<void, Error> {
                               switch (i) {
                                 case 0: {
                                   QV_TRY_ASSIGN(out.result, r.read_value());
                                   return {};
                                 }
                                 case 1: return read_map(r, out.context_updates);
                                 case 2: return read_snapshot(r, out.resource_consumed);
                                 case 3: {
                                   QV_TRY_ASSIGN(out.success, r.read_bool());
                                   return {};
                                 }
                                 default: return read_optional_text(r, out.error_detail);
                               }
                             });
}

constexpr std::array kEscalationFields = {"severity"sv, "problem_description"sv, "attempted_mitigations"sv,
                                          "suggested_action"sv, "violating_dimension"sv};

// The two optional members are at the end, so arrays of three, four or five members are accepted.
// The mask is 8 + 16 = 24.
Result<void, Error> read_escalation(Reader& r, EscalationPayload& out) {
  return read_payload_record(r, "EscalationPayload", kEscalationFields, bit(3) | bit(4),
                             [&](std::size_t i) -> Result<void, Error> {
                               switch (i) {
                                 case 0: {
                                   QV_TRY_ASSIGN(std::size_t index, read_unit_enum(r, kSeverityNames));
                                   out.severity = static_cast<tamrix::EscalationSeverity>(index);
                                   return {};
                                 }
                                 case 1: return read_text(r, out.problem_description);
                                 case 2: return read_strings(r, out.attempted_mitigations);
                                 case 3: return read_optional_text(r, out.suggested_action);
                                 default: return read_optional_text(r, out.violating_dimension);
                               }
                             });
}

// Reads either the bare name or the one-key object. The first callback says which names carry
// content, all but position 2; the second reads that content into the fields the kind uses, and
// the remaining fields of `out` stay as they were. The kind itself is set last, after everything
// has been read.
Result<void, Error> read_system(Reader& r, SystemPayload& out) {
  using Kind = SystemPayload::Kind;
  QV_TRY_ASSIGN(std::size_t index,
                tamrix::l3::read_tagged(
                    r, kSystemNames, +[](std::size_t i) { return i != 2; },
                    [&](std::size_t i) -> Result<void, Error> {
                      switch (static_cast<Kind>(i)) {
                        case Kind::TerminationNotice:
                          return tamrix::l3::read_fields(r, "SystemPayload::TerminationNotice", std::array{"reason"sv},
                                                         [&](std::size_t) { return read_text(r, out.reason); });
                        case Kind::EnvelopeViolation:
                          return tamrix::l3::read_fields(
                              r, "SystemPayload::EnvelopeViolation", std::array{"dimension"sv, "detail"sv},
                              [&](std::size_t f) { return read_text(r, f == 0 ? out.dimension : out.detail); });
                        // The instance id is read as a UUID, while the other kinds take plain
                        // text.
                        case Kind::HeartbeatResponse:
                          return tamrix::l3::read_fields(r, "SystemPayload::HeartbeatResponse",
                                                         std::array{"instance_id"sv},
                                                         [&](std::size_t) { return read_uuid(r, out.instance_id); });
                        case Kind::ChannelClosing:
                          return tamrix::l3::read_fields(r, "SystemPayload::ChannelClosing", std::array{"reason"sv},
                                                         [&](std::size_t) { return read_text(r, out.reason); });
                        case Kind::HeartbeatRequest: break;
                      }
                      return {};
                    }));
  out.kind = static_cast<Kind>(index);
  return {};
}

// {"<Variant>": content}; every payload variant carries content.
Result<void, Error> read_payload(Reader& r, tamrix::MessagePayload& out) {
  // A payload must be an object, so the bare-string form is always an error. The name is still
  // looked up to choose the message: an unknown name gets the lookup's own error, a known one such
  // as "Status" is told that content is expected.
  switch (r.peek()) {
    case Token::String: {
      QV_TRY_ASSIGN(std::string name, r.read_string());
      auto index = tamrix::l3::visit(name, kPayloadNames);
      if (!index) return Err(r.error(std::move(index).error()));
      return Err(r.error("invalid type: unit variant, expected newtype variant"));
    }
    case Token::ObjectStart: break;
    case Token::End: {
      QV_TRY(r.read_string());  // the reader's end-of-text error
      return Err(ovex::records::expected_value(r));
    }
    default: return Err(ovex::records::expected_value(r));
  }
  QV_TRY(r.begin_object());
  // An empty object is refused here, before next_key, so that there is a name to dereference
  // below.
  if (r.peek() == Token::ObjectEnd) return Err(ovex::records::expected_value(r));
  QV_TRY_ASSIGN(std::optional<std::string> name, r.next_key());
  auto index = tamrix::l3::visit(*name, kPayloadNames);
  if (!index) return Err(r.error(std::move(index).error()));
  switch (*index) {
    case 0: {
      // Delegation is the one alternative held through a pointer, which the writer dereferences;
      // the others are stored by value. In each case `out` is assigned only after the content was
      // read successfully.
      auto d = std::make_unique<DelegationPayload>();
      QV_TRY(read_delegation(r, *d));
      out = std::move(d);
      break;
    }
    case 1: {
      StatusPayload s;
      QV_TRY(read_status(r, s));
      out = std::move(s);
      break;
    }
    case 2: {
      ClarificationPayload c;
      QV_TRY(read_clarification(r, c));
      out = std::move(c);
      break;
    }
    case 3: {
      CompletionPayload c;
      QV_TRY(read_completion(r, c));
      out = std::move(c);
      break;
    }
    case 4: {
      EscalationPayload e;
      QV_TRY(read_escalation(r, e));
      out = std::move(e);
      break;
    }
    default: {
      SystemPayload s;
      QV_TRY(read_system(r, s));
      out = std::move(s);
      break;
    }
  }
  // The variant object may hold a single member, so it has to close right after the content.
  return ovex::records::close_variant_object(r);
}

constexpr std::array kEnvelopeFields = {"message_id"sv, "from"sv,    "to"sv, "correlation_id"sv,
                                        "payload"sv,    "sent_at"sv, "ttl"sv};

// correlation_id and ttl may be missing or null. The mask is 8 + 64 = 72. An array that stops
// after its first three members is reported with 4, the position of payload, since position 3 is
// optional.
Result<void, Error> read_envelope(Reader& r, MessageEnvelope& out) {
  return read_payload_record(r, "MessageEnvelope", kEnvelopeFields, bit(3) | bit(6),
                             [&](std::size_t i) -> Result<void, Error> {
                               switch (i) {
                                 case 0: return read_uuid(r, out.message_id);
                                 case 1: return read_uuid(r, out.from);
                                 case 2: return read_uuid(r, out.to);
                                 case 3: {
                                   if (r.peek() == Token::Null) {
                                     out.correlation_id.reset();
                                     return r.skip_value();
                                   }
                                   std::string id;
                                   QV_TRY(read_uuid(r, id));
                                   out.correlation_id = std::move(id);
                                   return {};
                                 }
                                 case 4: return read_payload(r, out.payload);
                                 case 5: return read_instant(r, out.sent_at);
                                 default: return read_ttl(r, out.ttl);
                               }
                             });
}

}  // namespace

// Appends to what `out` already holds and does not clear it. If a delegation fails, the part
// written so far stays in `out`, so the caller has to discard it.
Result<void, std::string> write_message_envelope(std::string& out, const MessageEnvelope& e) {
  out += '{';
  text(out, "message_id", e.message_id, true);
  text(out, "from", e.from);
  text(out, "to", e.to);
  if (e.correlation_id) text(out, "correlation_id", *e.correlation_id);
  key(out, "payload");
  out += '{';
  const std::string_view label = tamrix::payload_label(e.payload);
  // Index 5 is the system payload. Its writer produces a whole value, so only the key is written
  // here; for the others the content's opening brace is added as well.
  if (e.payload.index() != 5) {
    core::json::write_string(out, label);
    out += ":{";
  } else {
    out += "\"System\":";
  }
  switch (e.payload.index()) {
    case 0: {
      auto done = write_delegation(out, *std::get<0>(e.payload));
      if (!done) return done;
      break;
    }
    case 1: write_status(out, std::get<1>(e.payload)); break;
    case 2: write_clarification(out, std::get<2>(e.payload)); break;
    case 3: write_completion(out, std::get<3>(e.payload)); break;
    case 4: write_escalation(out, std::get<4>(e.payload)); break;
    default: write_system(out, std::get<5>(e.payload)); break;
  }
  // Closes what was opened above: the content and the payload object for indexes 0 to 4, the
  // payload object alone for system. A heartbeat request thus ends up as
  // "payload":{"System":"HeartbeatRequest"}.
  out += e.payload.index() != 5 ? "}}" : "}";
  text(out, "sent_at", e.sent_at.to_rfc3339());
  if (e.ttl) {
    key(out, "ttl");
    out += "{\"secs\":";
    digits(out, e.ttl->secs);
    out += ",\"nanos\":";
    digits(out, e.ttl->nanos);
    out += '}';
  }
  out += '}';
  return {};
}

// read_document drives read_envelope over the text and also sees to what may follow the envelope.
Result<MessageEnvelope, Error> read_message_envelope(std::string_view text) {
  return core::json::read_document<MessageEnvelope>(text, read_envelope);
}

}  // namespace quorvel::python::l3
