// SentimentNode: rates the sentiment of a text, overall and for configured
// aspects, by asking a model once for a JSON answer through
// call_classification_llm. Scores run from 0.0 (most negative) through 0.5
// (neutral) to 1.0 (most positive), as the model gives them.
//
// Configuration (read once): `ungoverned`, `aspects` (the string elements),
// `temperature` (a float; none sends 0.0), `include_reasoning` (default
// true; anything but false counts as true), `timeout_ms` (default 120000;
// negative fails construction).
//
// Thread safety: one node serves concurrent executions; it holds only its
// settings.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/node/node.hpp"
#include "core/value/value.hpp"
#include "nodes/ai/ai_frame.hpp"

namespace quorvel::nodes::ai {

// The system turn (the role, the answer format, the aspects, the reasoning
// allowance, the closing line) and the user turn; inserted verbatim.
std::vector<ChatMessage> build_sentiment_messages(std::string_view text, const std::vector<std::string>& aspects,
                                                  bool include_reasoning);

// One element of an answer's `aspects`: an object holding `aspect` and
// `sentiment` when strings and `score` when a number (as a float), nothing
// else; nothing for an element that is not an object.
std::optional<core::Value> aspect_from_json(const core::Value& element);

std::unique_ptr<core::NodeFactory> make_sentiment_node_factory();

}  // namespace quorvel::nodes::ai
