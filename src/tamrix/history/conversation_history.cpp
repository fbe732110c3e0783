/*
 * Keeps a conversation's newest turns verbatim and folds older ones into a text summary. add_turn
 * appends to turns_, compact moves turns from its front into folded_, and summary joins those
 * lines when asked. The byte and token counters are updated along with the containers, because
 * needs_compaction reads them instead of measuring the text again. Nothing folds by itself: the
 * caller checks needs_compaction and then calls compact.
 */
#include "tamrix/history/conversation_history.hpp"

#include <chrono>
#include <utility>

namespace quorvel::tamrix {

namespace {

// The largest cut at or below `limit` that does not split a UTF-8
// sequence: continuation bytes (10xxxxxx) are stepped over backwards, so
// a multi-byte character either stays whole or goes whole.
std::size_t char_boundary_at_or_below(std::string_view text, std::size_t limit) {
  // text[limit] is read, so limit must be less than text.size(); add_turn calls this only for
  // longer content. With "a" followed by a three-byte character and limit 2, byte 2 is a
  // continuation byte, so the cut steps back to 1 and keeps "a".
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
  // Taken after truncation, so the marker counts: 10000 kept bytes plus its 15 give 10015 / 4 =
  // 2503. Content under four bytes counts as 0.
  turn.token_estimate = turn.content.size() / 4;
  turn.timestamp = common::time::UtcDateTime::from_system(std::chrono::system_clock::now());
  turn_tokens_ += turn.token_estimate;
  turns_.push_back(std::move(turn));
}

void ConversationHistory::compact() {
  if (turns_.size() <= config_.max_verbatim_turns) return;
  while (turns_.size() > config_.max_verbatim_turns) {
    HistoryTurn& oldest = turns_.front();
    // "<role>: <content>", after a line feed unless it is the first line.
    summary_bytes_ += (folded_.empty() ? 0 : 1) + turn_role_name(oldest.role).size() + 2 + oldest.content.size();
    turn_tokens_ -= oldest.token_estimate;
    // The move empties the turn's text, so its size has to be added to summary_bytes_ before this.
    folded_.push_back({oldest.role, std::move(oldest.content)});
    turns_.pop_front();
  }
  // Divides the whole byte count, so rounding does not add up per line: two 7-byte lines and a
  // line feed give 15 / 4 = 3, not 1 + 1.
  summary_tokens_ = summary_bytes_ / 4;
}

std::optional<std::string> ConversationHistory::summary() const {
  if (folded_.empty()) return std::nullopt;
  std::string text;
  // summary_bytes_ is the exact length of the joined text, so the appends below need no regrowth.
  text.reserve(summary_bytes_);
  for (const FoldedLine& line : folded_) {
    if (!text.empty()) text.push_back('\n');
    text.append(turn_role_name(line.role)).append(": ").append(line.content);
  }
  return text;
}

bool ConversationHistory::needs_compaction() const noexcept {
  return turns_.size() > config_.max_verbatim_turns || total_token_estimate() > config_.max_context_tokens;
}

}  // namespace quorvel::tamrix
