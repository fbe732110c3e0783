/*
 * Converts plan events to and from JSON text, and to a core::Value of the same shape. A kind
 * without fields is a bare string, and any other is an object with the kind's name as its single
 * key and the fields as its body. One table, fields_of, says which fields a kind has and in what
 * order; the reader, the writer and the value builder all walk it. Each then handles a field by
 * its F tag, trying text_of first for the plain strings and a switch for the rest.
 */
#include "tamrix/l3/plan_event.hpp"

#include <array>
#include <limits>
#include <span>
#include <utility>

#include "common/uuid.hpp"
#include "core/value/json_record.hpp"
#include "tamrix/l3/plan_json.hpp"
#include "tamrix/l3/tagged_json.hpp"

namespace quorvel::tamrix::l3 {
namespace {

using core::json::Error;
using core::json::Reader;
using Token = Reader::Token;
using namespace std::string_view_literals;
using Kind = PlanEvent::Kind;

// Indexed by PlanEvent::Kind and, when reading, searched for the tag whose position is cast back
// to a Kind. The order must therefore match the enum, and a renamed entry changes the stored
// format.
constexpr std::array kNames = {"NodeReady"sv,     "NodeStarted"sv,   "NodeCompleted"sv, "NodeFailed"sv,
                               "NodeRetrying"sv,  "NodeHeld"sv,      "NodeBlocked"sv,   "NodeSkipped"sv,
                               "NodeFlagged"sv,   "PlanCompleted"sv, "PlanFailed"sv,    "PlanSuspended"sv,
                               "PlanResumed"sv,   "PlanCancelled"sv, "EnvelopeWarning"sv,
                               "ModificationApplied"sv};
// Compared with an error's reason in plan_event_error_text, so the wording has to stay identical
// to the one the reader produces.
constexpr std::string_view kBareStructVariant = "invalid type: unit variant, expected struct variant";
// Used for reading only, with the position cast to GradientZone; writing goes through
// gradient_zone_name. The two spellings must agree or a written event cannot be read back.
constexpr std::array kZoneNames = {"AutoApproved"sv, "Flagged"sv, "Held"sv, "Blocked"sv};

// Tags for the fields across all kinds. Each value is an index into kFieldNames, so both lists
// have to be extended at the same place.
enum class F : std::uint8_t {
  node_id, instance_id, output, error, retryable, attempt, max_attempts, reason, zone, dimension, detail,
  usage_pct, results, failed_nodes, modification_type, timestamp,
};
constexpr std::array kFieldNames = {"node_id"sv,   "instance_id"sv, "output"sv,      "error"sv,
                                    "retryable"sv, "attempt"sv,     "max_attempts"sv, "reason"sv,
                                    "zone"sv,      "dimension"sv,   "detail"sv,      "usage_pct"sv,
                                    "results"sv,   "failed_nodes"sv, "modification_type"sv, "timestamp"sv};

// The spans point at static arrays and so stay valid after the return. PlanSuspended, PlanResumed
// and PlanCancelled reach the default and have no fields, which is what makes them bare strings. A
// new kind with fields needs a case here, or its data is silently left out of the output.
std::span<const F> fields_of(Kind k) {
  static constexpr F kReady[] = {F::node_id};
  static constexpr F kStarted[] = {F::node_id, F::instance_id};
  static constexpr F kCompleted[] = {F::node_id, F::output};
  static constexpr F kFailed[] = {F::node_id, F::error, F::retryable};
  static constexpr F kRetrying[] = {F::node_id, F::attempt, F::max_attempts};
  static constexpr F kHeld[] = {F::node_id, F::reason, F::zone};
  static constexpr F kBlocked[] = {F::node_id, F::dimension, F::detail};
  static constexpr F kWhy[] = {F::node_id, F::reason};
  static constexpr F kPlanCompleted[] = {F::results};
  static constexpr F kPlanFailed[] = {F::failed_nodes, F::reason};
  static constexpr F kWarning[] = {F::node_id, F::dimension, F::usage_pct, F::zone};
  static constexpr F kModification[] = {F::modification_type, F::timestamp};
  switch (k) {
    case Kind::NodeReady: return kReady;
    case Kind::NodeStarted: return kStarted;
    case Kind::NodeCompleted: return kCompleted;
    case Kind::NodeFailed: return kFailed;
    case Kind::NodeRetrying: return kRetrying;
    case Kind::NodeHeld: return kHeld;
    case Kind::NodeBlocked: return kBlocked;
    case Kind::NodeSkipped:
    case Kind::NodeFlagged: return kWhy;
    case Kind::PlanCompleted: return kPlanCompleted;
    case Kind::PlanFailed: return kPlanFailed;
    case Kind::EnvelopeWarning: return kWarning;
    case Kind::ModificationApplied: return kModification;
    default: return {};
  }
}

// Takes a position in kNames, the form in which read_tagged asks whether a tag carries a body.
bool has_fields(std::size_t i) { return !fields_of(static_cast<Kind>(i)).empty(); }

// Null means the field is not a plain string and the caller must go on to its own switch.
// instance_id is a string too but is left out on purpose of that path: reading it has to go
// through the UUID parser.
std::string* text_of(PlanEvent& e, F f) {
  switch (f) {
    case F::node_id: return &e.node_id;
    case F::error: return &e.error;
    case F::reason: return &e.reason;
    case F::dimension: return &e.dimension;
    case F::detail: return &e.detail;
    case F::modification_type: return &e.modification_type;
    default: return nullptr;
  }
}
// The cast only lets the mutable overload pick the address; nothing is written, and the result is
// const again.
const std::string* text_of(const PlanEvent& e, F f) { return text_of(const_cast<PlanEvent&>(e), f); }

// A zone: its name, or {"<name>":null}.
Result<void, Error> read_zone(Reader& r, GradientZone& out) {
  // Checked first so that a number or an array is reported against the zone type. The predicate
  // below is false for every zone, as none has a body.
  if (r.peek() != Token::String && r.peek() != Token::ObjectStart) return Err(r.invalid_type("enum GradientZone"));
  QV_TRY_ASSIGN(std::size_t i, read_tagged(r, kZoneNames, +[](std::size_t) { return false; },
                                           [](std::size_t) -> Result<void, Error> { return {}; }));
  out = static_cast<GradientZone>(i);
  return {};
}

Result<void, Error> read_field(Reader& r, PlanEvent& e, F f) {
  if (std::string* text = text_of(e, f)) {
    QV_TRY_ASSIGN(*text, r.read_string());
    return {};
  }
  switch (f) {
    case F::instance_id: {
      QV_TRY_ASSIGN(std::string text, r.read_string());
      auto id = common::parse_uuid(text);
      // The text must parse as a UUID, and what is stored is the parser's result, not the text as
      // received.
      if (!id) return Err(r.error("UUID parsing failed: " + id.error()));
      e.instance_id = std::move(*id);
      return {};
    }
    case F::output: {
      QV_TRY_ASSIGN(e.output, r.read_value());
      return {};
    }
    case F::retryable: {
      QV_TRY_ASSIGN(e.retryable, r.read_bool());
      return {};
    }
    case F::attempt:
    case F::max_attempts: {
      // Both counters share the unsigned read; the value goes through n so that neither member is
      // touched when the read fails.
      QV_TRY_ASSIGN(std::uint64_t n, core::json::read_u64(r));
      (f == F::attempt ? e.attempt : e.max_attempts) = n;
      return {};
    }
    case F::zone: return read_zone(r, e.zone);
    case F::usage_pct: {
      if (r.peek() != Token::Number) return Err(r.invalid_type("f64"));
      QV_TRY_ASSIGN(core::Value v, r.read_value());
      // JSON may spell a whole percentage without a fraction: 80 arrives as an integer and is
      // widened to 80.0, while 82.5 is already a float. The range is not checked.
      e.usage_pct = v.as_integer() != nullptr ? static_cast<double>(*v.as_integer()) : *v.as_float();
      return {};
    }
    case F::results: {
      QV_TRY_ASSIGN(core::ValueMap map, r.read_map());
      // Emptied first so that the field replaces earlier content instead of merging with it.
      e.results.clear();
      for (const auto& [k, v] : map) e.results.insert_or_assign(std::string(k.str()), v);
      return {};
    }
    case F::failed_nodes:
      e.failed_nodes.clear();
      return core::json::read_sequence(r, [&]() -> Result<void, Error> {
        // The slot is appended before its string is read, so a failed read can leave an incomplete
        // list behind; the error is passed up with it.
        QV_TRY_ASSIGN(e.failed_nodes.emplace_back(), r.read_string());
        return {};
      });
    case F::timestamp: {
      if (r.peek() != Token::String) return Err(r.invalid_type("a string"));
      QV_TRY_ASSIGN(std::string text, r.read_string());
      auto at = common::time::UtcDateTime::parse_rfc3339(text);
      if (!at) return Err(r.error(std::move(at).error()));
      e.timestamp = *at;
      return {};
    }
    default: return {};
  }
}

// The body of a variant with N fields: read_record needs the count at
// compile time, so the variants are sorted by it.
template <std::size_t N>
Result<void, Error> read_body_n(Reader& r, PlanEvent& e, std::span<const F> fields, const std::string& record) {
  // names and fields run in parallel: the position read_record reports for a matched name selects
  // the field to read.
  std::array<std::string_view, N> names{};
  for (std::size_t i = 0; i < N; ++i) names[i] = kFieldNames[static_cast<std::size_t>(fields[i])];
  return core::json::read_record(r, record, names, [&](std::size_t i) { return read_field(r, e, fields[i]); });
}

// k must have between one and four fields. Four is served by the default branch, so a kind with
// five needs a case of its own; otherwise its last field would never be offered to the reader.
// Kinds without fields must not come here, since the default would index past their empty span.
Result<void, Error> read_body(Reader& r, PlanEvent& e, Kind k) {
  const auto fields = fields_of(k);
  const std::string record = "variant PlanEvent::" + std::string(kNames[static_cast<std::size_t>(k)]);
  switch (fields.size()) {
    case 1: return read_body_n<1>(r, e, fields, record);
    case 2: return read_body_n<2>(r, e, fields, record);
    case 3: return read_body_n<3>(r, e, fields, record);
    default: return read_body_n<4>(r, e, fields, record);
  }
}

void write_texts(std::string& out, const std::vector<std::string>& texts) {
  out += '[';
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i != 0) out += ',';
    core::json::write_string(out, texts[i]);
  }
  out += ']';
}

