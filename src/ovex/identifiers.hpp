// Three small things of the trust protocol around who acted and under which
// rules: the check of a principal identifier before it is recorded, the EU AI
// Act articles suggested by a record's constraint coverage, and the display
// texts of the evidence action types.
//
// Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace quorvel::ovex {

// The two refusals of validate_principal_identifier.
inline constexpr std::string_view kPrincipalNobody =
    "must contain at least one letter or digit (an identifier that is empty, whitespace-only, punctuation-only, or "
    "made only of invisible characters attributes the action to nobody)";
inline constexpr std::string_view kPrincipalDisguised =
    "contains a control or invisible formatting character, so the recorded identifier would render as a principal "
    "other than the one it names";

// An identifier about to be recorded as the principal of an action must
// name somebody visibly: at least one Unicode letter or digit
// (kPrincipalNobody otherwise, checked first), and no control character,
// soft hyphen, zero-width or directional mark, line or paragraph
// separator, invisible operator or byte-order mark (kPrincipalDisguised).
// Bytes that are not UTF-8 are refused as kPrincipalDisguised: they would
// render as a replacement character.
Result<void, std::string_view> validate_principal_identifier(std::string_view identifier);

// EU AI Act articles, by value.
enum class EuAiActArticle : std::uint8_t {
  Article6 = 0,
  Article9 = 1,
  Article13 = 2,
  Article14 = 3,
  Article15 = 4,
  Article52 = 5,
  Article11 = 6,
  Article69 = 7,
};
// "Article6", ...
std::string_view article_name(EuAiActArticle article) noexcept;

struct ConstraintCoverage {
  bool has_financial = false;
  bool has_human_oversight = false;
  bool has_data_access = false;
  bool has_transparency_log = false;
};

// In this order, each when its flag holds: financial Article6, Article9;
// transparency log Article13, Article52; human oversight Article14; data
// access Article15; then always Article69. Article11 is never suggested.
std::vector<EuAiActArticle> suggest_eu_ai_act_articles(const ConstraintCoverage& coverage);

// The evidence action types, by value.
enum class ActionType : std::uint8_t {
  LlmCall = 0,
  ToolCall = 1,
  DataAccess = 2,
  SubAgentSpawn = 3,
  UserInteraction = 4,
  PolicyDecision = 5,
};
// "llm_call", "tool_call", "data_access", "sub_agent_spawn",
// "user_interaction", "policy_decision".
std::string_view display_text(ActionType type) noexcept;
// The variant name the JSON forms of evidence records write: "LlmCall", ...
std::string_view variant_name(ActionType type) noexcept;

}  // namespace quorvel::ovex
