/*
 * Turns roles and finish reasons into their wire texts and back, and prepares sampling numbers and
 * tool results for the request bodies. The text functions share two tables indexed by enum value.
 */
#include "tamrix/llm/chat_records.hpp"

#include <array>
#include <cmath>

#include "common/float_text.hpp"
#include "common/log.hpp"
#include "core/value/json.hpp"

namespace quorvel::tamrix::llm {

namespace {
// Both tables follow the order of their enumerators, since the casts below use the position as the
// value: "assistant" at index 2 is MessageRole::Assistant.
constexpr std::array<std::string_view, 4> kRoleTexts = {"system", "user", "assistant", "tool"};
constexpr std::array<std::string_view, 4> kFinishTexts = {"continue", "stop", "tool_call", "max_iterations"};
}  // namespace

std::string_view message_role_text(MessageRole role) noexcept {
  const auto i = static_cast<std::size_t>(role);
  // A value outside the enum gives an empty view instead of reading past the table.
  return i < kRoleTexts.size() ? kRoleTexts[i] : std::string_view{};
}

std::optional<MessageRole> parse_message_role(std::string_view text) noexcept {
  // The match is exact, so "User" gives nothing.
  for (std::size_t i = 0; i < kRoleTexts.size(); ++i) {
    if (kRoleTexts[i] == text) return static_cast<MessageRole>(i);
  }
  return std::nullopt;
}

std::string_view finish_reason_text(FinishReason reason) noexcept {
  const auto i = static_cast<std::size_t>(reason);
  return i < kFinishTexts.size() ? kFinishTexts[i] : std::string_view{};
}

std::optional<core::Value> finite_sampling_value(std::string_view field, std::string_view model, double value) {
  if (std::isfinite(value)) return core::Value(value);
  common::log::warn(kSamplingFinitenessTarget, "tamrix.llm.non_finite_sampling_field_dropped",
                    {{"field", std::string(field)},
                     {"model", std::string(model)},
                     {"value", common::shortest_float(value)}});
  return std::nullopt;
}

std::string tool_result_text(const core::Value& content) {
  if (const auto* text = content.as_string()) return text->str();
  return core::json::write(content);
}

}  // namespace quorvel::tamrix::llm
