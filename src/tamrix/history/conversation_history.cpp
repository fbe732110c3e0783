#include "tamrix/history/conversation_history.hpp"

#include <chrono>
#include <utility>

namespace quorvel::tamrix {

namespace {

// The largest cut at or below `limit` that does not split a UTF-8
// sequence: continuation bytes (10xxxxxx) are stepped over backwards, so
// a multi-byte character either stays whole or goes whole.
std::size_t char_boundary_at_or_below(std::string_view text, std::size_t limit) {
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

}  // namespace

std::string_view turn_role_name(TurnRole role) noexcept {
  switch (role) {
    case TurnRole::System: return "system";
    case TurnRole::User: return "user";
    case TurnRole::Assistant: return "assistant";
    case TurnRole::Tool: return "tool";
  }
  return "user";
}

void ConversationHistory::add_turn(TurnRole role, std::string_view content) {
  HistoryTurn turn;
  turn.role = role;
  if (role == TurnRole::Tool && content.size() > config_.max_tool_result_chars) {
    const std::size_t cut = char_boundary_at_or_below(content, config_.max_tool_result_chars);
    turn.content.reserve(cut + kTruncationMarker.size());
    turn.content.append(content.substr(0, cut)).append(kTruncationMarker);
    turn.truncated = true;
  } else {
    turn.content = std::string(content);
  }
  turn.token_estimate = turn.content.size() / 4;
  turn.timestamp = common::time::UtcDateTime::from_system(std::chrono::system_clock::now());
  turn_tokens_ += turn.token_estimate;
  turns_.push_back(std::move(turn));
}

void ConversationHistory::compact() {
  if (turns_.size() <= config_.max_verbatim_turns) return;
  std::string rendered;
  while (turns_.size() > config_.max_verbatim_turns) {
    const HistoryTurn& oldest = turns_.front();
    if (!rendered.empty()) rendered.push_back('\n');
    rendered.append(turn_role_name(oldest.role)).append(": ").append(oldest.content);
    turn_tokens_ -= oldest.token_estimate;
    turns_.pop_front();
  }
  if (summary_) {
    summary_->push_back('\n');
    summary_->append(rendered);
  } else {
    summary_ = std::move(rendered);
  }
  summary_tokens_ = summary_->size() / 4;
}

bool ConversationHistory::needs_compaction() const noexcept {
  return turns_.size() > config_.max_verbatim_turns || total_token_estimate() > config_.max_context_tokens;
}

}  // namespace quorvel::tamrix
