// What every Orch class of the orchestration area shares beyond the binding
// frame: the spelling rules of its enumerations, UUID arguments, the text
// of instants, the clearance-level reader and the refusal of a component.
//
//   auto i = parse_variant(OrchEnum::LifecycleState, text, kStateNames);
//       // nullopt with ValueError "unknown lifecycle state: 'Running'"
//   std::string id;
//   if (!parse_uuid_text(text, id)) return nullptr;   // ValueError "invalid UUID: ..."
//   if (!r.ok()) return raise_refusal(r.error());      // RuntimeError, the component's text
//
// Everything here needs the interpreter lock; false/nullopt/nullptr means a
// Python exception is set.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/time/utc_date_time.hpp"
#include "frame/binding_helpers.hpp"
#include "core/value/value.hpp"
#include "ovex/canonical.hpp"
#include "tamrix/executor/structured_llm/orchestration_error.hpp"

namespace quorvel::python::orchestration {

// One class definition: Value, name and spec, as frame::Class wants it
// (the user includes frame/frame.hpp).
#define QUORVEL_ORCH_CLASS(Name, ValueType)       \
  struct Name##Class {                            \
    using Value = ValueType;                      \
    static constexpr const char* kName = #Name;   \
    static frame::ClassSpec spec();               \
  };                                              \
  using Py##Name = frame::Class<Name##Class>

// The enumeration classes of the area; each has a noun for its refusal and
// a case rule (enum_rule).
enum class OrchEnum : std::uint8_t {
  LifecycleState,
  DutyType,
  AccountabilityOutcome,
  OrphanType,
  VacancyAction,
  BudgetEventType,
  AuditEventType,
  CascadeTrigger,
  DerelictionSeverity,
  BudgetWarningZone,
  ClearanceLevel,
  L3VerdictSource,
  TurnRole,
  EscalationSeverity,
  DiagnosisCategory,
  RecoveryStrategy,
  DelegationPriority,
  EscalationAction,
  ComposedEdgeType,
  InjectionMethod,
};

struct EnumRule {
  const char* class_name;  // "OrchLifecycleState"
  const char* noun;        // "lifecycle state"
  bool any_case;           // the whole text is lower-cased (full Unicode) before matching
};
const EnumRule& enum_rule(OrchEnum e) noexcept;

// The index of `text` in `names` (lower-case names, compared exactly, never
// trimmed) under the class's case rule. Refusal: ValueError "unknown
// <noun>: '<text>'" with the text as the caller passed it.
std::optional<std::size_t> parse_variant(OrchEnum e, std::string_view text, std::span<const std::string_view> names);

// parse_uuid_text (frame/binding_helpers.hpp) for an optional argument:
// none stays none.
bool parse_optional_uuid_text(const std::optional<std::string>& text, std::optional<std::string>& out);

// The name of a clearance level ("public", "Top_Secret", "TOPSECRET" ...)
// as its value 0 to 4. Refusal: ValueError "unknown clearance level:
// '<text>'" with the text as passed.
std::optional<std::uint8_t> parse_clearance_level(std::string_view text);

// One JSON value of any kind read from `text`. Refusal: ValueError
// "invalid JSON: <reader's message>".
bool json_value_arg(std::string_view text, core::Value& out);

// One JSON value read from `text` with its numbers kept as parsed:
// integers up to 2^64-1 (and down to -2^63) exactly, every other number as
// a double; a repeated key keeps its last value. With `object_only` another
// kind of value is refused as "invalid type: <found>, expected a map".
// Refusal: ValueError "<prefix><reader's message> at line L column C".
bool exact_json_arg(std::string_view text, std::string_view prefix, bool object_only,
                    ovex::canonical::JsonValue& out);
// The value as one JSON text without whitespace: object keys in ascending
// byte order at every depth, integers with their digits, other numbers as
// the codec writes floats (1000.0, 1e300), strings in UTF-8. A value read
// by exact_json_arg always writes; a refusal would be ValueError "JSON
// error: <writer's message>".
PyObject* exact_json_text(const ovex::canonical::JsonValue& value);

// RFC 3339 in UTC with "+00:00", a fraction only when not zero.
PyObject* instant_text(const common::time::UtcDateTime& t);

// Raises RuntimeError with the component's text; gives nullptr.
PyObject* raise_refusal(const tamrix::executor::OrchestrationError& error);

}  // namespace quorvel::python::orchestration