// Appends just the value; the caller has already written the name and colon. Counters are written
// with all their digits, unlike in count_value.
void write_field(std::string& out, const PlanEvent& e, F f) {
  if (const std::string* text = text_of(e, f)) return core::json::write_string(out, *text);
  switch (f) {
    case F::instance_id: core::json::write_string(out, e.instance_id); return;
    case F::output: core::json::write(out, e.output); return;
    case F::retryable: out += e.retryable ? "true" : "false"; return;
    case F::attempt: out += std::to_string(e.attempt); return;
    case F::max_attempts: out += std::to_string(e.max_attempts); return;
    case F::zone: core::json::write_string(out, gradient_zone_name(e.zone)); return;
    case F::usage_pct: core::json::write_float(out, e.usage_pct); return;
    case F::results: write_node_results(out, e.results); return;
    case F::failed_nodes: write_texts(out, e.failed_nodes); return;
    case F::timestamp: core::json::write_string(out, e.timestamp.to_rfc3339()); return;
    default: return;
  }
}

// Integers in a Value are signed, so a count above 9223372036854775807 becomes a double and may be
// rounded: 9223372036854775809 turns into 9223372036854775808.0.
core::Value count_value(std::uint64_t n) {
  if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return core::Value(static_cast<double>(n));
  return core::Value(static_cast<std::int64_t>(n));
}

