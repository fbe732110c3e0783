/*
 * Screens principal identifiers code point by code point and maps small enums and flags to fixed
 * texts or lists. The identifier check gathers two facts in one pass, whether something visible
 * was seen and whether something hidden was seen, and picks the refusal afterwards. The remaining
 * functions are table-like switches and an ordered list builder that keep no state.
 */
#include "ovex/identifiers.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "common/char_class.hpp"

namespace quorvel::ovex {

namespace {

// Characters that render as nothing or rearrange the text around them.
bool is_forbidden(UChar32 c) noexcept {
  // A negative value would pass the first test, so the caller handles decoding errors before
  // asking.
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0x00AD || c == 0x061C || c == 0x180E ||
         (c >= 0x200B && c <= 0x200F) || c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

}  // namespace

Result<void, std::string_view> validate_principal_identifier(std::string_view identifier) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(identifier.data());
  const auto length = static_cast<std::int32_t>(identifier.size());
  bool visible = false;
  // ICU's macros index with int32_t. A text too long for that starts out as disguised, so it can
  // never be accepted whatever the loop reads.
  bool disguised = identifier.size() > static_cast<std::size_t>(INT32_MAX);
  // Stops early only once both facts are known, because a missing letter or digit outranks a
  // hidden character. U+200B followed by "bob" is disguised, while U+200B alone is nobody.
  for (std::int32_t i = 0; i < length && !(visible && disguised);) {
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    // U8_NEXT yields a negative value for ill-formed bytes but still advances i, so continuing
    // cannot loop forever.
    if (c < 0) {
      disguised = true;
      continue;
    }
    visible = visible || common::is_unicode_alphanumeric(static_cast<char32_t>(c));
    disguised = disguised || is_forbidden(c);
  }
  if (!visible) return Err(kPrincipalNobody);
  if (disguised) return Err(kPrincipalDisguised);
  return {};
}

std::string_view article_name(EuAiActArticle article) noexcept {
  switch (article) {
    case EuAiActArticle::Article6: return "Article6";
    case EuAiActArticle::Article9: return "Article9";
    case EuAiActArticle::Article13: return "Article13";
    case EuAiActArticle::Article14: return "Article14";
    case EuAiActArticle::Article15: return "Article15";
    case EuAiActArticle::Article52: return "Article52";
    case EuAiActArticle::Article11: return "Article11";
    case EuAiActArticle::Article69: return "Article69";
  }
  // Reached only by a value outside the enumerators; the result is then an empty view.
  return {};
}

std::vector<EuAiActArticle> suggest_eu_ai_act_articles(const ConstraintCoverage& coverage) {
  using A = EuAiActArticle;
  std::vector<A> out;
  // The order of these steps is the order of the result: financial plus human oversight gives
  // Article6, Article9, Article14, Article69.
  if (coverage.has_financial) out.insert(out.end(), {A::Article6, A::Article9});
  if (coverage.has_transparency_log) out.insert(out.end(), {A::Article13, A::Article52});
  if (coverage.has_human_oversight) out.push_back(A::Article14);
  if (coverage.has_data_access) out.push_back(A::Article15);
  out.push_back(A::Article69);
  return out;
}

std::string_view display_text(ActionType type) noexcept {
  switch (type) {
    case ActionType::LlmCall: return "llm_call";
    case ActionType::ToolCall: return "tool_call";
    case ActionType::DataAccess: return "data_access";
    case ActionType::SubAgentSpawn: return "sub_agent_spawn";
    case ActionType::UserInteraction: return "user_interaction";
    case ActionType::PolicyDecision: return "policy_decision";
  }
  return {};
}

std::string_view variant_name(ActionType type) noexcept {
  switch (type) {
    case ActionType::LlmCall: return "LlmCall";
    case ActionType::ToolCall: return "ToolCall";
    case ActionType::DataAccess: return "DataAccess";
    case ActionType::SubAgentSpawn: return "SubAgentSpawn";
    case ActionType::UserInteraction: return "UserInteraction";
    case ActionType::PolicyDecision: return "PolicyDecision";
  }
  return {};
}

}  // namespace quorvel::ovex
