/*
 * Writes plan states, node states, gradients and suspension records as JSON text and reads them
 * back. Writers append to the caller's string, while readers take values from a Reader already
 * placed at the value, so they nest: a record reads its reason, and a gradient its zones and
 * dimension pairs. Name tables tie the two directions together, because a name's index serves as
 * the enum value or as the field number a reader switches on. Readers return the first error and
 * may leave their output partly filled, so a caller should use it only on success.
 */
#include "tamrix/l3/plan_json.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <utility>

#include "core/value/json_record.hpp"
#include "tamrix/l3/tagged_json.hpp"

namespace quorvel::tamrix::l3 {
namespace {

using core::json::Error;
using core::json::Reader;
using Token = Reader::Token;
using namespace std::string_view_literals;

// Order matters: read_plan_state casts the index of the matched name straight to PlanState::Kind,
// and its indices 3 and 4 mean Completed and Failed.
constexpr std::array kPlanStateNames = {"Draft"sv,  "Validated"sv, "Executing"sv, "Completed"sv,
                                        "Failed"sv, "Suspended"sv, "Cancelled"sv};
// Used in both directions: node_state_label indexes it by kind, and read_node_state casts an index
// back to a kind.
constexpr std::array kNodeStateNames = {"Pending"sv, "Ready"sv, "Running"sv, "Completed"sv, "Failed"sv, "Skipped"sv};
// Must follow the order of GradientZone, since read_zone casts the index to it. Writers take their
// spelling from gradient_zone_name instead, so the two sets of names must stay equal.
constexpr std::array kZoneNames = {"AutoApproved"sv, "Flagged"sv, "Held"sv, "Blocked"sv};
// Positions here are the case numbers in read_gradient, and write_gradient emits its keys in the
// same order.
constexpr std::array kGradientFields = {"retry_budget"sv,          "after_retry_exhaustion"sv, "resolution_timeout"sv,
                                        "optional_node_failure"sv, "budget_flag_threshold"sv,  "budget_hold_threshold"sv,
                                        "dimension_thresholds"sv};
constexpr std::array kDimensionFields = {"flag_threshold"sv, "hold_threshold"sv};
// The value of the "kind" key, in SuspensionReason::Kind order; suspension_kind_name and
// read_reason_tag both rely on that.
constexpr std::array kReasonTags = {"human_approval_gate"sv, "circuit_breaker_tripped"sv, "budget_exceeded"sv,
                                    "explicit_cancellation"sv};
// Positions are the case numbers in read_suspension_record. resume_context at index 5 is also
// named there by bit 5 of the optional masks.
constexpr std::array kRecordFields = {"reason"sv,      "suspended_at"sv,  "running_nodes"sv,
                                      "ready_nodes"sv, "pending_nodes"sv, "resume_context"sv};

Result<void, Error> read_text(Reader& r, std::string& out) {
  QV_TRY_ASSIGN(out, r.read_string());
  return {};
}

// Clears first, so a reused vector does not keep old entries. Each string is read directly into a
// new last element, which stays in the list if that read fails.
Result<void, Error> read_texts(Reader& r, std::vector<std::string>& out) {
  out.clear();
  return core::json::read_sequence(r, [&]() -> Result<void, Error> {
    QV_TRY(read_text(r, out.emplace_back()));
    return {};
  });
}

// Any JSON number as a double; another type is "invalid type: .., expected f64".
Result<void, Error> read_f64(Reader& r, double& out) {
  // This check is what lets the code below treat a value that is not an integer as a float and
  // dereference as_float() without a test.
  if (r.peek() != Token::Number) return Err(r.invalid_type("f64"));
  QV_TRY_ASSIGN(core::Value v, r.read_value());
  if (const auto* i = v.as_integer()) {
    // Whole numbers are accepted, so 1 reads as 1.0. Integers beyond 2^53 may be rounded, as a
    // double cannot hold all of them.
    out = static_cast<double>(*i);
  } else {
    out = *v.as_float();
  }
  return {};
}

// Takes only a bare string. visit gives the name's index or an error text, which r.error turns
// into an error of the reader.
Result<void, Error> read_zone(Reader& r, GradientZone& out) {
  if (r.peek() != Token::String) return Err(r.invalid_type("variant identifier"));
  QV_TRY_ASSIGN(std::string name, r.read_string());
  auto index = visit(name, kZoneNames);
  if (!index) return Err(r.error(std::move(index).error()));
  out = static_cast<GradientZone>(*index);
  return {};
}

void write_texts(std::string& out, const std::vector<std::string>& texts) {
  out += '[';
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i != 0) out += ',';
    core::json::write_string(out, texts[i]);
  }
  out += ']';
}

