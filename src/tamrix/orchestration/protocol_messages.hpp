// The three messages between a parent agent and its children: a delegation
// (a task, the context keys it may use, a priority, an optional deadline),
// a clarification (a question or an answer, maybe blocking) and an
// escalation (a problem, what was tried, the step recommended), with their
// JSON form.
//
//   auto m = read_delegation(R"({"task_description":"t","context_keys":[],"priority":"normal"})");
//   write_json(*m)   // {"task_description":"t","context_keys":[],"priority":"normal","deadline":null}
//
// Reading: an object (keys in any order, unknown keys skipped, a repeated
// key refused, optional keys missing or null meaning none) or an array of
// every field in order; an enumeration is its exact JSON text, as a string
// or as the one key of an object whose value is null. Errors are the JSON
// reader's, with line and column: "missing field `priority`", "unknown
// variant `Normal`, expected one of `low`, ...", "invalid length 3,
// expected struct DelegationMessage with 4 elements", "trailing
// characters". Writing never fails: no whitespace, fields in order, every
// field present. Pure; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "core/value/json.hpp"

namespace quorvel::tamrix::orchestration {

enum class DelegationPriority : std::uint8_t { Low, Normal, High, Critical };
enum class EscalationSeverity : std::uint8_t { Low, Medium, High, Critical };
enum class EscalationAction : std::uint8_t { Retry, Recompose, EscalateFurther, Abandon };

// JSON texts, in enumeration order.
inline constexpr std::array<std::string_view, 4> kPriorityJson = {"low", "normal", "high", "critical"};
inline constexpr std::array<std::string_view, 4> kSeverityJson = {"low", "medium", "high", "critical"};
inline constexpr std::array<std::string_view, 4> kActionJson = {"RETRY", "RECOMPOSE", "ESCALATE_FURTHER", "ABANDON"};

struct DelegationMessage {
  std::string task_description;
  std::vector<std::string> context_keys;
  DelegationPriority priority = DelegationPriority::Normal;
  std::optional<std::string> deadline;  // free text
};

struct ClarificationMessage {
  std::string content;
  std::optional<std::vector<std::string>> options;
  bool blocking = false;
  bool is_response = false;
};

struct EscalationMessage {
  EscalationSeverity severity = EscalationSeverity::Low;
  std::string problem;
  std::vector<std::string> attempted_mitigations;
  EscalationAction recommended_action = EscalationAction::Retry;
  std::optional<std::string> detail;
};

Result<DelegationMessage, core::json::Error> read_delegation(std::string_view text);
Result<ClarificationMessage, core::json::Error> read_clarification(std::string_view text);
Result<EscalationMessage, core::json::Error> read_escalation(std::string_view text);

std::string write_json(const DelegationMessage& m);
std::string write_json(const ClarificationMessage& m);
std::string write_json(const EscalationMessage& m);

}  // namespace quorvel::tamrix::orchestration
