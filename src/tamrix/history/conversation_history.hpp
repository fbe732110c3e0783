// ConversationHistory: the turns of one agent conversation, with tool
// results capped in size, condensed without an LLM by folding the oldest
// turns into a running text summary.
//
//   ConversationHistory h(HistoryConfig{.max_verbatim_turns = 2});
//   h.add_turn(TurnRole::User, "hi");
//   h.add_turn(TurnRole::Assistant, "hello");
//   h.add_turn(TurnRole::User, "bye");
//   h.compact();   // two turns left; summary() == "user: hi"
//
// Sizes are in bytes of UTF-8 text and token estimates are bytes / 4. The
// summary keeps the folded turns' texts as they were moved out of the
// turns and joins them only when read, so folding copies no content.
//
// Thread safety: none; one owner at a time (the bindings hold it behind
// their own lock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/time/utc_date_time.hpp"

namespace quorvel::tamrix {

enum class TurnRole : std::uint8_t { System, User, Assistant, Tool };

// "system", "user", "assistant", "tool".
std::string_view turn_role_name(TurnRole role) noexcept;

inline constexpr std::string_view kTruncationMarker = "... [truncated]";

struct HistoryConfig {
  std::size_t max_verbatim_turns = 50;
  // Read by needs_compaction only.
  std::size_t max_context_tokens = 100000;
  std::size_t max_tool_result_chars = 10000;
  // Kept for callers; neither add_turn nor compact reads it.
  std::size_t summary_target_tokens = 2000;
};

struct HistoryTurn {
  TurnRole role = TurnRole::User;
  std::string content;
  std::size_t token_estimate = 0;
  common::time::UtcDateTime timestamp;
  bool truncated = false;
};

class ConversationHistory {
 public:
  explicit ConversationHistory(HistoryConfig config = {}) : config_(config) {}

  // Appends a turn stamped now. A tool turn longer than
  // max_tool_result_chars bytes keeps that many bytes, less the tail of a
  // character the cut would split, followed by kTruncationMarker, and is
  // flagged truncated. Never evicts.
  void add_turn(TurnRole role, std::string_view content);
  // With more than max_verbatim_turns turns, removes the oldest until that
  // many remain and appends their "<role>: <content>" lines (joined by line
  // feeds) to the summary, after a line feed when one exists. Otherwise
  // changes nothing.
  void compact();
  // More than max_verbatim_turns turns, or more than max_context_tokens
  // tokens in all. compact() may leave it true: it folds by turn count only.
  bool needs_compaction() const noexcept;
  // The summary's estimate plus every verbatim turn's.
  std::size_t total_token_estimate() const noexcept { return summary_tokens_ + turn_tokens_; }

  const HistoryConfig& config() const noexcept { return config_; }
  const std::deque<HistoryTurn>& turns() const noexcept { return turns_; }
  // The folded turns' lines joined by line feeds; none before the first fold.
  std::optional<std::string> summary() const;
  std::size_t summary_tokens() const noexcept { return summary_tokens_; }

 private:
  HistoryConfig config_;
  std::deque<HistoryTurn> turns_;
  struct FoldedLine {
    TurnRole role;
    std::string content;
  };
  std::vector<FoldedLine> folded_;
  std::size_t summary_bytes_ = 0;
  std::size_t summary_tokens_ = 0;
  std::size_t turn_tokens_ = 0;  // the sum over turns_
};

}  // namespace quorvel::tamrix