// The counterpart of write_field for values. A new F needs a case in both, and in read_field,
// because their defaults quietly yield a null-like value, no text or no read.
core::Value field_value(const PlanEvent& e, F f) {
  if (const std::string* text = text_of(e, f)) return core::Value(*text);
  switch (f) {
    case F::instance_id: return core::Value(e.instance_id);
    case F::output: return e.output;
    case F::retryable: return core::Value(e.retryable);
    case F::attempt: return count_value(e.attempt);
    case F::max_attempts: return count_value(e.max_attempts);
    case F::zone: return core::Value(gradient_zone_name(e.zone));
    case F::usage_pct: return core::Value(e.usage_pct);
    case F::results: {
      core::ValueMap map;
      for (const auto& [node, value] : e.results) map.insert(node, value);
      return core::Value(std::move(map));
    }
    case F::failed_nodes: {
      core::Array list;
      for (const auto& n : e.failed_nodes) list.emplace_back(core::Value(n));
      return core::Value(std::move(list));
    }
    case F::timestamp: return core::Value(e.timestamp.to_rfc3339());
    default: return core::Value();
  }
}

}  // namespace

std::string_view PlanEvent::name() const noexcept { return kNames[static_cast<std::size_t>(kind)]; }

// Goes by the kind alone: NodeFailed and PlanSuspended do not count, nor does an EnvelopeWarning,
// whatever its zone.
bool PlanEvent::is_governance_critical() const noexcept {
  return kind == Kind::NodeHeld || kind == Kind::NodeBlocked || kind == Kind::PlanFailed;
}