// The variant's field names, in declared order.
std::span<const std::string_view> reason_fields(SuspensionReason::Kind kind) {
  // The arrays are static because the returned span only points at them; local arrays would be
  // gone once the function returned.
  static constexpr std::array kGate = {"held_node"sv, "reason"sv};
  static constexpr std::array kBreaker = {"breaker_id"sv, "triggering_node"sv};
  static constexpr std::array kBudget = {"dimension"sv, "usage_pct"sv, "triggering_node"sv};
  static constexpr std::array kCancel = {"reason"sv, "resume_hint"sv};
  switch (kind) {
    case SuspensionReason::Kind::HumanApprovalGate: return kGate;
    case SuspensionReason::Kind::CircuitBreakerTripped: return kBreaker;
    case SuspensionReason::Kind::BudgetExceeded: return kBudget;
    case SuspensionReason::Kind::ExplicitCancellation: return kCancel;
  }
  // All four kinds return above; this line covers a value outside the enumeration.
  return kGate;
}

// Names used only in error messages, in the same order as kReasonTags, which holds the spellings
// found in the JSON.
constexpr std::string_view kReasonVariants[] = {"HumanApprovalGate", "CircuitBreakerTripped", "BudgetExceeded",
                                                "ExplicitCancellation"};

// Field i of the variant: the two texts around usage_pct.
Result<void, Error> read_reason_field(Reader& r, SuspensionReason& out, std::size_t i) {
  // Two text members serve all four variants. For BudgetExceeded, field 0 (dimension) goes to
  // first, 1 to usage_pct and 2 (triggering_node) to second; for the others, fields 0 and 1 go to
  // first and second.
  if (out.kind == SuspensionReason::Kind::BudgetExceeded) {
    if (i == 1) return read_f64(r, out.usage_pct);
    return read_text(r, i == 0 ? out.first : out.second);
  }
  return read_text(r, i == 0 ? out.first : out.second);
}

// Shared by the array and object forms. The index of the tag becomes the kind, which then decides
// the fields to expect.
Result<SuspensionReason::Kind, Error> read_reason_tag(Reader& r) {
  if (r.peek() != Token::String) return Err(r.invalid_type("variant identifier"));
  QV_TRY_ASSIGN(std::string tag, r.read_string());
  auto index = visit(tag, kReasonTags);
  if (!index) return Err(r.error(std::move(index).error()));
  return static_cast<SuspensionReason::Kind>(*index);
}

}  // namespace

// Keys come out in the map's own order, which is not fixed, so equal results can give different
// text. An empty map gives {}.
void write_node_results(std::string& out, const std::unordered_map<std::string, core::Value>& results) {
  out += '{';
  bool first = true;
  for (const auto& [node, value] : results) {
    if (!first) out += ',';
    first = false;
    core::json::write_string(out, node);
    out += ':';
    core::json::write(out, value);
  }
  out += '}';
}

// Completed and Failed wrap their data in an object named after the state; any other state is a
// bare string such as "Draft". That string must match kPlanStateNames for read_plan_state to
// accept it.
void write_plan_state(std::string& out, const PlanState& state) {
  switch (state.kind) {
    case PlanState::Kind::Completed: {
      out += "{\"Completed\":{\"results\":";
      write_node_results(out, state.results);
      out += "}}";
      return;
    }
    case PlanState::Kind::Failed:
      out += "{\"Failed\":{\"failed_nodes\":";
      write_texts(out, state.failed_nodes);
      out += "}}";
      return;
    default: core::json::write_string(out, state.label());
  }
}

