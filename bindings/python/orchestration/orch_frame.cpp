/*
 * Converts Python text arguments into enum indices, clearance levels, optional UUIDs and JSON
 * values, and turns values or component errors back into Python objects or exceptions. Enum text
 * goes from its rule row, through lower-casing where the rule asks for it, to an exact search of
 * the caller's name list. Parsers write to an out parameter or return an optional, and set the
 * Python exception themselves, so a caller just returns on failure.
 */
#include "orchestration/orch_frame.hpp"

#include <array>

#include "common/case_mapping.hpp"
#include "common/uuid.hpp"
#include "core/value/json.hpp"
#include "frame/frame.hpp"

namespace quorvel::python::orchestration {

namespace {

// One row per OrchEnum, in its order.
constexpr std::array<EnumRule, 20> kRules{{
    {"OrchLifecycleState", "lifecycle state", false},
    {"OrchDutyType", "duty type", false},
    {"OrchAccountabilityOutcome", "outcome", false},
    {"OrchOrphanType", "orphan type", false},
    {"OrchVacancyAction", "vacancy action", false},
    {"OrchBudgetEventType", "budget event type", false},
    {"OrchAuditEventType", "audit event type", false},
    {"OrchCascadeTrigger", "cascade trigger", false},
    {"OrchDerelictionSeverity", "dereliction severity", true},
    {"OrchBudgetWarningZone", "budget warning zone", true},
    {"OrchClearanceLevel", "clearance level", true},
    {"OrchL3VerdictSource", "verdict source", true},
    {"OrchTurnRole", "turn role", true},
    {"OrchEscalationSeverity", "escalation severity", true},
    {"OrchDiagnosisCategory", "diagnosis category", true},
    {"OrchRecoveryStrategy", "recovery strategy", true},
    {"OrchDelegationPriority", "delegation priority", true},
    {"OrchEscalationAction", "escalation action", true},
    {"OrchComposedEdgeType", "edge type", true},
    {"OrchInjectionMethod", "injection method", true},
}};

// The accepted spellings after lower-casing; two name the top level.
constexpr std::array<std::pair<std::string_view, std::uint8_t>, 6> kClearanceNames{{
    {"public", 0},
    {"restricted", 1},
    {"confidential", 2},
    {"secret", 3},
    {"topsecret", 4},
    {"top_secret", 4},
}};

// Sets the exception but returns nothing, so the caller still has to return its own nullopt.
void raise_unknown(const char* noun, std::string_view text) {
  frame::raise(PyExc_ValueError, "unknown " + std::string(noun) + ": '" + std::string(text) + "'");
}

}  // namespace

// The enumerator is used directly as a row number, without a range check. A new OrchEnum member
// needs a row at the same position in kRules and a larger array size.
const EnumRule& enum_rule(OrchEnum e) noexcept { return kRules[static_cast<std::size_t>(e)]; }

std::optional<std::size_t> parse_variant(OrchEnum e, std::string_view text, std::span<const std::string_view> names) {
  const EnumRule& rule = enum_rule(e);
  // Declared outside the if because key may view it until the search ends.
  std::string folded;
  std::string_view key = text;
  if (rule.any_case) {
    folded = common::unicode_lower(text);
    key = folded;
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == key) return i;
  }
  // Quotes text rather than key, so the message shows the caller's own capitals.
  raise_unknown(rule.noun, text);
  return std::nullopt;
}

bool parse_optional_uuid_text(const std::optional<std::string>& text, std::optional<std::string>& out) {
  // Clears any earlier value first, so that an absent argument reads as none.
  out.reset();
  if (!text) return true;
  // The parser needs a string to write into. If it fails, out still holds one, so callers must go
  // by the return value.
  out.emplace();
  return parse_uuid_text(*text, *out);
}

std::optional<std::uint8_t> parse_clearance_level(std::string_view text) {
  // "Top_Secret" folds to "top_secret" and gives 4; "top secret" with a space matches no row and
  // is refused.
  const std::string folded = common::unicode_lower(text);
  for (const auto& [name, level] : kClearanceNames) {
    if (name == folded) return level;
  }
  raise_unknown(enum_rule(OrchEnum::ClearanceLevel).noun, text);
  return std::nullopt;
}

PyObject* instant_text(const common::time::UtcDateTime& t) { return frame::str(t.to_rfc3339_offset()); }

PyObject* raise_refusal(const tamrix::executor::OrchestrationError& error) {
  frame::raise(PyExc_RuntimeError, error.to_string());
  return nullptr;
}

bool exact_json_arg(std::string_view text, std::string_view prefix, bool object_only,
                    ovex::canonical::JsonValue& out) {
  core::json::Reader r(text);
  auto fail = [&](const core::json::Error& e) {
    frame::raise(PyExc_ValueError, std::string(prefix) + e.to_string());
    return false;
  };
  if (object_only && r.peek() != core::json::Reader::Token::ObjectStart) {
    // A malformed text keeps the reader's own fault; only a well-formed
    // value of another kind is "expected a map".
    auto any = ovex::canonical::read_json_value(r);
    if (!any) return fail(any.error());
    // r has already moved past the value, so a new reader starts again at the beginning. For "[1]"
    // the array reads well and the kind is refused; for "[1" the first read's error is reported
    // instead.
    core::json::Reader again(text);
    return fail(again.invalid_type("a map"));
  }
  auto value = ovex::canonical::read_json_value(r);
  if (!value) return fail(value.error());
  // Text after the value, as in "{} x", is refused here. out is assigned after this check, so a
  // failure leaves it unchanged.
  if (auto end = r.finish(); !end) return fail(end.error());
  out = std::move(*value);
  return true;
}

PyObject* exact_json_text(const ovex::canonical::JsonValue& value) {
  std::string out;
  // A starting capacity, not a limit; longer text makes the string grow.
  out.reserve(128);
  if (auto written = ovex::canonical::write_utf8_codec_json(value, out); !written) {
    frame::raise(PyExc_ValueError, "JSON error: " + written.error().to_string());
    return nullptr;
  }
  return frame::str(out);
}

bool json_value_arg(std::string_view text, core::Value& out) {
  auto parsed = core::json::read(text);
  if (!parsed.ok()) {
    frame::raise(PyExc_ValueError, "invalid JSON: " + parsed.error().to_string());
    return false;
  }
  out = std::move(parsed.value());
  return true;
}

}  // namespace quorvel::python::orchestration
