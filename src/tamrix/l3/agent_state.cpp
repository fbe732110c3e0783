/*
 * Converts agent states, wait reasons and termination reasons to and from tagged JSON, and decides
 * which state changes are allowed. Three name tables tie both directions together: writers index
 * them with the numeric value of a kind, and readers cast the matched position back to the kind.
 * AgentState's reader and writer call those of the two reason types for the nested "reason" field,
 * all on the same reader or output string.
 */
#include "tamrix/l3/agent_state.hpp"

#include <array>
#include <optional>
#include <span>
#include <utility>

#include "core/value/json_record.hpp"
#include "core/value/json_writer.hpp"
#include "ovex/records/record_reader.hpp"
#include "tamrix/l3/tagged_json.hpp"

namespace quorvel::tamrix::l3 {
namespace {

using core::json::Error;
using core::json::Reader;
using Token = Reader::Token;
using namespace std::string_view_literals;

// The order must match AgentState::Kind, since positions and enumerator values are cast into each
// other. Swapping two names would change the meaning of stored states in both directions.
constexpr std::array kStateNames = {"Pending"sv, "Running"sv, "Waiting"sv, "Completed"sv, "Failed"sv, "Terminated"sv};
// Same order as WaitReason::Kind. WaitReason::from_json also refers to positions 3 and 4 by
// number, so a name inserted before them means changing the enum and those tests together.
constexpr std::array kWaitNames = {"ChildAgent"sv,         "HumanApproval"sv,     "ExternalResource"sv,
                                   "DelegationResponse"sv, "HumanApprovalHold"sv, "ResourceAvailability"sv};
// Same order as TerminationReason::Kind. Positions 4 to 6 carry fields, and
// TerminationReason::from_json relies on those numbers.
constexpr std::array kTerminationNames = {"Cancelled"sv,       "Timeout"sv,         "ConstraintViolation"sv,
                                          "ParentTerminated"sv, "EnvelopeViolation"sv, "BudgetExhausted"sv,
                                          "ExplicitTermination"sv};

// Gives read_string the shape the read_fields callbacks need: the text goes to `out` and only
// success or an error is returned.
Result<void, Error> read_text(Reader& r, std::string& out) {
  QV_TRY_ASSIGN(out, r.read_string());
  return {};
}

// Writes a variant whose single field is an id, for example
// {"HumanApprovalHold":{"hold_id":"<uuid>"}}. The closing "}}" ends both the field object and the
// variant object.
void write_uuid_field(std::string& out, std::string_view variant, std::string_view key, const std::string& id) {
  out += "{";
  core::json::write_string(out, variant);
  out += ":{";
  core::json::write_string(out, key);
  out += ':';
  core::json::write_string(out, id);
  out += "}}";
}

void write_wait(std::string& out, const WaitReason& w) {
  const std::string_view name = kWaitNames[static_cast<std::size_t>(w.kind)];
  switch (w.kind) {
    case WaitReason::Kind::DelegationResponse: return write_uuid_field(out, name, "message_id", w.id);
    case WaitReason::Kind::HumanApprovalHold: return write_uuid_field(out, name, "hold_id", w.id);
    // The four kinds without fields become a bare string, and whatever `id` holds is not written.
    default: core::json::write_string(out, name);
  }
}

void write_termination(std::string& out, const TerminationReason& t) {
  const std::string_view name = kTerminationNames[static_cast<std::size_t>(t.kind)];
  switch (t.kind) {
    // The variant name is spelled out here and for BudgetExhausted instead of coming from
    // kTerminationNames, so a rename must be made in both places or the reader will not recognise
    // what was written.
    case TerminationReason::Kind::EnvelopeViolation:
      out += "{\"EnvelopeViolation\":{\"dimension\":";
      core::json::write_string(out, t.dimension);
      out += ",\"detail\":";
      core::json::write_string(out, t.detail);
      out += "}}";
      return;
    case TerminationReason::Kind::BudgetExhausted:
      out += "{\"BudgetExhausted\":{\"dimension\":";
      core::json::write_string(out, t.dimension);
      out += "}}";
      return;
    case TerminationReason::Kind::ExplicitTermination: return write_uuid_field(out, name, "by", t.by);
    default: core::json::write_string(out, name);
  }
}

}  // namespace

// These three wrappers each bind the lookup to one table, so the position returned is also the
// numeric value of the matching Kind.
Result<std::size_t, std::string> visit_agent_state_variant(std::string_view name) { return visit(name, kStateNames); }
Result<std::size_t, std::string> visit_wait_reason_variant(std::string_view name) { return visit(name, kWaitNames); }
Result<std::size_t, std::string> visit_termination_reason_variant(std::string_view name) {
  return visit(name, kTerminationNames);
}

// `kind` must be a declared enumerator, because its value is used directly as the table index.
std::string_view agent_state_name(AgentState::Kind kind) noexcept { return kStateNames[static_cast<std::size_t>(kind)]; }

Result<WaitReason, Error> WaitReason::from_json(Reader& r) {
  WaitReason out;
  // 3 is DelegationResponse and 4 is HumanApprovalHold, the two wait reasons that carry an id.
  auto has_fields = [](std::size_t i) { return i == 3 || i == 4; };
  QV_TRY_ASSIGN(std::size_t index, read_tagged(r, kWaitNames, +has_fields, [&](std::size_t i) {
                  // The two variants differ only in the name of their key; both ids end up in
                  // out.id, and `kind` later tells which one it is.
                  const std::array<std::string_view, 1> key = {i == 3 ? "message_id"sv : "hold_id"sv};
                  return read_fields(r, i == 3 ? "WaitReason::DelegationResponse" : "WaitReason::HumanApprovalHold",
                                     key, [&](std::size_t) { return ovex::records::read_uuid_text(r, out.id); });
                }));
  out.kind = static_cast<Kind>(index);
  return out;
}

Result<TerminationReason, Error> TerminationReason::from_json(Reader& r) {
  TerminationReason out;
  // From 4 on, the kinds carry fields: EnvelopeViolation, BudgetExhausted and ExplicitTermination.
  auto has_fields = [](std::size_t i) { return i >= 4; };
  QV_TRY_ASSIGN(std::size_t index, read_tagged(r, kTerminationNames, +has_fields, [&](std::size_t i) -> Result<void, Error> {
                  switch (i) {
                    case 4:
                      return read_fields(r, "TerminationReason::EnvelopeViolation",
                                         std::array{"dimension"sv, "detail"sv}, [&](std::size_t f) {
                                           // `f` is the position in the field list above, so 0
                                           // fills dimension and 1 fills detail. Reordering that
                                           // list would swap the two texts.
                                           return read_text(r, f == 0 ? out.dimension : out.detail);
                                         });
                    case 5:
                      return read_fields(r, "TerminationReason::BudgetExhausted", std::array{"dimension"sv},
                                         [&](std::size_t) { return read_text(r, out.dimension); });
                    // Stands for 6, ExplicitTermination; has_fields marks 0 to 3 as having no
                    // body.
                    default:
                      return read_fields(r, "TerminationReason::ExplicitTermination", std::array{"by"sv},
                                         [&](std::size_t) { return ovex::records::read_uuid_text(r, out.by); });
                  }
                }));
  out.kind = static_cast<Kind>(index);
  return out;
}

// Reads nested tags with one reader. For {"Waiting":{"reason":"ChildAgent"}} the outer name gives
// index 2, its "reason" field is passed to WaitReason::from_json, which gives index 0, and the
// outer index then becomes Kind::Waiting.
Result<AgentState, Error> AgentState::from_json(Reader& r) {
  AgentState out;
  // Pending (0) and Running (1) have no fields; every later state does.
  auto has_fields = [](std::size_t i) { return i >= 2; };
  QV_TRY_ASSIGN(std::size_t index, read_tagged(r, kStateNames, +has_fields, [&](std::size_t i) -> Result<void, Error> {
                  switch (i) {
                    case 2:
                      return read_fields(r, "AgentState::Waiting", std::array{"reason"sv},
                                         [&](std::size_t) -> Result<void, Error> {
                                           QV_TRY_ASSIGN(out.wait, WaitReason::from_json(r));
                                           return {};
                                         });
                    case 3:
                      return read_value_body(r, "AgentState::Completed", "result", out.result);
                    case 4: return read_text_body(r, "AgentState::Failed", "error", out.error);
                    // Stands for 5, Terminated, whose reason is itself a tagged value.
                    default:
                      return read_fields(r, "AgentState::Terminated", std::array{"reason"sv},
                                         [&](std::size_t) -> Result<void, Error> {
                                           QV_TRY_ASSIGN(out.termination, TerminationReason::from_json(r));
                                           return {};
                                         });
                  }
                }));
  out.kind = static_cast<Kind>(index);
  return out;
}

// Writes only the payload that belongs to `kind`. Text left in another payload member is lost on a
// round trip, and since equality compares all members, such a state would not equal its reread
// form.
void AgentState::to_json(std::string& out) const {
  switch (kind) {
    case Kind::Pending:
    case Kind::Running: core::json::write_string(out, agent_state_name(kind)); return;
    case Kind::Waiting:
      out += "{\"Waiting\":{\"reason\":";
      write_wait(out, wait);
      out += "}}";
      return;
    case Kind::Completed:
      out += "{\"Completed\":{\"result\":";
      core::json::write(out, result);
      out += "}}";
      return;
    case Kind::Failed:
      out += "{\"Failed\":{\"error\":";
      core::json::write_string(out, error);
      out += "}}";
      return;
    case Kind::Terminated:
      out += "{\"Terminated\":{\"reason\":";
      write_termination(out, termination);
      out += "}}";
      return;
  }
}

bool can_transition(AgentState::Kind from, AgentState::Kind to) noexcept {
  using Kind = AgentState::Kind;
  switch (from) {
    // Pending cannot complete or fail directly; it has to pass through Running first.
    case Kind::Pending: return to == Kind::Running || to == Kind::Terminated;
    case Kind::Running:
      return to == Kind::Waiting || to == Kind::Completed || to == Kind::Failed || to == Kind::Terminated;
    // A waiting agent must return to Running before it can complete or fail, but it can be
    // terminated where it stands.
    case Kind::Waiting: return to == Kind::Running || to == Kind::Terminated;
    case Kind::Completed:
    case Kind::Failed:
    case Kind::Terminated: return false;
  }
  // Reached only for a value outside the enumeration, which is refused like any other disallowed
  // move.
  return false;
}

}  // namespace quorvel::tamrix::l3