Result<void, Error> read_plan_state(Reader& r, PlanState& out) {
  // Tells read_tagged which names carry a body: Completed and Failed. The unary plus below turns
  // the captureless lambda into a plain function pointer.
  auto has_fields = [](std::size_t i) { return i == 3 || i == 4; };
  QV_TRY_ASSIGN(std::size_t index, read_tagged(r, kPlanStateNames, +has_fields, [&](std::size_t i) {
                  if (i == 3) {
                    return read_fields(r, "PlanState::Completed", std::array{"results"sv},
                                       [&](std::size_t) -> Result<void, Error> {
                                         QV_TRY_ASSIGN(core::ValueMap map, r.read_map());
                                         out.results.clear();
                                         for (const auto& [k, v] : map) out.results.emplace(k.str(), v);
                                         return {};
                                       });
                  }
                  return read_fields(r, "PlanState::Failed", std::array{"failed_nodes"sv},
                                     [&](std::size_t) { return read_texts(r, out.failed_nodes); });
                }));
  // Set only after the body has been read, so a failed read leaves the old kind. A state without a
  // body does not touch results or failed_nodes.
  out.kind = static_cast<PlanState::Kind>(index);
  return {};
}

std::string_view node_state_label(PlanNodeState::Kind kind) noexcept {
  return kNodeStateNames[static_cast<std::size_t>(kind)];
}

// Failed and Skipped both keep their message in text; only the wrapping differs. A skipped node
// with text "x" becomes {"Skipped":{"reason":"x"}}.
void write_node_state(std::string& out, const PlanNodeState& state) {
  switch (state.kind) {
    case PlanNodeState::Kind::Completed:
      out += "{\"Completed\":{\"output\":";
      core::json::write(out, state.output);
      out += "}}";
      return;
    case PlanNodeState::Kind::Failed:
    case PlanNodeState::Kind::Skipped:
      out += state.kind == PlanNodeState::Kind::Failed ? "{\"Failed\":{\"error\":" : "{\"Skipped\":{\"reason\":";
      core::json::write_string(out, state.text);
      out += "}}";
      return;
    default: core::json::write_string(out, node_state_label(state.kind));
  }
}

Result<void, Error> read_node_state(Reader& r, PlanNodeState& out) {
  // The last three names, Completed, Failed and Skipped, have bodies, so the default case below
  // stands for index 5, Skipped.
  auto has_fields = [](std::size_t i) { return i >= 3; };
  QV_TRY_ASSIGN(std::size_t index, read_tagged(r, kNodeStateNames, +has_fields, [&](std::size_t i) -> Result<void, Error> {
                  switch (i) {
                    case 3: return read_value_body(r, "PlanNodeState::Completed", "output", out.output);
                    case 4: return read_text_body(r, "PlanNodeState::Failed", "error", out.text);
                    default: return read_text_body(r, "PlanNodeState::Skipped", "reason", out.text);
                  }
                }));
  out.kind = static_cast<PlanNodeState::Kind>(index);
  return {};
}

// Writes the values as they are, without calling validate(). Dimension entries follow the
// unordered map's order.
void write_gradient(std::string& out, const PlanGradient& g) {
  out += "{\"retry_budget\":";
  out += std::to_string(g.retry_budget);
  out += ",\"after_retry_exhaustion\":";
  core::json::write_string(out, gradient_zone_name(g.after_retry_exhaustion));
  out += ",\"resolution_timeout\":";
  core::write_duration(out, g.resolution_timeout);
  out += ",\"optional_node_failure\":";
  core::json::write_string(out, gradient_zone_name(g.optional_node_failure));
  out += ",\"budget_flag_threshold\":";
  core::json::write_float(out, g.budget_flag_threshold);
  out += ",\"budget_hold_threshold\":";
  core::json::write_float(out, g.budget_hold_threshold);
  out += ",\"dimension_thresholds\":{";
  bool first = true;
  for (const auto& [dimension, t] : g.dimension_thresholds) {
    if (!first) out += ',';
    first = false;
    core::json::write_string(out, dimension);
    out += ":{\"flag_threshold\":";
    core::json::write_float(out, t.flag_threshold);
    out += ",\"hold_threshold\":";
    core::json::write_float(out, t.hold_threshold);
    out += '}';
  }
  // Closes dimension_thresholds and then the gradient itself.
  out += "}}";
}

