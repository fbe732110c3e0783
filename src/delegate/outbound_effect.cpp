/*
 * Puts an outbound effect to an adjudicator and turns a refusal into an EgressRefused whose
 * message names the action, the target and the adjudicator's text.
 */
#include "delegate/outbound_effect.hpp"

namespace quorvel::delegate {

std::string_view action_name(OutboundEffectKind kind) noexcept {
  switch (kind) {
    case OutboundEffectKind::LlmCall: return "llm_call";
    case OutboundEffectKind::ToolCall: return "tool_call";
    case OutboundEffectKind::MemoryWrite: return "memory_write";
  }
  return {};
}

std::string_view default_target(OutboundEffectKind kind) noexcept {
  switch (kind) {
    case OutboundEffectKind::LlmCall: return "llm";
    case OutboundEffectKind::ToolCall: return "tool";
    case OutboundEffectKind::MemoryWrite: return "memory";
  }
  return {};
}

std::string EgressRefused::message() const {
  const Blocked& b = std::get<Blocked>(detail());
  return "outbound " + std::string(action_name(b.kind)) + " to '" + b.target + "' blocked by governance: " + b.refusal;
}

Result<void, EgressRefused> OutboundEffect::adjudicate(OutboundEffectAdjudicator& adjudicator) const {
  std::optional<std::string> refusal = adjudicator.adjudicate(*this);
  // Only an absent text lets the effect through; an empty one still refuses, because the optional
  // is tested and not its content.
  if (!refusal) return {};
  // The target is copied, so the error stays valid after the effect is gone.
  return Err(EgressRefused(EgressRefused::Blocked{kind, std::string(target_text()), std::move(*refusal)}));
}

}  // namespace quorvel::delegate