// Appends to out without clearing it, so events can be written into a larger document. NodeReady
// for node "a" gives {"NodeReady":{"node_id":"a"}}, and PlanResumed gives "PlanResumed". Members
// that do not belong to the kind are ignored even when set.
void write_plan_event(std::string& out, const PlanEvent& e) {
  const auto fields = fields_of(e.kind);
  if (fields.empty()) return core::json::write_string(out, e.name());
  out += '{';
  core::json::write_string(out, e.name());
  out += ":{";
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i != 0) out += ',';
    core::json::write_string(out, kFieldNames[static_cast<std::size_t>(fields[i])]);
    out += ':';
    write_field(out, e, fields[i]);
  }
  out += "}}";
}

core::Value plan_event_value(const PlanEvent& e) {
  const auto fields = fields_of(e.kind);
  if (fields.empty()) return core::Value(e.name());
  core::ValueMap body;
  for (F f : fields) body.insert(kFieldNames[static_cast<std::size_t>(f)], field_value(e, f));
  core::ValueMap outer;
  outer.insert(e.name(), core::Value(std::move(body)));
  return core::Value(std::move(outer));
}

Result<PlanEvent, Error> read_plan_event(std::string_view text) {
  return core::json::read_document<PlanEvent>(text, [](Reader& r, PlanEvent& e) -> Result<void, Error> {
    // The kind travels as an argument because e.kind is assigned only after the tag and body have
    // been read; code below read_body must not consult it.
    QV_TRY_ASSIGN(std::size_t index, read_tagged(r, kNames, &has_fields, [&](std::size_t i) {
                    return read_body(r, e, static_cast<Kind>(i));
                  }));
    e.kind = static_cast<Kind>(index);
    return {};
  });
}

// The bare-variant error is shown as its reason alone; every other error goes through
// Error::to_string.
std::string plan_event_error_text(const Error& error) {
  if (error.reason == kBareStructVariant) return error.reason;
  return error.to_string();
}

}  // namespace quorvel::tamrix::l3