// Checks form only: names, types and the fields present. A flag threshold of 2.0 reads without
// error here and is refused by PlanGradient::validate().
Result<void, Error> read_gradient(Reader& r, PlanGradient& out) {
  return core::json::read_record(r, "PlanGradient", kGradientFields, [&](std::size_t i) -> Result<void, Error> {
    switch (i) {
      case 0: {
        QV_TRY_ASSIGN(out.retry_budget, core::json::read_u64(r));
        return {};
      }
      case 1: return read_zone(r, out.after_retry_exhaustion);
      case 2: {
        QV_TRY_ASSIGN(out.resolution_timeout, core::read_duration(r, core::json::UnknownFields::Skip));
        return {};
      }
      case 3: return read_zone(r, out.optional_node_failure);
      case 4: return read_f64(r, out.budget_flag_threshold);
      case 5: return read_f64(r, out.budget_hold_threshold);
      default: {
        // Field 6, a map with free keys, so it is walked by hand instead of with read_record.
        // Clearing first drops entries the caller's gradient already had.
        out.dimension_thresholds.clear();
        if (r.peek() != Token::ObjectStart) return Err(r.invalid_type("a map"));
        QV_TRY(r.begin_object());
        for (;;) {
          QV_TRY_ASSIGN(std::optional<std::string> key, r.next_key());
          if (!key) return {};
          // Declared inside the loop so that each dimension starts from fresh values.
          DimensionGradient d;
          QV_TRY(core::json::read_record(r, "DimensionGradient", kDimensionFields, [&](std::size_t f) {
            return read_f64(r, f == 0 ? d.flag_threshold : d.hold_threshold);
          }));
          out.dimension_thresholds.insert_or_assign(std::move(*key), d);  // a repeated dimension keeps its last pair
        }
      }
    }
  });
}

std::string_view suspension_kind_name(SuspensionReason::Kind kind) noexcept {
  return kReasonTags[static_cast<std::size_t>(kind)];
}

// The tag goes first, then the fields in declared order. BudgetExceeded puts a number between its
// two texts, as in
// {"kind":"budget_exceeded","dimension":"d","usage_pct":0.5,"triggering_node":"n"}, so its second
// text takes the name at index 2 instead of 1.
void write_suspension_reason(std::string& out, const SuspensionReason& reason) {
  const auto fields = reason_fields(reason.kind);
  out += "{\"kind\":";
  core::json::write_string(out, suspension_kind_name(reason.kind));
  out += ',';
  core::json::write_string(out, fields[0]);
  out += ':';
  core::json::write_string(out, reason.first);
  out += ',';
  if (reason.kind == SuspensionReason::Kind::BudgetExceeded) {
    out += "\"usage_pct\":";
    core::json::write_float_signed_exponent(out, reason.usage_pct);
    out += ',';
    core::json::write_string(out, fields[2]);
  } else {
    core::json::write_string(out, fields[1]);
  }
  out += ':';
  core::json::write_string(out, reason.second);
  out += '}';
}

// Accepts an object with a "kind" key, or an array with the tag first and the fields after it by
// position. Resetting out first keeps values of an earlier variant from surviving.
Result<void, Error> read_suspension_reason(Reader& r, SuspensionReason& out) {
  out = SuspensionReason{};
  const Token t = r.peek();
  if (t == Token::ArrayStart) {
    QV_TRY(r.begin_array());
    QV_TRY_ASSIGN(bool more, r.has_next_element());
    if (!more) return Err(r.error(core::json::invalid_length(0, "internally tagged enum SuspensionReason", 1)));
    QV_TRY_ASSIGN(out.kind, read_reason_tag(r));
    const auto fields = reason_fields(out.kind);
    const std::string what = "struct variant SuspensionReason::" +
                             std::string(kReasonVariants[static_cast<std::size_t>(out.kind)]);
    for (std::size_t i = 0; i < fields.size(); ++i) {
      QV_TRY_ASSIGN(bool next, r.has_next_element());
      // The tag is not counted: ["budget_exceeded","d"] fails with length 1 where 3 were expected.
      if (!next) return Err(r.error(core::json::invalid_length(i, what, fields.size())));
      QV_TRY(read_reason_field(r, out, i));
    }
    // Surplus elements are skipped and counted so the error can give the full length. A
    // human_approval_gate tag followed by four values reports 4 instead of 2.
    std::size_t count = fields.size();
    for (;;) {
      QV_TRY_ASSIGN(bool next, r.has_next_element());
      if (!next) break;
      QV_TRY(r.skip_value());
      ++count;
    }
    if (count != fields.size()) return Err(r.error(core::json::invalid_length(count, what, fields.size())));
    return {};
  }
  if (t != Token::ObjectStart) return Err(r.invalid_type("internally tagged enum SuspensionReason"));
  // The tag may come last: find it on a copy of the reader, then read the
  // variant's fields from the start, the tag and other keys skipped.
  Reader scan = r;
  // The scan goes through the whole object even after finding the tag, because a second "kind"
  // must be refused. r itself has not moved, so the fields can still be read from the start.
  QV_TRY(scan.begin_object());
  bool tagged = false;
  for (;;) {
    QV_TRY_ASSIGN(std::optional<std::string> key, scan.next_key());
    if (!key) break;
    if (*key != "kind") {
      QV_TRY(scan.skip_value());
      continue;
    }
    if (tagged) return Err(core::json::duplicate_field(scan, scan.offset(), "kind"));
    tagged = true;
    QV_TRY_ASSIGN(out.kind, read_reason_tag(scan));
  }
  if (!tagged) return Err(scan.error(core::json::missing_field("kind")));
  const auto fields = reason_fields(out.kind);
  QV_TRY(r.begin_object());
  // Three slots fit the largest variant, BudgetExceeded; a variant with more fields would need a
  // larger array.
  std::array<bool, 3> seen{};
  for (;;) {
    QV_TRY_ASSIGN(std::optional<std::string> key, r.next_key());
    if (!key) break;
    std::size_t i = 0;
    while (i < fields.size() && fields[i] != *key) ++i;
    // No variant has a field called "kind", so the tag ends up here with the unknown keys.
    if (i == fields.size()) {
      QV_TRY(r.skip_value());
      continue;
    }
    // Checked before the value is read, so a repeated key cannot overwrite the first value.
    if (seen[i]) return Err(core::json::duplicate_field(r, r.offset(), fields[i]));
    seen[i] = true;
    QV_TRY(read_reason_field(r, out, i));
  }
  // Runs once the object has ended, as keys may come in any order. The first missing field in
  // declared order is the one reported.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (!seen[i]) return Err(r.error(core::json::missing_field(fields[i])));
  }
  return {};
}

