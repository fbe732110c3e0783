// SummarizationNode: summarises a text in one of four modes and three
// lengths or a token budget by asking a model once for a JSON answer
// through call_classification_llm; the whole text goes in one request. The
// node counts the summary's words and their ratio to the input's.
//
// Configuration (read once, in this order): `ungoverned`, `mode` and
// `length` (strings, lower-cased in full Unicode before they are matched;
// an unknown one fails construction), `language` (any string),
// `focus_topics` (the string elements), `temperature` (a float; none sends
// 0.0), `timeout_ms` (default 120000; negative fails construction).
//
// Thread safety: one node serves concurrent executions; it holds only its
// settings.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "core/node/node.hpp"
#include "nodes/ai/ai_frame.hpp"

namespace quorvel::nodes::ai {

enum class SummaryMode { Abstractive, Extractive, Bullets, Headline };
enum class SummaryLength { Short, Medium, Long, MaxTokens };

// The mode of a configured value: "abstractive"; "extractive"; "bullets",
// "bullet", "bullet_points"; "headline", "title" (after lower-casing); else
// InvalidInput "mode", "abstractive, extractive, bullets, or headline", the
// lower-cased value.
Result<SummaryMode, core::NodeError> summary_mode_from(std::string_view value);
// The length of a configured value: "short", "medium", "long";
// "max_tokens", "maxtokens", "tokens"; else InvalidInput "length", "short,
// medium, long, or max_tokens", the lower-cased value.
Result<SummaryLength, core::NodeError> summary_length_from(std::string_view value);

// The system turn (role, task, length, budget, language, topics, the
// mode's answer format) and the user turn; inserted verbatim. The budget
// line comes only with MaxTokens and a `max_tokens` value.
std::vector<ChatMessage> build_summarization_messages(std::string_view text, SummaryMode mode, SummaryLength length,
                                                      const std::optional<std::string>& language,
                                                      const std::vector<std::string>& focus_topics,
                                                      std::optional<std::int64_t> max_tokens);

std::unique_ptr<core::NodeFactory> make_summarization_node_factory();

}  // namespace quorvel::nodes::ai