void write_suspension_record(std::string& out, const SuspensionRecord& record) {
  out += "{\"reason\":";
  write_suspension_reason(out, record.reason);
  out += ",\"suspended_at\":\"";
  // Added between plain quotes without write_string, since RFC 3339 text has no characters that
  // JSON must escape.
  out += record.suspended_at.to_rfc3339();
  out += "\",\"running_nodes\":";
  write_texts(out, record.running_nodes);
  out += ",\"ready_nodes\":";
  write_texts(out, record.ready_nodes);
  out += ",\"pending_nodes\":";
  write_texts(out, record.pending_nodes);
  out += ",\"resume_context\":";
  // The key is written even without a context. A context that is itself a JSON null looks the same
  // in the text and reads back as absent.
  if (record.resume_context) {
    core::json::write(out, *record.resume_context);
  } else {
    out += "null";
  }
  out += '}';
}

Result<void, Error> read_suspension_record(Reader& r, SuspensionRecord& out) {
  // The key may be missing, in which case the callback never runs for it and an old context would
  // otherwise remain.
  out.resume_context.reset();
  // Bit n stands for field n of kRecordFields, so 1 << 5 makes only resume_context optional, in
  // both forms. Moving that field means changing the shift.
  const core::json::RecordForm form{.optional_in_object = std::uint64_t{1} << 5,
                                    .optional_in_array = std::uint64_t{1} << 5};
  return core::json::read_record(
      r, "SuspensionRecord", kRecordFields,
      [&](std::size_t i) -> Result<void, Error> {
        switch (i) {
          case 0: return read_suspension_reason(r, out.reason);
          case 1: {
            if (r.peek() != Token::String) return Err(r.invalid_type("a string"));
            QV_TRY_ASSIGN(std::string text, r.read_string());
            auto at = common::time::UtcDateTime::parse_rfc3339(text);
            // A string that is not a valid timestamp fails with the parser's own message, passed
            // through the reader's error.
            if (!at) return Err(r.error(std::move(at).error()));
            out.suspended_at = *at;
            return {};
          }
          case 2: return read_texts(r, out.running_nodes);
          case 3: return read_texts(r, out.ready_nodes);
          case 4: return read_texts(r, out.pending_nodes);
          default: {
            QV_TRY_ASSIGN(core::Value v, r.read_value());
            // null counts as no context, matching what the writer emits for an empty one.
            if (!v.is_null()) out.resume_context = std::move(v);
            return {};
          }
        }
      },
      form);
}

}  // namespace quorvel::tamrix::l3
